// What this process holds, counted from /proc: its threads and its open file
// descriptors, to show that a module gave back what it started or opened.
#ifndef ORVANE_TESTS_SUPPORT_PROCESSCOUNTS_H
#define ORVANE_TESTS_SUPPORT_PROCESSCOUNTS_H

#include <dirent.h>

#include <thread>

namespace testsupport {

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

// The thread count to compare with later. A sanitizer runtime may start a thread
// of its own with the first thread the process creates, so one is created and
// joined first.
inline int ThreadBaseline() {
  std::thread([] {}).join();
  return ThreadCount();
}

// Open file descriptors of this process (the directory's own is not counted
// twice: it is open during both counts).
inline int FdCount() { return CountEntries("/proc/self/fd"); }

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_PROCESSCOUNTS_H
