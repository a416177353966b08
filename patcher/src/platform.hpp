// The patch run's access to the command line, files and clock, over the platform's own calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace patcher::platform {

// Lets the console show the UTF-8 text that the run writes: on Windows its output code page is
// UTF-8 until the program ends, then the console's own again. Nothing happens without a console.
void setUpConsole();

// The command-line arguments after the program name, as UTF-8 on every host.
std::vector<std::string> arguments(int argc, char** argv);

// The path of a file named on the command line, used as given.
std::filesystem::path pathOf(const std::string& name);

// Opens an existing file for binary reading; the stream is not open when that fails.
void openRead(std::ifstream& file, const std::string& name);

// The current local date and time.
std::tm localNow();

// A file opened for binary reading and writing: created empty when missing, never truncated.
// Writes go straight to the file at the offset given, so a failure is seen where it happens.
class PatchFile {
 public:
  PatchFile() = default;
  PatchFile(const PatchFile&) = delete;
  PatchFile& operator=(const PatchFile&) = delete;
  ~PatchFile();

  // False when the file can be neither opened nor created.
  bool open(const std::string& name);
  // Writes all n bytes at offset; a gap past the old end reads as zero bytes. False on any error.
  bool writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t n);
  // Reads exactly n bytes at offset. False on an error or when the file is shorter.
  bool readAt(std::int64_t offset, std::uint8_t* data, std::size_t n);
  // Pushes the written bytes to the device and closes the file. False when either fails.
  bool close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace patcher::platform
