// The host's capture files: one stream, or files that follow one another as
// tcpdump's -C, -G and -W make them, each a whole capture with its own header
// (CaptureFormat.h, with the link's address and port, so that readers can rebuild
// the datagrams); the Recorder writes the entries and each file's end entry.
//
// Thread rules: CaptureFiles is made and opened on the main thread, then used by
// the recorder's writer thread alone until it has finished, then closed on the
// main thread. CaptureNames is a plain value.
#ifndef ORVANE_TOOLS_HOST_CAPTUREFILE_H
#define ORVANE_TOOLS_HOST_CAPTUREFILE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <string>

#include "tools/common/LittleEndian.h"
#include "tools/host/HostOptions.h"

namespace orvhost {

// The names of a capture's files in the order they open, as tcpdump makes them:
// FILE, FILE1, FILE2, ..; with a kept count N, FILE0 to FILE<N-1> in turn, the
// numbers as wide as N-1's; with --file-seconds and a strftime conversion in
// FILE, the local time the file opens, with a number after a name that came
// before (1, 2, ..).
class CaptureNames {
 public:
  CaptureNames(std::string strPattern, const Rotation &rotation);
  // The next file's name; local: the local time it opens.
  std::string Next(const tm &local);
  // The names carry a time.
  bool Timed() const { return m_bTimed; }

 private:
  const std::string m_strPattern;  // FILE of --out
  const uint64_t m_qwKeep;         // files kept; 0: all
  const bool m_bTimed;             // names made by strftime
  uint64_t m_qwOpened = 0;         // names given so far
  std::string m_strLastBase;       // the latest time name, before its number
  uint64_t m_qwSameBase = 0;       // names given after it with that same time
};

class CaptureFiles {
 public:
  // A stream open for writing and its name in messages: one file, never rotated.
  // bOwned: Close closes it (standard output); else it stays open, the caller's.
  // The header is written by OpenFirst when given, else it is already there.
  CaptureFiles(FILE *pStream, std::string strName, bool bOwned, orvtools::Bytes header = {});
  // Files named after strPattern, split as rotation says, each with the header.
  CaptureFiles(std::string strPattern, const Rotation &rotation, orvtools::Bytes header);
  // Closes a file still open, as it is.
  ~CaptureFiles();
  CaptureFiles(const CaptureFiles &) = delete;
  CaptureFiles &operator=(const CaptureFiles &) = delete;

  // Opens the first file and writes its header: "" or the system's reason.
  std::string OpenFirst();
  // Ends the current file (its end entry written already) and opens the next
  // with its header, removing the oldest file of the run beyond the kept count:
  // "" or the system's reason, with Name() the file that failed.
  std::string Next();
  // Closes the last file: "" or the system's reason. A stream not owned stays open.
  std::string Close();

  // The current file; NULL once closed or after a failed Next.
  FILE *File() const { return m_pFile; }
  // Its name.
  const std::string &Name() const { return m_strName; }
  // Files opened so far.
  uint64_t Opened() const { return m_qwOpened; }
  // The bytes the file held when the recorder took it (a stream's position).
  uint64_t StartBytes() const { return m_qwStartBytes; }
  // An entry of cbEntry bytes would take a file of qwBytes beyond its size, with
  // room kept for the end entry.
  bool Full(uint64_t qwBytes, size_t cbEntry) const;
  // The current file's time is up.
  bool Expired(std::chrono::steady_clock::time_point now) const;

 private:
  std::string Open(const std::string &strName);
  std::string CloseCurrent();

  Rotation m_rotation;             // how the files follow one another; none for a stream
  CaptureNames m_names;            // their names
  const orvtools::Bytes m_header;  // each file's first bytes
  const bool m_bOwned;             // Close closes the file
  FILE *m_pFile = nullptr;         // the file being written
  std::string m_strName;           // its name
  uint64_t m_qwOpened = 0;         // files opened
  uint64_t m_qwStartBytes = 0;     // bytes the file held when taken
  std::chrono::steady_clock::time_point m_opened;  // when the current file opened
  std::deque<std::string> m_kept;  // the run's files, oldest first, when a count is kept
};

// The capture's files for --out and the --file-* options, the first one opened
// with the header for the settings in force; NULL after an error message.
std::unique_ptr<CaptureFiles> OpenCapture(const Options &options, uint32_t dwAddress,
                                          uint16_t wPort);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_CAPTUREFILE_H
