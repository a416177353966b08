// Starts as a program whose standard descriptors were closed, with no socket to be had for the
// journal's lock, so that nothing the host opens itself takes their place. It then makes the
// host, opens the file to patch, writes a message to each stream, and checks that the null device
// stands at 0 to 2 and that the file holds none of them.
//   posix_closed_streams FILE REPORT DESCRIPTORS
// DESCRIPTORS are the digits of those it closes ("2", "012"). What did not hold goes to REPORT,
// one a line; status 0 when everything held.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/syscalls.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  for (const char* digit = argv[3]; *digit != '\0'; ++digit) ::close(*digit - '0');
  platform::posix::syscalls.socket = [](int, int, int) {
    errno = EMFILE;
    return -1;
  };

  platform::System& system = platform::system(argc, argv);
  const platform::LockResult lock = system.lockJournal(false);
  platform::UpdateFile file = system.openUpdate(argv[1]).file;
  system.writeOutput("Patch completed\n");
  system.flushOutput();
  system.writeError("short replacement file repl.bin\n");

  std::string findings;
  if (lock != platform::LockResult::Unsupported) findings += "the lock had its socket\n";
  if (!file.isOpen()) findings += "the file did not open\n";
  struct stat null {};
  struct stat target {};
  if (::stat("/dev/null", &null) != 0 || ::stat(argv[1], &target) != 0) {
    findings += "no status of the null device or the file\n";
  }
  for (int fd = 0; fd <= 2; ++fd) {
    const bool closed = std::string(argv[3]).find(static_cast<char>('0' + fd)) != std::string::npos;
    std::string name = "descriptor ";
    name += static_cast<char>('0' + fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      findings += name + " is closed\n";
    } else if (status.st_dev == target.st_dev && status.st_ino == target.st_ino) {
      findings += name + " is the file\n";
    } else if (closed && (!S_ISCHR(status.st_mode) || status.st_rdev != null.st_rdev)) {
      findings += name + " is not the null device\n";
    }
  }
  file.close();

  const int report = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (report < 0) return 65;
  const bool whole =
      ::write(report, findings.data(), findings.size()) == static_cast<ssize_t>(findings.size());
  ::close(report);
  if (!whole) return 65;
  return findings.empty() ? 0 : 1;
}
