/*
 * Builds the bytes of a capture in memory: the version-2 file header and the four kinds of entry.
 * Log line, statistics and end entries start from EntryStart, which sets the type and length over
 * a zeroed body for the caller to fill; record entries go through AppendRecordEntry, which adds to
 * a buffer the caller already has. The length in each entry header must match the body, because
 * CaptureReader finds the next entry by it.
 */
#include "tools/common/CaptureFormat.h"

#include <cstring>

namespace orvtools {

namespace {

Bytes EntryStart(uint32_t dwType, size_t cbBody) {
  Bytes entry(kEntryHeaderSize + cbBody, 0);
  PutLe32(&entry[0], dwType);
  PutLe32(&entry[4], static_cast<uint32_t>(cbBody));
  return entry;
}

// Tick and UTC time, the first 16 bytes of a log line and of statistics.
void PutStamp(unsigned char *p, uint32_t dwTick, int64_t llSeconds, uint32_t dwNanoseconds) {
  PutLe32(p, dwTick);
  PutLe64(p + 4, static_cast<uint64_t>(llSeconds));
  PutLe32(p + 12, dwNanoseconds);
}

}  // namespace

// Bytes 22 and 23, the reserved word, are not written below and stay 0 from the fill.
Bytes CaptureFileHeader(uint32_t dwVehicleAddress, uint16_t wPort) {
  Bytes header(kCaptureHeaderSize, 0);
  std::memcpy(header.data(), kCaptureMagic, sizeof kCaptureMagic);
  PutLe32(&header[8], kCaptureVersion);
  PutLe32(&header[12], kCaptureHeaderSize);
  PutLe32(&header[16], dwVehicleAddress);
  // Low byte first: port 3100 is 0x0C1C, so byte 20 is 0x1C and byte 21 is 0x0C.
  header[20] = static_cast<unsigned char>(wPort);
  header[21] = static_cast<unsigned char>(wPort >> 8);
  return header;
}

Bytes RecordEntry(uint32_t dwReserved, uint32_t dwTick, int32_t iSensorIndex,
                  const unsigned char *pbyRecord, uint32_t dwLength) {
  Bytes entry;
  AppendRecordEntry(&entry, dwReserved, dwTick, iSensorIndex, pbyRecord, dwLength);
  return entry;
}

// pbyRecord must not point into *pTo, since the inserts may move that buffer.
void AppendRecordEntry(Bytes *pTo, uint32_t dwReserved, uint32_t dwTick, int32_t iSensorIndex,
                       const unsigned char *pbyRecord, uint32_t dwLength) {
  unsigned char head[kEntryHeaderSize + kRecordHeaderSize];
  PutLe32(head, kEntryRecord);
  // The entry's length counts the record header too: a record of 3300 bytes gives 3316 here and
  // adds 3324 bytes to *pTo.
  PutLe32(head + 4, static_cast<uint32_t>(kRecordHeaderSize + dwLength));
  unsigned char *p = head + kEntryHeaderSize;
  // Field by field, so that the file is little-endian whatever the host's order;
  // the length is that of the bytes that follow, so the file's framing holds.
  PutLe32(p, dwReserved);
  PutLe32(p + 4, dwTick);
  PutLe32(p + 8, static_cast<uint32_t>(iSensorIndex));
  PutLe32(p + 12, dwLength);
  // Appended as they are, without filling the new bytes first.
  pTo->insert(pTo->end(), head, head + sizeof head);
  pTo->insert(pTo->end(), pbyRecord, pbyRecord + dwLength);
}

Bytes LogLineEntry(uint32_t dwTick, int64_t llSeconds, uint32_t dwNanoseconds, int32_t iLevel,
                   int32_t iStatus, int32_t iCode, const std::string &strText) {
  Bytes entry = EntryStart(kEntryLogLine, kLogLineFixedSize + strText.size());
  unsigned char *p = &entry[kEntryHeaderSize];
  PutStamp(p, dwTick, llSeconds, dwNanoseconds);
  PutLe32(p + 16, static_cast<uint32_t>(iLevel));
  PutLe32(p + 20, static_cast<uint32_t>(iStatus));
  PutLe32(p + 24, static_cast<uint32_t>(iCode));
  std::memcpy(p + kLogLineFixedSize, strText.data(), strText.size());
  return entry;
}

Bytes StatisticsEntry(uint32_t dwTick, int64_t llSeconds, uint32_t dwNanoseconds,
                      int32_t iSensorIndex, const unsigned char *pbyStructure,
                      uint32_t cbStructure) {
  Bytes entry = EntryStart(kEntryStatistics, kStatisticsFixedSize + cbStructure);
  unsigned char *p = &entry[kEntryHeaderSize];
  PutStamp(p, dwTick, llSeconds, dwNanoseconds);
  PutLe32(p + 16, static_cast<uint32_t>(iSensorIndex));
  // An empty structure may come with a null pointer, which memcpy must not be given even for 0
  // bytes.
  if (cbStructure > 0) std::memcpy(p + kStatisticsFixedSize, pbyStructure, cbStructure);
  return entry;
}

Bytes EndEntry() { return EntryStart(kEntryEnd, 0); }

}  // namespace orvtools
