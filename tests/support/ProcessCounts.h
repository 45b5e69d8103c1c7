// What this process holds, counted from /proc (on Windows from the system's
// snapshot): its threads and its open file descriptors (handles), to show that a
// module gave back what it started or opened.
#ifndef ORVANE_TESTS_SUPPORT_PROCESSCOUNTS_H
#define ORVANE_TESTS_SUPPORT_PROCESSCOUNTS_H

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <thread>

namespace testsupport {

#ifdef _WIN32

inline int ThreadCount() {
  const HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (hSnapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int iCount = 0;
  for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++iCount;
  }
  CloseHandle(hSnapshot);
  return iCount;
}

inline int FdCount() {
  DWORD dwHandles = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &dwHandles) ? static_cast<int>(dwHandles) : -1;
}

#else

// Entries of a folder other than . and ..; -1 when it cannot be read.
inline int CountEntries(const char *pszDir) {
  DIR *pDir = opendir(pszDir);
  if (pDir == nullptr) return -1;
  int iCount = 0;
  while (const dirent *pEntry = readdir(pDir)) {
    if (pEntry->d_name[0] != '.') ++iCount;
  }
  closedir(pDir);
  return iCount;
}

// Threads of this process.
inline int ThreadCount() { return CountEntries("/proc/self/task"); }

// Open file descriptors of this process (the directory's own is not counted
// twice: it is open during both counts).
inline int FdCount() { return CountEntries("/proc/self/fd"); }

#endif

// The thread count to compare with later. A sanitizer runtime may start a thread
// of its own with the first thread the process creates, so one is created and
// joined first.
inline int ThreadBaseline() {
  std::thread([] {}).join();
  return ThreadCount();
}

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_PROCESSCOUNTS_H
