// The capture file that orvane-host writes and orvane-records reads: its layout,
// and the writing of its header and entries.
//
// The layout, byte by byte, is in docs/capture-format.md (the one description;
// the constants below follow it): a file header (magic, version, header size, and
// in version 2 the vehicle's address and port), then in version 1 bare records
// with their tagRECORDHEADER, in version 2 typed entries (record, log line,
// statistics, end) with their lengths, of which a reader skips the types it does
// not know.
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
