// Sets resource limits, then becomes the given program: how the test runner starts a child under
// RLIMIT_FSIZE or RLIMIT_AS, which posix_spawn has no attribute for.
//   kit_limits FILE_SIZE ADDRESS_SPACE PROGRAM [ARGUMENT]...
// Each limit is in bytes, or "-" to leave it as it is; soft and hard limit alike.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool setLimit(int resource, const char* text) {
  if (std::strcmp(text, "-") == 0) return true;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return setrlimit(resource, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kit_limits FILE_SIZE ADDRESS_SPACE PROGRAM [ARGUMENT]...\n");
    return 127;
  }
  if (!setLimit(RLIMIT_FSIZE, argv[1]) || !setLimit(RLIMIT_AS, argv[2])) {
    std::fprintf(stderr, "kit_limits: cannot set the limits %s %s: %s\n", argv[1], argv[2],
                 std::strerror(errno));
    return 127;
  }
  execvp(argv[3], argv + 3);
  std::fprintf(stderr, "kit_limits: cannot start %s: %s\n", argv[3], std::strerror(errno));
  return 127;
}
