// CaptureReader: reads a capture file (CaptureFormat.h) entry by entry, of either
// version, from a file or a stream; also a file still being written, in follow
// mode. Every read is bounded by what the file holds, whatever its lengths say.
//
// Thread rules: one thread per reader; no state is shared between readers.
#ifndef ORVANE_TOOLS_COMMON_CAPTUREREADER_H
#define ORVANE_TOOLS_COMMON_CAPTUREREADER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "tools/common/CaptureEntry.h"
#include "tools/common/CaptureFormat.h"

namespace orvtools {

// Reads a capture file record by record; "-" reads standard input.
class CaptureReader {
 public:
  CaptureReader() = default;
  ~CaptureReader();
  CaptureReader(const CaptureReader &) = delete;
  CaptureReader &operator=(const CaptureReader &) = delete;

  // False when the file cannot be opened or does not start with a capture header
  // this reader knows; *pFault says why.
  bool Open(const std::string &strPath, Fault *pFault);
  // The same for a stream open for reading, which stays the caller's.
  bool Open(FILE *pFile, Fault *pFault);

  // Follow mode: at the end of the file, or inside an entry the writer has not
  // finished, fnWait is called and the read tried again, until fnWait returns
  // false (then kEnd) or the capture's end entry comes. REQUIRES: called before
  // Open.
  void Follow(std::function<bool()> fnWait) { m_fnWait = std::move(fnWait); }

  enum class Result { kRecord, kEnd, kFault };
  // The next record, skipping other entries; kFault for a file that ends inside
  // an entry.
  Result Next(CaptureRecord *pRecord, Fault *pFault);
  // The next entry of a known type (kRecord stands for any of them).
  Result NextEntry(CaptureEntry *pEntry, Fault *pFault);

  uint32_t Version() const { return m_dwVersion; }
  // The end entry was read: the host closed the capture, so no record is missing
  // at its end. Never for version 1, which has no end entry.
  bool Ended() const { return m_bEnded; }
  // The file offset of the end entry's header, once Ended.
  uint64_t EndOffset() const { return m_qwEndOffset; }
  uint32_t VehicleAddress() const { return m_dwVehicleAddress; }
  uint16_t Port() const { return m_wPort; }

 private:
  enum class Read { kWhole, kNothing, kPart };
  // cb bytes, or what there is up to the end; in follow mode waits for the rest.
  Read ReadExactly(unsigned char *pbyTo, size_t cb, size_t *pcbRead);
  Result NextVersion1(CaptureEntry *pEntry, Fault *pFault);
  Result NextVersion2(CaptureEntry *pEntry, Fault *pFault);
  Result ReadBody(uint64_t qwStart, uint32_t dwType, uint32_t cbBody, CaptureEntry *pEntry,
                  Fault *pFault);
  Result ReadRecord(uint32_t cbExpected, CaptureRecord *pRecord, Fault *pFault);
  bool ReadFileHeader(Fault *pFault);
  // Reads and drops qwBytes; false when the file ends first.
  bool Skip(uint64_t qwBytes);
  // The file's size, when it is a regular file.
  bool FileSize(uint64_t *pqwSize) const;

  FILE *m_pFile = nullptr;   // the file or stream read
  bool m_bOwnsFile = false;  // m_pFile was opened here, and is closed here
  uint64_t m_qwOffset = 0;   // bytes consumed so far
  uint64_t m_qwRecords = 0;  // records returned so far
  uint32_t m_dwVersion = 0;  // of the open file's format
  uint32_t m_dwVehicleAddress = kDefaultVehicleAddress;  // from a version-2 header
  uint16_t m_wPort = kDefaultPort;                       // from a version-2 header
  bool m_bEnded = false;                                 // the end entry was read
  uint64_t m_qwEndOffset = 0;                            // of its header
  std::function<bool()> m_fnWait;  // follow mode's wait; empty when not following
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_CAPTUREREADER_H
