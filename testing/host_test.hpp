// A test of this machine's own host (not the fake), over files of the test's directory.
#pragma once

#include <string>
#include <utility>

#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace kittest {

inline const std::string fileBytes = "0123456789abcdef";

class HostTest : public TempDirTest {
 protected:
  // The host is made once, before any test swaps a call.
  static void SetUpTestSuite() { platform::system(0, nullptr); }
  platform::System& host() { return platform::system(0, nullptr); }
  std::string name(const std::string& file) const { return pathText(path(file)); }

  // "file", holding fileBytes, opened for reading or for update.
  platform::File openTestFile() {
    writeFile("file", fileBytes);
    return std::move(host().openRead(name("file")).file);
  }
  platform::UpdateFile updateTestFile() {
    writeFile("file", fileBytes);
    return std::move(host().openUpdate(name("file")).file);
  }
};

}  // namespace kittest
