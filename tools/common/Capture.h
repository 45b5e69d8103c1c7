// The capture file that orvane-host writes and orvane-records reads, and the
// layouts of frames and records that the three tools share.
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
#ifndef ORVANE_TOOLS_COMMON_CAPTURE_H
#define ORVANE_TOOLS_COMMON_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvtools {

using Bytes = std::vector<unsigned char>;

// Capture file.
constexpr char kCaptureMagic[8] = {'O', 'R', 'V', 'C', 'A', 'P', '0', '1'};
constexpr uint32_t kCaptureVersion1 = 1;
constexpr uint32_t kCaptureVersion = 2;  // what orvane-host writes
constexpr uint32_t kCaptureHeaderSize1 = 16;
constexpr uint32_t kCaptureHeaderSize = 24;
constexpr size_t kRecordHeaderSize = 16;  // tagRECORDHEADER
constexpr size_t kEntryHeaderSize = 8;
constexpr size_t kLogLineFixedSize = 28;    // the body of a log line before its text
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

// Network frame: 32-byte header, payload covered by the checksum.
constexpr size_t kFrameLength = 128;
constexpr size_t kFrameHeaderSize = 32;
constexpr size_t kFrameTypeAt = 8;
constexpr size_t kFrameChecksumAt = 26;
constexpr size_t kFrameSeqAt = 32;  // the vehicle's sequence number, first payload word

// Record: 64-byte record frame, 32-byte frame-set header, frames, 4-byte trailer.
constexpr size_t kRecordOverhead = 100;
constexpr size_t kRecordVersionAt = 0;
constexpr size_t kRecordDataOffsetAt = 2;
constexpr size_t kRecordSyncAt = 4;
constexpr size_t kRecordSizeAt = 8;
constexpr size_t kRecordTimeAt = 20;  // int64 seconds since 1970 UTC, uint32 nanoseconds
constexpr size_t kRecordTypeAt = 32;
constexpr size_t kRecordDeviceAt = 36;
constexpr size_t kFrameSetTickAt = 64;
constexpr size_t kFrameSetCountAt = 68;
constexpr size_t kFrameSetLengthAt = 72;
constexpr size_t kFrameSetQueueAt = 76;
constexpr size_t kRecordFramesAt = 96;
constexpr uint16_t kRecordVersion = 4;
constexpr uint16_t kRecordDataOffset = 60;
constexpr uint32_t kRecordSync = 0x0000FFFF;
constexpr uint32_t kRecordType = 3100;
constexpr uint32_t kDeviceId = 11100;
constexpr uint32_t kQueueFrames[2] = {25, 5};  // frames that complete a record, per queue
constexpr size_t kLargestRecordSize = kRecordOverhead + 25 * kFrameLength;
// The first second of the year 10000, in seconds since 1970 UTC.
constexpr int64_t kEndOfYear9999 = 253402300800;

uint16_t GetLe16(const unsigned char *p);
uint32_t GetLe32(const unsigned char *p);
int64_t GetLe64(const unsigned char *p);
void PutLe32(unsigned char *p, uint32_t dwValue);
void PutLe64(unsigned char *p, uint64_t qwValue);

// The payload checksum of a network frame: the sum of the payload bytes
// enciphered with the byte cipher of the Type 1 font format.
uint32_t FrameChecksum(const unsigned char *pbyPayload, size_t cbPayload);

// A well-formed frame of cbLength bytes (at least 36): the type at byte 8, seq in
// the first payload word, a pattern derived from seq after it, a valid checksum.
Bytes MakeFrame(uint32_t dwType, uint32_t dwSeq, size_t cbLength = kFrameLength);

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

// One record as stored in a capture.
struct CaptureRecord {
  uint64_t qwNumber = 0;  // 1 for the first record of the file
  uint64_t qwOffset = 0;  // file offset of its record header
  uint32_t dwReserved = 0;
  uint32_t dwTick = 0;
  int32_t iSensorIndex = 0;
  uint32_t dwLength = 0;
  Bytes bytes;  // the record's first dwLength bytes, at most kLargestRecordSize
};

// A line of the host's log, as the host received it.
struct CaptureLogLine {
  uint64_t qwOffset = 0;  // file offset of its entry header
  uint32_t dwTick = 0;    // arrival tick (ms), the clock of the records' ticks
  int64_t llSeconds = 0;  // UTC
  uint32_t dwNanoseconds = 0;
  int32_t iLevel = 0;
  int32_t iStatus = 0;
  int32_t iCode = 0;
  std::string strText;
};

// The link's figures at one moment: ORVANE_LINK_STATISTICS as the module filled
// it, its cbSize first; a field lies past the bytes the module filled is absent.
struct CaptureStatistics {
  uint64_t qwOffset = 0;
  uint32_t dwTick = 0;
  int64_t llSeconds = 0;
  uint32_t dwNanoseconds = 0;
  int32_t iSensorIndex = 0;
  Bytes structure;
};

// One entry of a capture: a record, a log line or the link's figures.
struct CaptureEntry {
  uint32_t dwType = kEntryRecord;  // kEntryRecord, kEntryLogLine or kEntryStatistics
  CaptureRecord record;
  CaptureLogLine log;
  CaptureStatistics statistics;
};

// Where a capture goes wrong: a byte offset in the file and what is wrong there.
struct Fault {
  uint64_t qwRecord = 0;  // the record it lies in, counted from 1; 0 for the file header
  uint64_t qwOffset = 0;
  std::string strWhat;
  bool bPlaced = true;  // false when no byte is at fault (the file cannot be opened)
};

// "record 3, byte 6744: ..." or "byte 8: ...".
std::string Describe(const Fault &fault);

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

  FILE *m_pFile = nullptr;
  bool m_bOwnsFile = false;
  uint64_t m_qwOffset = 0;    // bytes consumed so far
  uint64_t m_qwRecords = 0;   // records returned so far
  uint32_t m_dwVersion = 0;   // of the open file's format
  uint32_t m_dwVehicleAddress = kDefaultVehicleAddress;
  uint16_t m_wPort = kDefaultPort;
  bool m_bEnded = false;      // the end entry was read
  std::function<bool()> m_fnWait;  // follow mode's wait; empty when not following
};

// The first structural fault of a record, in byte order, or nothing.
std::optional<Fault> CheckRecord(const CaptureRecord &record);

// The fields of a record that readers report; meaningful for a record that
// CheckRecord accepts.
struct RecordView {
  int64_t llSeconds;
  uint32_t dwNanoseconds;
  uint32_t dwTick;
  uint32_t dwFrames;
  uint32_t dwFrameLength;
  int32_t iQueue;
};
// False when the record is too short to hold the fixed blocks.
bool ViewRecord(const CaptureRecord &record, RecordView *pView);

// The frames of a viewed record that lie wholly inside the bytes kept of it, each
// long enough to hold a sequence number; also for a damaged record.
uint32_t FramesPresent(const CaptureRecord &record, const RecordView &view);

// Frame i of a record (no bounds check beyond the record's length).
const unsigned char *FrameAt(const CaptureRecord &record, uint32_t dwIndex, uint32_t dwFrameLength);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_CAPTURE_H
