// What a capture holds, as CaptureReader hands it out: records, log lines, the
// link's figures; and a fault, the place in the file where it goes wrong.
//
// Thread rules: plain values; Describe is a function of its argument. Any thread.
#ifndef ORVANE_TOOLS_COMMON_CAPTUREENTRY_H
#define ORVANE_TOOLS_COMMON_CAPTUREENTRY_H

#include <cstdint>
#include <string>

#include "tools/common/CaptureFormat.h"
#include "tools/common/LittleEndian.h"

namespace orvtools {

// One record as stored in a capture.
struct CaptureRecord {
  uint64_t qwNumber = 0;     // 1 for the first record of the file
  uint64_t qwOffset = 0;     // file offset of its record header
  uint32_t dwReserved = 0;   // the record header's first word, 0 from the module
  uint32_t dwTick = 0;       // arrival tick (ms) the module gave the record
  int32_t iSensorIndex = 0;  // the sensor the record was written for
  uint32_t dwLength = 0;     // the record's length as its header gives it
  Bytes bytes;               // the record's first dwLength bytes, at most kLargestRecordSize
};

// A line of the host's log, as the host received it.
struct CaptureLogLine {
  uint64_t qwOffset = 0;       // file offset of its entry header
  uint32_t dwTick = 0;         // arrival tick (ms), the clock of the records' ticks
  int64_t llSeconds = 0;       // UTC
  uint32_t dwNanoseconds = 0;  // of the second
  int32_t iLevel = 0;          // the log callback's level
  int32_t iStatus = 0;         // its status
  int32_t iCode = 0;           // its code
  std::string strText;         // as the module gave it
};

// The link's figures at one moment: ORVANE_LINK_STATISTICS as the module filled
// it, its cbSize first; a field lies past the bytes the module filled is absent.
struct CaptureStatistics {
  uint64_t qwOffset = 0;       // file offset of its entry header
  uint32_t dwTick = 0;         // the host's tick (ms) when it asked
  int64_t llSeconds = 0;       // UTC
  uint32_t dwNanoseconds = 0;  // of the second
  int32_t iSensorIndex = 0;    // the sensor asked
  Bytes structure;             // the structure's bytes as the module filled them
};

// One entry of a capture: a record, a log line or the link's figures.
struct CaptureEntry {
  uint32_t dwType = kEntryRecord;  // kEntryRecord, kEntryLogLine or kEntryStatistics
  CaptureRecord record;            // for kEntryRecord
  CaptureLogLine log;              // for kEntryLogLine
  CaptureStatistics statistics;    // for kEntryStatistics
};

// Where a capture goes wrong: a byte offset in the file and what is wrong there.
struct Fault {
  uint64_t qwRecord = 0;  // the record it lies in, counted from 1; 0 for the file header
  uint64_t qwOffset = 0;  // file offset of the byte at fault
  std::string strWhat;    // what is wrong there
  bool bPlaced = true;    // false when no byte is at fault (the file cannot be opened)
};

// "record 3, byte 6744: ..." or "byte 8: ...".
std::string Describe(const Fault &fault);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_CAPTUREENTRY_H
