// The system calls of the POSIX host, behind a table that tests swap entries of, so that the
// host's own error paths (EINTR, short counts, ENOSPC, EIO, a failing sync, close or lock) run
// on the real code.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace platform::posix {

struct Syscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* data, size_t size);
  ssize_t (*pread)(int fd, void* data, size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*ftruncate)(int fd, off_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*fcntl)(int fd, int command);
  int (*dup2)(int from, int to);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* directory);
  int (*closedir)(DIR* directory);
  int (*socket)(int domain, int type, int protocol);
  int (*bind)(int fd, const sockaddr* address, socklen_t length);
  int (*flock)(int fd, int operation);
  time_t (*time)(time_t* out);
  tm* (*localtime_r)(const time_t* when, tm* out);
};

// The table in use; starts as the system's own calls.
extern Syscalls syscalls;
// The system's own calls, for a test to put back.
Syscalls systemCalls();

}  // namespace platform::posix
