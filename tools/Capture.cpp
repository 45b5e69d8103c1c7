#include "tools/Capture.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "OrvaneFrame.h"
#include "tools/ToolSupport.h"

namespace orvtools {

namespace {

// Far beyond any record the module builds (3300 bytes); keeps a damaged length
// from making the reader allocate gigabytes.
constexpr uint32_t kLongestPlausibleRecord = 16u << 20;

// Checks one record field by field, in the order of the bytes, so that the first
// fault reported is the one with the lowest offset.
class RecordChecker {
 public:
  // Keeps a reference, so the record must outlive the checker.
  explicit RecordChecker(const CaptureRecord &record) : m_record(record) {}

  // The length is judged before anything is read through At, because the later checks rely on at
  // least one whole frame being there. For 484 bytes, (484 - 100) % 128 is 0 and passes; 500
  // leaves 16 and fails. Testing for the minimum first keeps n - 100 from wrapping below zero.
  std::optional<Fault> Run() {
    if (m_record.dwReserved != 0) {
      return HeaderFault(
          0, Printf("record header word 0 is %" PRIu32 ", expected 0", m_record.dwReserved));
    }
    const uint32_t n = m_record.dwLength;
    if (n < kRecordOverhead + kFrameLength || (n - kRecordOverhead) % kFrameLength != 0) {
      return HeaderFault(12,
                         Printf("record length %" PRIu32 " is not 100 + n * 128 with n >= 1", n));
    }
    if (auto fault = CheckRecordFrame()) return fault;
    if (auto fault = CheckFrameSetHeader()) return fault;
    if (auto fault = CheckFrames()) return fault;
    // Reached when the frame count has passed its queue's limit, so the record was kept whole and
    // its last 4 bytes are in memory.
    return Expect32(n - 4, 0, "trailer");
  }

 private:
  // Offsets count from the record's first byte and are not checked here; Run's length check has to
  // come first.
  const unsigned char *At(size_t cbOffset) const { return m_record.bytes.data() + cbOffset; }

  // qwOffset is where the 16-byte record header starts in the file, so cbField is added to it
  // directly. RecordFault also steps over that header: byte 8 of a record whose header starts at
  // 1000 is reported as 1024.
  Fault HeaderFault(size_t cbField, std::string strWhat) const {
    return Fault{m_record.qwNumber, m_record.qwOffset + cbField, std::move(strWhat)};
  }
  Fault RecordFault(size_t cbOffset, std::string strWhat) const {
    return Fault{m_record.qwNumber, m_record.qwOffset + kRecordHeaderSize + cbOffset,
                 std::move(strWhat)};
  }

  std::optional<Fault> Expect16(size_t cbOffset, uint16_t wExpected, const char *pszField) const {
    const uint16_t wValue = GetLe16(At(cbOffset));
    if (wValue == wExpected) return std::nullopt;
    return RecordFault(cbOffset, Printf("%s is %u, expected %u", pszField, wValue, wExpected));
  }
  std::optional<Fault> Expect32(size_t cbOffset, uint32_t dwExpected, const char *pszField) const {
    const uint32_t dwValue = GetLe32(At(cbOffset));
    if (dwValue == dwExpected) return std::nullopt;
    return RecordFault(
        cbOffset, Printf("%s is %" PRIu32 ", expected %" PRIu32, pszField, dwValue, dwExpected));
  }
  // Covers cbFrom up to but not including cbTo, and reports the first byte that is not zero.
  std::optional<Fault> ExpectZeros(size_t cbFrom, size_t cbTo) const {
    for (size_t i = cbFrom; i < cbTo; ++i) {
      if (*At(i) != 0)
        return RecordFault(i, Printf("reserved byte %zu is 0x%02x, expected 0", i, *At(i)));
    }
    return std::nullopt;
  }

  std::optional<Fault> CheckRecordFrame() const {
    if (auto f = Expect16(kRecordVersionAt, kRecordVersion, "record frame version")) return f;
    if (auto f = Expect16(kRecordDataOffsetAt, kRecordDataOffset, "data offset")) return f;
    const uint32_t dwSync = GetLe32(At(kRecordSyncAt));
    if (dwSync != kRecordSync) {
      return RecordFault(
          kRecordSyncAt,
          Printf("sync word is 0x%08" PRIx32 ", expected 0x%08" PRIx32, dwSync, kRecordSync));
    }
    if (auto f = Expect32(kRecordSizeAt, m_record.dwLength, "record size")) return f;
    if (auto f = ExpectZeros(12, kRecordTimeAt)) return f;
    const uint32_t dwNanoseconds = GetLe32(At(kRecordTimeAt + 8));
    if (dwNanoseconds >= 1000000000u) {
      return RecordFault(kRecordTimeAt + 8,
                         Printf("time nanoseconds %" PRIu32 " exceed a second", dwNanoseconds));
    }
    if (auto f = Expect32(kRecordTypeAt, kRecordType, "record type")) return f;
    if (auto f = Expect32(kRecordDeviceAt, kDeviceId, "device identifier")) return f;
    return ExpectZeros(40, kFrameSetTickAt);
  }

  std::optional<Fault> CheckFrameSetHeader() const {
    if (auto f = Expect32(kFrameSetTickAt, m_record.dwTick, "frame-set tick")) return f;
    // The count is worked out from the length, (740 - 100) / 128 = 5, and the stored count must
    // match it. That match is what lets CheckFrames trust the stored count as a loop bound.
    const auto dwFrames =
        static_cast<uint32_t>((m_record.dwLength - kRecordOverhead) / kFrameLength);
    if (auto f = Expect32(kFrameSetCountAt, dwFrames, "frame count")) return f;
    if (auto f = Expect32(kFrameSetLengthAt, kFrameLength, "frame length")) return f;
    const uint32_t dwQueue = GetLe32(At(kFrameSetQueueAt));
    // Must come before the lookup below, which uses the queue number as an index into
    // kQueueFrames.
    if (dwQueue > 1) {
      return RecordFault(kFrameSetQueueAt,
                         Printf("queue number %" PRIu32 " is neither 0 nor 1", dwQueue));
    }
    // Needs the queue number, so it runs after that check although the count it reports lies
    // earlier in the record.
    if (dwFrames > kQueueFrames[dwQueue]) {
      return RecordFault(kFrameSetCountAt, Printf("%" PRIu32 " frames exceed the %" PRIu32
                                                  " of a queue-%" PRIu32 " record",
                                                  dwFrames, kQueueFrames[dwQueue], dwQueue));
    }
    return ExpectZeros(80, kRecordFramesAt);
  }

  std::optional<Fault> CheckFrames() const {
    const uint32_t dwFrames = GetLe32(At(kFrameSetCountAt));
    // Queue 0 takes frames of type 1 and queue 1 those of type 2.
    const uint32_t dwType = GetLe32(At(kFrameSetQueueAt)) + 1;
    for (uint32_t i = 0; i < dwFrames; ++i) {
      const size_t cbFrame = kRecordFramesAt + i * kFrameLength;
      const uint32_t dwFrameType = GetLe32(At(cbFrame + kFrameTypeAt));
      if (dwFrameType != dwType) {
        return RecordFault(cbFrame + kFrameTypeAt, Printf("frame %" PRIu32 " has type %" PRIu32
                                                          ", its queue takes type %" PRIu32,
                                                          i + 1, dwFrameType, dwType));
      }
      const uint32_t dwStored = GetLe32(At(cbFrame + kFrameChecksumAt));
      // The sum covers the payload after the frame header, so a change to the sequence number
      // alone does not show here.
      const uint32_t dwSum =
          FrameChecksum(At(cbFrame + kFrameHeaderSize), kFrameLength - kFrameHeaderSize);
      if (dwStored != dwSum) {
        return RecordFault(cbFrame + kFrameChecksumAt,
                           Printf("frame %" PRIu32 " checksum is 0x%08" PRIx32
                                  ", its payload sums to 0x%08" PRIx32,
                                  i + 1, dwStored, dwSum));
      }
    }
    return std::nullopt;
  }

  const CaptureRecord &m_record;
};

}  // namespace

uint16_t GetLe16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit. The bytes E4 0C 00 00 give 0x0CE4 = 3300.
uint32_t GetLe32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The halves are joined as unsigned numbers and turned into a signed one at the end, so negative
// times survive the trip through PutLe64.
int64_t GetLe64(const unsigned char *p) {
  return static_cast<int64_t>(static_cast<uint64_t>(GetLe32(p)) |
                              static_cast<uint64_t>(GetLe32(p + 4)) << 32);
}

void PutLe32(unsigned char *p, uint32_t dwValue) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(dwValue >> (8 * i));
}

// MakeFrame and RecordChecker both sum through here, so built frames and checked frames follow the
// same rule.
uint32_t FrameChecksum(const unsigned char *pbyPayload, size_t cbPayload) {
  return OrvaneFrameChecksum(pbyPayload, cbPayload);
}

// cbLength must cover at least the frame header, or the writes and the checksum length would run
// outside the buffer. The pattern is cut to one byte, so frames whose sequence numbers lie 256
// apart share the same payload.
Bytes MakeFrame(uint32_t dwType, uint32_t dwSeq, size_t cbLength) {
  Bytes frame(cbLength, 0);
  PutLe32(&frame[kFrameTypeAt], dwType);
  PutLe32(&frame[kFrameSeqAt], dwSeq);
  // A pattern that changes with seq, so that a frame stored in the wrong place
  // differs from the one expected there in more than its first word.
  for (size_t i = kFrameSeqAt + 4; i < cbLength; ++i)
    frame[i] = static_cast<unsigned char>(dwSeq * 7 + i);
  // Comes last because it sums the payload that the loop has just filled.
  PutLe32(&frame[kFrameChecksumAt],
          FrameChecksum(&frame[kFrameHeaderSize], cbLength - kFrameHeaderSize));
  return frame;
}

Bytes CaptureFileHeader() {
  Bytes header(kCaptureHeaderSize, 0);
  std::memcpy(header.data(), kCaptureMagic, sizeof kCaptureMagic);
  PutLe32(&header[8], kCaptureVersion);
  PutLe32(&header[12], kCaptureHeaderSize);
  return header;
}

// Standard input and a stream handed to Open stay open, since they belong to the caller.
CaptureReader::~CaptureReader() {
  if (m_bOwnsFile) std::fclose(m_pFile);
}

bool CaptureReader::ReadExactly(unsigned char *pbyTo, size_t cb, size_t *pcbRead) {
  *pcbRead = std::fread(pbyTo, 1, cb, m_pFile);
  m_qwOffset += *pcbRead;
  return *pcbRead == cb;
}

bool CaptureReader::Open(const std::string &strPath, Fault *pFault) {
  if (strPath == "-") {
    m_pFile = stdin;
  } else {
    m_pFile = std::fopen(strPath.c_str(), "rb");
    if (m_pFile == nullptr) {
      *pFault = Fault{0, 0, std::string("cannot open: ") + std::strerror(errno), false};
      return false;
    }
    m_bOwnsFile = true;
  }
  unsigned char header[kCaptureHeaderSize];
  size_t cbRead = 0;
  if (!ReadExactly(header, sizeof header, &cbRead) ||
      std::memcmp(header, kCaptureMagic, sizeof kCaptureMagic) != 0) {
    *pFault = Fault{0, 0, "not a capture file (no \"ORVCAP01\" header)"};
    return false;
  }
  const uint32_t dwVersion = GetLe32(header + 8);
  const uint32_t dwHeaderSize = GetLe32(header + 12);
  if (dwVersion != kCaptureVersion) {
    *pFault = Fault{0, 8,
                    Printf("capture format version %" PRIu32
                           " is not supported (this reader knows %" PRIu32 ")",
                           dwVersion, kCaptureVersion)};
    return false;
  }
  if (dwHeaderSize < kCaptureHeaderSize) {
    *pFault = Fault{0, 12,
                    Printf("capture header size %" PRIu32 " is below %" PRIu32, dwHeaderSize,
                           kCaptureHeaderSize)};
    return false;
  }
  // A later writer may grow the header; what this reader does not know it skips.
  Bytes rest(dwHeaderSize - kCaptureHeaderSize);
  if (!ReadExactly(rest.data(), rest.size(), &cbRead)) {
    *pFault = Fault{0, m_qwOffset, "file ends inside the capture header"};
    return false;
  }
  return true;
}

CaptureReader::Result CaptureReader::Next(CaptureRecord *pRecord, Fault *pFault) {
  const uint64_t qwStart = m_qwOffset;
  unsigned char header[kRecordHeaderSize];
  size_t cbRead = 0;
  if (!ReadExactly(header, sizeof header, &cbRead)) {
    if (cbRead == 0 && std::feof(m_pFile)) return Result::kEnd;
    *pFault = Fault{m_qwRecords + 1, qwStart,
                    Printf("truncated: the file ends %zu bytes into the record header", cbRead)};
    return Result::kFault;
  }
  pRecord->qwNumber = ++m_qwRecords;
  pRecord->qwOffset = qwStart;
  pRecord->dwReserved = GetLe32(header);
  pRecord->dwTick = GetLe32(header + 4);
  pRecord->iSensorIndex = static_cast<int32_t>(GetLe32(header + 8));
  pRecord->dwLength = GetLe32(header + 12);
  if (pRecord->dwLength > kLongestPlausibleRecord) {
    *pFault = Fault{pRecord->qwNumber, qwStart + 12,
                    Printf("record length %" PRIu32 " is implausible", pRecord->dwLength)};
    return Result::kFault;
  }
  pRecord->bytes.resize(pRecord->dwLength);
  if (!ReadExactly(pRecord->bytes.data(), pRecord->bytes.size(), &cbRead)) {
    *pFault =
        Fault{pRecord->qwNumber, qwStart,
              Printf("truncated: %zu of its %" PRIu32 " bytes present", cbRead, pRecord->dwLength)};
    return Result::kFault;
  }
  return Result::kRecord;
}

// Record number 0 means that the fault belongs to no record, and an unplaced fault has no offset
// worth printing. A placed fault in record 3 reads "record 3, byte 1024: ...".
std::string Describe(const Fault &fault) {
  std::string strWhere =
      fault.qwRecord == 0 ? std::string() : Printf("record %" PRIu64 ", ", fault.qwRecord);
  if (!fault.bPlaced) return strWhere + fault.strWhat;
  return strWhere + Printf("byte %" PRIu64 ": ", fault.qwOffset) + fault.strWhat;
}

// Gives the first fault found, or nothing when the record passes every check.
std::optional<Fault> CheckRecord(const CaptureRecord &record) {
  return RecordChecker(record).Run();
}

// Takes the fields as they stand, without judging them, so a damaged record can still be shown.
// The one condition is that the 96 bytes before the frames are present.
bool ViewRecord(const CaptureRecord &record, RecordView *pView) {
  if (record.bytes.size() < kRecordFramesAt) return false;
  const unsigned char *p = record.bytes.data();
  pView->llSeconds = GetLe64(p + kRecordTimeAt);
  pView->dwNanoseconds = GetLe32(p + kRecordTimeAt + 8);
  pView->dwTick = GetLe32(p + kFrameSetTickAt);
  pView->dwFrames = GetLe32(p + kFrameSetCountAt);
  pView->dwFrameLength = GetLe32(p + kFrameSetLengthAt);
  pView->iQueue = static_cast<int32_t>(GetLe32(p + kFrameSetQueueAt));
  return true;
}

// Checks nothing, so dwIndex must be below what FramesPresent returned for the same frame length.
// Index 2 with 128 gives byte 96 + 256 = 352; the product is formed in size_t so that it does not
// wrap at 32 bits on a 64-bit host.
const unsigned char *FrameAt(const CaptureRecord &record, uint32_t dwIndex,
                             uint32_t dwFrameLength) {
  return record.bytes.data() + kRecordFramesAt + static_cast<size_t>(dwIndex) * dwFrameLength;
}

}  // namespace orvtools
