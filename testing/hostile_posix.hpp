// Fixtures of the end-to-end tests on a POSIX machine that fails the programs: a small disk that
// fills up, a look-up of programs on PATH, and a game directory that an ordinary user may write
// but not list.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace kittest {

// A small tmpfs mounted for one test, unmounted however the test ends (root only).
class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path where);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();
  bool mounted() const { return mounted_; }
  // Why the mount failed.
  const std::string& error() const { return error_; }
  // Writes a file until the disk is full; false when it never fills.
  bool fill() const;
  // Removes that file again.
  void makeRoom() const;

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string error_;
};

// True when a program of that name can be run from a directory on PATH.
bool onPath(const std::string& program);

// A game directory under /tmp, so that every directory above it is open to an ordinary user,
// with a copy of the program under test beside it, wherever the build tree lies. Skips the test
// on DOS, without root, or without setpriv.
class UnlistedDirectoryTest : public TempDirTest {
 protected:
  explicit UnlistedDirectoryTest(std::filesystem::path program) : program_(std::move(program)) {}
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path game() const { return root_ / "game"; }
  // Lays the files, open to everyone, then takes away the right to list the directory.
  void layUnlisted(const std::map<std::string, std::string>& files) const;
  // The request run by the ordinary user (nobody) in the game directory, the program's copy in
  // place of its program.
  RunRequest asOrdinaryUser(RunRequest request) const;
  std::optional<std::string> gameFile(const std::string& name) const;
  std::set<std::string> gameNames() const;

 private:
  std::filesystem::path program_;
  std::filesystem::path root_;
};

}  // namespace kittest
