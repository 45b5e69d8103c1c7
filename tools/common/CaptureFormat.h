// The capture file that orvane-host writes and orvane-records reads: its layout,
// and the writing of its header and entries.
//
// A capture file, little-endian throughout:
//
//   offset 0   8 bytes  magic "ORVCAP01"
//   offset 8   uint32   format version, 1 or 2
//   offset 12  uint32   header size in bytes (16 in version 1, 24 in version 2);
//                       readers start the entries there
//   version 2: offset 16 uint32 the vehicle's IPv4 address (the "Address" setting,
//              127.0.0.1 is 0x7F000001), offset 20 uint16 the module's UDP port,
//              offset 22 uint16 reserved, 0
//
// Version 1: per record in arrival order, its 16-byte tagRECORDHEADER (0, arrival
// tick in ms, sensor index, record length n) and the n bytes of the record.
//
// Version 2: typed entries in the order the host received them, each an 8-byte
// entry header (uint32 type, uint32 length of the body that follows) and the body:
//   1 record      the 16-byte tagRECORDHEADER and the record, as in version 1
//   2 log line    uint32 arrival tick, int64 seconds and uint32 nanoseconds UTC,
//                 int32 level, status, code, then the text (no NUL; the rest)
//   3 statistics  uint32 tick, int64 seconds and uint32 nanoseconds UTC, int32
//                 the sensor index asked, then ORVANE_LINK_STATISTICS as the
//                 module filled it, starting with its cbSize
//   4 end         empty: the host closed the capture
// A reader skips an entry of a type it does not know.
//
// The tools keep their own reading of the layouts rather than the module's
// headers, so that orvane-records checks the module's output independently.
// CaptureReader.h reads the file; RecordLayout.h the records in it.
//
// Thread rules: plain functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_COMMON_CAPTUREFORMAT_H
#define ORVANE_TOOLS_COMMON_CAPTUREFORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/common/LittleEndian.h"

namespace orvtools {

// The file header.
constexpr char kCaptureMagic[8] = {'O', 'R', 'V', 'C', 'A', 'P', '0', '1'};
constexpr uint32_t kCaptureVersion1 = 1;
constexpr uint32_t kCaptureVersion = 2;  // what orvane-host writes
constexpr uint32_t kCaptureHeaderSize1 = 16;
constexpr uint32_t kCaptureHeaderSize = 24;

// The entries.
constexpr size_t kRecordHeaderSize = 16;  // tagRECORDHEADER
constexpr size_t kEntryHeaderSize = 8;
constexpr size_t kLogLineFixedSize = 28;     // the body of a log line before its text
constexpr size_t kStatisticsFixedSize = 20;  // the body of statistics before the structure

// ORVANE_LINK_STATISTICS as the tools read it: cbSize, then 64-bit counters on
// 8-byte boundaries; the counters of refusals (empty, short, bad checksum,
// unknown type, wrong length) and of foreign datagrams lie here.
constexpr size_t kLinkRefusedAt[5] = {32, 40, 48, 56, 64};
constexpr size_t kLinkForeignAt = 72;

// The entry types of version 2.
constexpr uint32_t kEntryRecord = 1;
constexpr uint32_t kEntryLogLine = 2;
constexpr uint32_t kEntryStatistics = 3;
constexpr uint32_t kEntryEnd = 4;

// The link's defaults, for a version-1 capture that does not name them.
constexpr uint32_t kDefaultVehicleAddress = 0x7F000001;  // 127.0.0.1
constexpr uint16_t kDefaultPort = 3100;

// The 24 bytes a version-2 capture file starts with.
Bytes CaptureFileHeader(uint32_t dwVehicleAddress = kDefaultVehicleAddress,
                        uint16_t wPort = kDefaultPort);

// Version-2 entries, header and body, as the host writes them.
Bytes RecordEntry(uint32_t dwReserved, uint32_t dwTick, int32_t iSensorIndex,
                  const unsigned char *pbyRecord, uint32_t dwLength);
// The same entry appended to *pTo, for a writer that batches entries back to back.
void AppendRecordEntry(Bytes *pTo, uint32_t dwReserved, uint32_t dwTick, int32_t iSensorIndex,
                       const unsigned char *pbyRecord, uint32_t dwLength);
Bytes LogLineEntry(uint32_t dwTick, int64_t llSeconds, uint32_t dwNanoseconds, int32_t iLevel,
                   int32_t iStatus, int32_t iCode, const std::string &strText);
Bytes StatisticsEntry(uint32_t dwTick, int64_t llSeconds, uint32_t dwNanoseconds,
                      int32_t iSensorIndex, const unsigned char *pbyStructure,
                      uint32_t cbStructure);
Bytes EndEntry();

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_CAPTUREFORMAT_H
