// The hostile tests' fixtures on POSIX: a tmpfs that fills, PATH, an unlistable directory.
#include "hostile_posix.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kittest {
namespace fs = std::filesystem;

// Sets up surroundings in which a program under test meets trouble: a 64 KiB tmpfs that can be
// filled and emptied again, and a directory that an ordinary user can enter and write but not
// list. The disk stays mounted for the object's lifetime. The directory fixture builds its tree in
// SetUp, or skips the test; files are then laid before listing is taken away, and the request is
// rewritten to run the copied program as uid 65534.
SmallDisk::SmallDisk(fs::path where) : where_(std::move(where)) {
  fs::create_directories(where_);
  mounted_ = ::mount("kit-test", where_.c_str(), "tmpfs", 0, "size=64k") == 0;
  if (!mounted_) error_ = std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // The lazy unmount succeeds even while a file on the disk is still open, where a plain one would
  // fail as busy.
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill() const {
  const int fd = ::open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  ssize_t put;
  while ((put = ::write(fd, block.data(), block.size())) > 0) {
  }
  // errno is read before close, which may overwrite it.
  const bool full = put < 0 && errno == ENOSPC;
  ::close(fd);
  return full;
}

void SmallDisk::makeRoom() const { fs::remove(where_ / "filler"); }

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // With "/usr/bin:/bin" (13 characters) start goes 0, 9, 14, and 14 ends the loop.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

void UnlistedDirectoryTest::SetUp() {
  TempDirTest::SetUp();
  if (dosHost) GTEST_SKIP() << "DOS directories have no permissions";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an ordinary user";
  if (!onPath("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  static int counter = 0;
  root_ = fs::path("/tmp") /
          ("kit-unlisted-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(root_);
  fs::create_directories(game());
  fs::copy_file(program_, root_ / program_.filename());
  // Set explicitly, since the umask may have removed bits that the ordinary user needs.
  fs::permissions(root_, fs::perms(0755));
  fs::permissions(root_ / program_.filename(), fs::perms(0755));
}

void UnlistedDirectoryTest::TearDown() {
  std::error_code ignored;
  // The root is still empty when SetUp skipped early.
  if (!root_.empty()) fs::remove_all(root_, ignored);
  TempDirTest::TearDown();
}

void UnlistedDirectoryTest::layUnlisted(const std::map<std::string, std::string>& files) const {
  for (const auto& [name, content] : files) {
    std::ofstream(game() / name, std::ios::binary) << content;
    fs::permissions(game() / name, fs::perms(0666));
  }
  // Write and search without read: known names still open, listing fails. Root is exempt, so
  // gameNames still works.
  fs::permissions(game(), fs::perms(0333));
}

RunRequest UnlistedDirectoryTest::asOrdinaryUser(RunRequest request) const {
  request.workingDirectory = game();
  request.program = root_ / program_.filename();
  request.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  return request;
}

std::optional<std::string> UnlistedDirectoryTest::gameFile(const std::string& name) const {
  std::ifstream file(game() / name, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::set<std::string> UnlistedDirectoryTest::gameNames() const {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(game())) {
    names.insert(pathText(entry.path().filename()));
  }
  return names;
}

}  // namespace kittest
