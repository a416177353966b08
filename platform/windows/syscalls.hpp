// The system calls of the Windows host, behind a table that tests swap entries of, so that the
// host's own error paths (short counts, a full disk, an I/O error, a failing flush, close or
// lock) run on the real code.
#pragma once

#include <windows.h>

namespace platform::windows {

struct Syscalls {
  decltype(&::CreateFileW) createFile;
  decltype(&::ReadFile) readFile;
  decltype(&::WriteFile) writeFile;
  decltype(&::GetFileSizeEx) getFileSize;
  decltype(&::GetFileType) getFileType;
  decltype(&::SetFileInformationByHandle) setFileInformation;
  decltype(&::FlushFileBuffers) flushFileBuffers;
  decltype(&::CloseHandle) closeHandle;
  decltype(&::GetFileInformationByHandle) getFileInformation;
  decltype(&::CreateMutexW) createMutex;
  decltype(&::WaitForSingleObject) waitForSingleObject;
  decltype(&::GetLocalTime) getLocalTime;
};

// The table in use; starts as the system's own calls.
extern Syscalls syscalls;
// The system's own calls, for a test to put back.
Syscalls systemCalls();

}  // namespace platform::windows
