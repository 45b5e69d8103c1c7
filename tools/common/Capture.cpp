#include "tools/common/Capture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "OrvaneFrame.h"
#include "tools/common/ToolSupport.h"

namespace orvtools {

namespace {

// A length beyond this is taken for a damaged file rather than a record.
constexpr uint32_t kLongestPlausibleRecord = 16u << 20;
// The same for the header, log lines and statistics.
constexpr uint32_t kLongestPlausibleHeader = 1u << 16;
constexpr uint32_t kLongestPlausibleEntry = 1u << 20;

// Checks one record field by field, in the order of the bytes, so that the first
// fault reported is the one with the lowest offset.
class RecordChecker {
 public:
  explicit RecordChecker(const CaptureRecord &record) : m_record(record) {}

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
    return Expect32(n - 4, 0, "trailer");
  }

 private:
  const unsigned char *At(size_t cbOffset) const { return m_record.bytes.data() + cbOffset; }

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
    const int64_t llSeconds = GetLe64(At(kRecordTimeAt));
    if (llSeconds < 0 || llSeconds >= kEndOfYear9999) {
      return RecordFault(kRecordTimeAt, Printf("time %" PRId64
                                               " s since 1970 is outside the years 1970 to 9999",
                                               llSeconds));
    }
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
    const auto dwFrames =
        static_cast<uint32_t>((m_record.dwLength - kRecordOverhead) / kFrameLength);
    if (auto f = Expect32(kFrameSetCountAt, dwFrames, "frame count")) return f;
    if (auto f = Expect32(kFrameSetLengthAt, kFrameLength, "frame length")) return f;
    const uint32_t dwQueue = GetLe32(At(kFrameSetQueueAt));
    if (dwQueue > 1) {
      return RecordFault(kFrameSetQueueAt,
                         Printf("queue number %" PRIu32 " is neither 0 nor 1", dwQueue));
    }
    if (dwFrames > kQueueFrames[dwQueue]) {
      return RecordFault(kFrameSetCountAt, Printf("%" PRIu32 " frames exceed the %" PRIu32
                                                  " of a queue-%" PRIu32 " record",
                                                  dwFrames, kQueueFrames[dwQueue], dwQueue));
    }
    return ExpectZeros(80, kRecordFramesAt);
  }

  std::optional<Fault> CheckFrames() const {
    const uint32_t dwFrames = GetLe32(At(kFrameSetCountAt));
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

uint32_t GetLe32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int64_t GetLe64(const unsigned char *p) {
  return static_cast<int64_t>(static_cast<uint64_t>(GetLe32(p)) |
                              static_cast<uint64_t>(GetLe32(p + 4)) << 32);
}

void PutLe32(unsigned char *p, uint32_t dwValue) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(dwValue >> (8 * i));
}

void PutLe64(unsigned char *p, uint64_t qwValue) {
  PutLe32(p, static_cast<uint32_t>(qwValue));
  PutLe32(p + 4, static_cast<uint32_t>(qwValue >> 32));
}

uint32_t FrameChecksum(const unsigned char *pbyPayload, size_t cbPayload) {
  return OrvaneFrameChecksum(pbyPayload, cbPayload);
}

Bytes MakeFrame(uint32_t dwType, uint32_t dwSeq, size_t cbLength) {
  Bytes frame(cbLength, 0);
  PutLe32(&frame[kFrameTypeAt], dwType);
  PutLe32(&frame[kFrameSeqAt], dwSeq);
  // A pattern that changes with seq, so that a frame stored in the wrong place
  // differs from the one expected there in more than its first word.
  for (size_t i = kFrameSeqAt + 4; i < cbLength; ++i)
    frame[i] = static_cast<unsigned char>(dwSeq * 7 + i);
  PutLe32(&frame[kFrameChecksumAt],
          FrameChecksum(&frame[kFrameHeaderSize], cbLength - kFrameHeaderSize));
  return frame;
}

Bytes CaptureFileHeader(uint32_t dwVehicleAddress, uint16_t wPort) {
  Bytes header(kCaptureHeaderSize, 0);
  std::memcpy(header.data(), kCaptureMagic, sizeof kCaptureMagic);
  PutLe32(&header[8], kCaptureVersion);
  PutLe32(&header[12], kCaptureHeaderSize);
  PutLe32(&header[16], dwVehicleAddress);
  header[20] = static_cast<unsigned char>(wPort);
  header[21] = static_cast<unsigned char>(wPort >> 8);
  return header;
}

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

Bytes RecordEntry(uint32_t dwReserved, uint32_t dwTick, int32_t iSensorIndex,
                  const unsigned char *pbyRecord, uint32_t dwLength) {
  Bytes entry;
  AppendRecordEntry(&entry, dwReserved, dwTick, iSensorIndex, pbyRecord, dwLength);
  return entry;
}

void AppendRecordEntry(Bytes *pTo, uint32_t dwReserved, uint32_t dwTick, int32_t iSensorIndex,
                       const unsigned char *pbyRecord, uint32_t dwLength) {
  unsigned char head[kEntryHeaderSize + kRecordHeaderSize];
  PutLe32(head, kEntryRecord);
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
  if (cbStructure > 0) std::memcpy(p + kStatisticsFixedSize, pbyStructure, cbStructure);
  return entry;
}

Bytes EndEntry() { return EntryStart(kEntryEnd, 0); }

CaptureReader::~CaptureReader() {
  if (m_bOwnsFile) std::fclose(m_pFile);
}

CaptureReader::Read CaptureReader::ReadExactly(unsigned char *pbyTo, size_t cb, size_t *pcbRead) {
  *pcbRead = 0;
  for (;;) {
    const size_t cbRead = std::fread(pbyTo + *pcbRead, 1, cb - *pcbRead, m_pFile);
    *pcbRead += cbRead;
    m_qwOffset += cbRead;
    if (*pcbRead == cb) return Read::kWhole;
    // Following, the writer may add the rest later: the stream picks up where it
    // stopped once its end-of-file mark is cleared.
    if (!m_fnWait || std::ferror(m_pFile)) break;
    std::clearerr(m_pFile);
    if (!m_fnWait()) break;
  }
  return *pcbRead == 0 ? Read::kNothing : Read::kPart;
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
  struct stat st {};
  if (fstat(fileno(m_pFile), &st) == 0 && S_ISDIR(st.st_mode)) {
    *pFault = Fault{0, 0, "is a directory", false};
    return false;
  }
  return ReadFileHeader(pFault);
}

bool CaptureReader::Open(FILE *pFile, Fault *pFault) {
  m_pFile = pFile;
  return ReadFileHeader(pFault);
}

bool CaptureReader::ReadFileHeader(Fault *pFault) {
  unsigned char header[kCaptureHeaderSize1];
  size_t cbRead = 0;
  if (ReadExactly(header, sizeof header, &cbRead) != Read::kWhole ||
      std::memcmp(header, kCaptureMagic, sizeof kCaptureMagic) != 0) {
    *pFault = Fault{0, 0, "not a capture file (no \"ORVCAP01\" header)"};
    return false;
  }
  const uint32_t dwVersion = GetLe32(header + 8);
  const uint32_t dwHeaderSize = GetLe32(header + 12);
  if (dwVersion != kCaptureVersion1 && dwVersion != kCaptureVersion) {
    *pFault = Fault{0, 8,
                    Printf("capture format version %" PRIu32
                           " is not supported (this reader knows 1 and 2)",
                           dwVersion)};
    return false;
  }
  const uint32_t dwLeast = dwVersion == kCaptureVersion1 ? kCaptureHeaderSize1 : kCaptureHeaderSize;
  if (dwHeaderSize < dwLeast || dwHeaderSize > kLongestPlausibleHeader) {
    *pFault = Fault{0, 12,
                    Printf("capture header size %" PRIu32 " is not within %" PRIu32
                           " and %" PRIu32 " for format version %" PRIu32,
                           dwHeaderSize, dwLeast, kLongestPlausibleHeader, dwVersion)};
    return false;
  }
  uint64_t qwFileSize = 0;
  // Following, the file may still grow.
  if (!m_fnWait && FileSize(&qwFileSize) && dwHeaderSize > qwFileSize) {
    *pFault = Fault{0, 12,
                    Printf("capture header size %" PRIu32 " exceeds the file's %" PRIu64 " bytes",
                           dwHeaderSize, qwFileSize)};
    return false;
  }
  // A later writer may grow the header; what this reader does not know it skips,
  // without keeping it.
  unsigned char known[kCaptureHeaderSize - kCaptureHeaderSize1] = {};
  const size_t cbKnown = dwVersion == kCaptureVersion ? sizeof known : 0;
  if (ReadExactly(known, cbKnown, &cbRead) != Read::kWhole ||
      !Skip(dwHeaderSize - kCaptureHeaderSize1 - cbKnown)) {
    *pFault = Fault{0, m_qwOffset, "file ends inside the capture header"};
    return false;
  }
  m_dwVersion = dwVersion;
  if (dwVersion == kCaptureVersion) {
    m_dwVehicleAddress = GetLe32(known);
    m_wPort = GetLe16(known + 4);
  }
  return true;
}

bool CaptureReader::FileSize(uint64_t *pqwSize) const {
  struct stat st {};
  if (fstat(fileno(m_pFile), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *pqwSize = static_cast<uint64_t>(st.st_size);
  return true;
}

bool CaptureReader::Skip(uint64_t qwBytes) {
  unsigned char piece[4096];
  size_t cbRead = 0;
  while (qwBytes > 0) {
    const size_t cb = qwBytes < sizeof piece ? static_cast<size_t>(qwBytes) : sizeof piece;
    if (ReadExactly(piece, cb, &cbRead) != Read::kWhole) return false;
    qwBytes -= cb;
  }
  return true;
}

CaptureReader::Result CaptureReader::Next(CaptureRecord *pRecord, Fault *pFault) {
  CaptureEntry entry;
  for (;;) {
    const Result result = NextEntry(&entry, pFault);
    if (result != Result::kRecord) return result;
    if (entry.dwType == kEntryRecord) {
      *pRecord = std::move(entry.record);
      return result;
    }
  }
}

CaptureReader::Result CaptureReader::NextEntry(CaptureEntry *pEntry, Fault *pFault) {
  if (m_bEnded) return Result::kEnd;
  return m_dwVersion == kCaptureVersion1 ? NextVersion1(pEntry, pFault)
                                         : NextVersion2(pEntry, pFault);
}

CaptureReader::Result CaptureReader::NextVersion1(CaptureEntry *pEntry, Fault *pFault) {
  pEntry->dwType = kEntryRecord;
  return ReadRecord(UINT32_MAX, &pEntry->record, pFault);
}

// A record header and its bytes from the current offset; cbExpected is the
// length the entry gives them (UINT32_MAX in version 1, which has no entries).
CaptureReader::Result CaptureReader::ReadRecord(uint32_t cbExpected, CaptureRecord *pRecord,
                                                Fault *pFault) {
  const uint64_t qwHeader = m_qwOffset;
  unsigned char header[kRecordHeaderSize];
  size_t cbRead = 0;
  const Read read = ReadExactly(header, sizeof header, &cbRead);
  if (read == Read::kNothing && cbExpected == UINT32_MAX) return Result::kEnd;
  if (read != Read::kWhole) {
    *pFault = Fault{m_qwRecords + 1, qwHeader,
                    Printf("truncated: the file ends %zu bytes into the record header", cbRead)};
    return Result::kFault;
  }
  pRecord->qwNumber = ++m_qwRecords;
  pRecord->qwOffset = qwHeader;
  pRecord->dwReserved = GetLe32(header);
  pRecord->dwTick = GetLe32(header + 4);
  pRecord->iSensorIndex = static_cast<int32_t>(GetLe32(header + 8));
  pRecord->dwLength = GetLe32(header + 12);
  if (pRecord->dwLength > kLongestPlausibleRecord) {
    *pFault = Fault{pRecord->qwNumber, qwHeader + 12,
                    Printf("record length %" PRIu32 " is implausible", pRecord->dwLength)};
    return Result::kFault;
  }
  if (cbExpected != UINT32_MAX && pRecord->dwLength != cbExpected) {
    *pFault = Fault{pRecord->qwNumber, qwHeader + 12,
                    Printf("record length %" PRIu32 " differs from the %" PRIu32
                           " bytes its entry holds",
                           pRecord->dwLength, cbExpected)};
    return Result::kFault;
  }
  // Bytes past the longest record the format allows are read and dropped: such a
  // record is malformed by its first 96 bytes already (its frame count exceeds
  // every queue's), so nothing after them is ever looked at.
  const size_t cbKept = pRecord->dwLength < kLargestRecordSize ? pRecord->dwLength : kLargestRecordSize;
  pRecord->bytes.resize(cbKept);
  const uint64_t qwBefore = m_qwOffset;
  if (ReadExactly(pRecord->bytes.data(), cbKept, &cbRead) != Read::kWhole ||
      !Skip(pRecord->dwLength - cbKept)) {
    *pFault = Fault{pRecord->qwNumber, qwHeader,
                    Printf("truncated: %" PRIu64 " of its %" PRIu32 " bytes present",
                           m_qwOffset - qwBefore, pRecord->dwLength)};
    return Result::kFault;
  }
  return Result::kRecord;
}

CaptureReader::Result CaptureReader::NextVersion2(CaptureEntry *pEntry, Fault *pFault) {
  for (;;) {
    const uint64_t qwStart = m_qwOffset;
    unsigned char header[kEntryHeaderSize];
    size_t cbRead = 0;
    const Read read = ReadExactly(header, sizeof header, &cbRead);
    if (read == Read::kNothing) return Result::kEnd;
    if (read == Read::kPart) {
      *pFault = Fault{0, qwStart,
                      Printf("truncated: the file ends %zu bytes into an entry header", cbRead)};
      return Result::kFault;
    }
    const uint32_t dwType = GetLe32(header);
    const uint32_t cbBody = GetLe32(header + 4);
    if (dwType == kEntryEnd) {
      m_bEnded = true;
      return Result::kEnd;
    }
    if (dwType == kEntryRecord || dwType == kEntryLogLine || dwType == kEntryStatistics)
      return ReadBody(qwStart, dwType, cbBody, pEntry, pFault);
    // An entry of a later writer: its length says how far to skip.
    unsigned char chunk[4096];
    for (uint32_t cbLeft = cbBody; cbLeft > 0;) {
      const size_t cbStep = cbLeft < sizeof chunk ? cbLeft : sizeof chunk;
      if (ReadExactly(chunk, cbStep, &cbRead) != Read::kWhole) {
        *pFault = Fault{0, qwStart,
                        Printf("truncated: entry of type %" PRIu32 " has %" PRIu32
                               " of its %" PRIu32 " bytes",
                               dwType, cbBody - cbLeft + static_cast<uint32_t>(cbRead), cbBody)};
        return Result::kFault;
      }
      cbLeft -= static_cast<uint32_t>(cbStep);
    }
  }
}

CaptureReader::Result CaptureReader::ReadBody(uint64_t qwStart, uint32_t dwType, uint32_t cbBody,
                                              CaptureEntry *pEntry, Fault *pFault) {
  pEntry->dwType = dwType;
  if (dwType == kEntryRecord) {
    if (cbBody < kRecordHeaderSize) {
      *pFault = Fault{m_qwRecords + 1, qwStart + 4,
                      Printf("record entry of %" PRIu32 " bytes is shorter than a record header",
                             cbBody)};
      return Result::kFault;
    }
    return ReadRecord(cbBody - static_cast<uint32_t>(kRecordHeaderSize), &pEntry->record, pFault);
  }
  const bool bLog = dwType == kEntryLogLine;
  const size_t cbFixed = bLog ? kLogLineFixedSize : kStatisticsFixedSize;
  const char *pszWhat = bLog ? "log line" : "statistics";
  if (cbBody < cbFixed || cbBody > kLongestPlausibleEntry) {
    *pFault = Fault{0, qwStart + 4,
                    Printf("%s entry of %" PRIu32 " bytes is not within %zu and %" PRIu32,
                           pszWhat, cbBody, cbFixed, kLongestPlausibleEntry)};
    return Result::kFault;
  }
  Bytes body;
  // In pieces, so that a length the file does not hold takes no memory for it.
  constexpr size_t kPiece = 64 * 1024;
  while (body.size() < cbBody) {
    const size_t cbBefore = body.size();
    const size_t cbStep = std::min<size_t>(kPiece, cbBody - cbBefore);
    body.resize(cbBefore + cbStep);
    size_t cbRead = 0;
    if (ReadExactly(body.data() + cbBefore, cbStep, &cbRead) != Read::kWhole) {
      *pFault = Fault{0, qwStart,
                      Printf("truncated: %s entry has %zu of its %" PRIu32 " bytes", pszWhat,
                             cbBefore + cbRead, cbBody)};
      return Result::kFault;
    }
  }
  const unsigned char *p = body.data();
  if (bLog) {
    CaptureLogLine &log = pEntry->log;
    log.qwOffset = qwStart;
    log.dwTick = GetLe32(p);
    log.llSeconds = GetLe64(p + 4);
    log.dwNanoseconds = GetLe32(p + 12);
    log.iLevel = static_cast<int32_t>(GetLe32(p + 16));
    log.iStatus = static_cast<int32_t>(GetLe32(p + 20));
    log.iCode = static_cast<int32_t>(GetLe32(p + 24));
    log.strText.assign(reinterpret_cast<const char *>(p + kLogLineFixedSize),
                       cbBody - kLogLineFixedSize);
  } else {
    CaptureStatistics &stats = pEntry->statistics;
    stats.qwOffset = qwStart;
    stats.dwTick = GetLe32(p);
    stats.llSeconds = GetLe64(p + 4);
    stats.dwNanoseconds = GetLe32(p + 12);
    stats.iSensorIndex = static_cast<int32_t>(GetLe32(p + 16));
    stats.structure.assign(p + kStatisticsFixedSize, p + cbBody);
  }
  return Result::kRecord;
}

std::string Describe(const Fault &fault) {
  std::string strWhere =
      fault.qwRecord == 0 ? std::string() : Printf("record %" PRIu64 ", ", fault.qwRecord);
  if (!fault.bPlaced) return strWhere + fault.strWhat;
  return strWhere + Printf("byte %" PRIu64 ": ", fault.qwOffset) + fault.strWhat;
}

std::optional<Fault> CheckRecord(const CaptureRecord &record) {
  return RecordChecker(record).Run();
}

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

uint32_t FramesPresent(const CaptureRecord &record, const RecordView &view) {
  const uint32_t L = view.dwFrameLength;
  const size_t cbKept = record.bytes.size();
  if (L < kFrameSeqAt + 4 || cbKept < kRecordOverhead) return 0;
  const auto dwRoom = static_cast<uint32_t>((cbKept - kRecordOverhead) / L);
  return view.dwFrames < dwRoom ? view.dwFrames : dwRoom;
}

const unsigned char *FrameAt(const CaptureRecord &record, uint32_t dwIndex,
                             uint32_t dwFrameLength) {
  return record.bytes.data() + kRecordFramesAt + static_cast<size_t>(dwIndex) * dwFrameLength;
}

}  // namespace orvtools
