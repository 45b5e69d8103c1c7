// The capture file that orvane-host writes and orvane-records reads, and the
// layouts of frames and records that the three tools share.
//
// A capture file, little-endian throughout:
//
//   offset 0   8 bytes  magic "ORVCAP01"
//   offset 8   uint32   format version, 1
//   offset 12  uint32   header size in bytes, 16; readers start the records there
//   then, per record in arrival order: its 16-byte tagRECORDHEADER (0, arrival
//   tick in ms, sensor index, record length n) and the n bytes of the record.
//
// The tools keep their own reading of the layouts rather than the module's
// headers, so that orvane-records checks the module's output independently.
#ifndef ORVANE_TOOLS_CAPTURE_H
#define ORVANE_TOOLS_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace orvtools {

using Bytes = std::vector<unsigned char>;

// Capture file.
constexpr char kCaptureMagic[8] = {'O', 'R', 'V', 'C', 'A', 'P', '0', '1'};
constexpr uint32_t kCaptureVersion = 1;
constexpr uint32_t kCaptureHeaderSize = 16;
constexpr size_t kRecordHeaderSize = 16;  // tagRECORDHEADER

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

uint16_t GetLe16(const unsigned char *p);
uint32_t GetLe32(const unsigned char *p);
int64_t GetLe64(const unsigned char *p);
void PutLe32(unsigned char *p, uint32_t dwValue);

// The payload checksum of a network frame: the sum of the payload bytes
// enciphered with the byte cipher of the Type 1 font format.
uint32_t FrameChecksum(const unsigned char *pbyPayload, size_t cbPayload);

// A well-formed frame of cbLength bytes (at least 36): the type at byte 8, seq in
// the first payload word, a pattern derived from seq after it, a valid checksum.
Bytes MakeFrame(uint32_t dwType, uint32_t dwSeq, size_t cbLength = kFrameLength);

// The 16 bytes a capture file starts with.
Bytes CaptureFileHeader();

// One record as stored in a capture.
struct CaptureRecord {
  uint64_t qwNumber = 0;  // 1 for the first record of the file
  uint64_t qwOffset = 0;  // file offset of its record header
  uint32_t dwReserved = 0;
  uint32_t dwTick = 0;
  int32_t iSensorIndex = 0;
  uint32_t dwLength = 0;
  Bytes bytes;  // the record, dwLength bytes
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

  enum class Result { kRecord, kEnd, kFault };
  // The next record; kFault for a file that ends inside a record.
  Result Next(CaptureRecord *pRecord, Fault *pFault);

 private:
  bool ReadExactly(unsigned char *pbyTo, size_t cb, size_t *pcbRead);

  FILE *m_pFile = nullptr;
  bool m_bOwnsFile = false;
  uint64_t m_qwOffset = 0;   // bytes consumed so far
  uint64_t m_qwRecords = 0;  // records returned so far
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

// Frame i of a record (no bounds check beyond the record's length).
const unsigned char *FrameAt(const CaptureRecord &record, uint32_t dwIndex, uint32_t dwFrameLength);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_CAPTURE_H
