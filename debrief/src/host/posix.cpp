// The host on POSIX systems: descriptors, pread, and DOS names found in any letter case.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"

namespace debrief::host {
namespace {

// Writes all of text, ignoring errors: a console that went away is no reason to fail the run.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A closed standard descriptor would be reused by the next open, and the report written into the
// result file; /dev/null takes its place.
void fillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool existsAs(const std::string& path, bool directory) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) == directory;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  const auto same = [](char x, char y) { return upper(x) == upper(y); };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// The entries of dir that equal name but for letter case, in byte order; nothing when dir
// cannot be listed.
std::optional<std::vector<std::string>> caseVariantsListed(const std::string& dir,
                                                           std::string_view name) {
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return std::nullopt;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(stream)) {
    if (equalIgnoringCase(entry->d_name, name)) found.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  std::sort(found.begin(), found.end());
  return found;
}

// Every spelling of name in letter case, in byte order: capitals sort before small letters, so
// counting up with the first letter as the highest bit (set for small) walks them in order.
std::vector<std::string> caseVariantsSpelled(std::string_view name) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (upper(name[i]) >= 'A' && upper(name[i]) <= 'Z') letters.push_back(i);
  }
  if (letters.size() > 16) return {std::string(name)};  // too many to try one by one
  std::vector<std::string> variants;
  for (std::uint32_t mask = 0; mask < (1u << letters.size()); ++mask) {
    std::string variant(name);
    for (std::size_t bit = 0; bit < letters.size(); ++bit) {
      const bool small = (mask >> (letters.size() - 1 - bit)) & 1u;
      char& c = variant[letters[bit]];
      c = small ? static_cast<char>(upper(c) - 'A' + 'a') : upper(c);
    }
    variants.push_back(std::move(variant));
  }
  return variants;
}

// dir joined with the entry that name stands for, a directory or not as asked: the exact name,
// then the name in capitals as DOS writes it, then any other spelling in byte order.
std::optional<std::string> findPart(const std::string& dir, std::string_view name, bool directory) {
  const std::string prefix = dir.empty() ? std::string() : dir + "/";
  std::string capitals(name);
  std::transform(capitals.begin(), capitals.end(), capitals.begin(), upper);
  for (const std::string& candidate : {std::string(name), capitals}) {
    if (existsAs(prefix + candidate, directory)) return prefix + candidate;
  }
  const auto listed = caseVariantsListed(dir, name);
  for (const std::string& candidate : listed ? *listed : caseVariantsSpelled(name)) {
    if (existsAs(prefix + candidate, directory)) return prefix + candidate;
  }
  return std::nullopt;
}

class PosixHost final : public Host {
 public:
  PosixHost() {
    fillStandardDescriptors();
    // A reader that went away shows as a write error, which the report ignores.
    std::signal(SIGPIPE, SIG_IGN);
  }

  void writeOutput(std::string_view text) override { pending_.append(text); }

  void flushOutput() override {
    writeAll(STDOUT_FILENO, pending_);
    pending_.clear();
  }

  void writeError(std::string_view text) override { writeAll(STDERR_FILENO, text); }

  FileId openFixed(std::string_view path) override;

  std::int64_t readAt(FileId file, std::int64_t offset, void* data, std::size_t size) override {
    ssize_t got;
    do got = ::pread(file, data, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got;
  }

  void close(FileId file) override { ::close(file); }

 private:
  std::string pending_;
};

FileId PosixHost::openFixed(std::string_view path) {
  std::string found;
  while (true) {
    const std::size_t separator = path.find('\\');
    const bool last = separator == std::string_view::npos;
    auto part = findPart(found, path.substr(0, separator), !last);
    if (!part) return noFile;
    found = std::move(*part);
    if (last) break;
    path.remove_prefix(separator + 1);
  }
  const int fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return noFile;
  // The name may have been replaced by a directory since it was found.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return noFile;
  }
  return fd;
}

}  // namespace

Host& systemHost() {
  static PosixHost host;
  return host;
}

}  // namespace debrief::host
