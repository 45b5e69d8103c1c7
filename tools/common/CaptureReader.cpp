/*
 * Reads a capture front to back from a file, standard input or a caller's stream, and hands out
 * one entry per call. Open checks the file header and sets the version, by which NextEntry picks
 * the bare records of version 1 or the typed entries of version 2; both end in ReadRecord for a
 * record. Every byte goes through ReadExactly, which keeps m_qwOffset, the source of the offsets
 * in faults, and does the waiting of follow mode. Nothing seeks, so pipes work, and Open must
 * succeed before entries are read.
 */
#include "tools/common/CaptureReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "tools/common/RecordLayout.h"
#include "tools/common/ToolSupport.h"

namespace orvtools {

namespace {

// A length beyond this is taken for a damaged file rather than a record.
constexpr uint32_t kLongestPlausibleRecord = 16u << 20;
// The same for the header, log lines and statistics.
constexpr uint32_t kLongestPlausibleHeader = 1u << 16;
constexpr uint32_t kLongestPlausibleEntry = 1u << 20;

// The body of a log line entry at qwStart. REQUIRES: at least kLogLineFixedSize bytes.
void DecodeLogLine(uint64_t qwStart, const Bytes &body, CaptureLogLine *pLog) {
  const unsigned char *p = body.data();
  pLog->qwOffset = qwStart;
  pLog->dwTick = GetLe32(p);
  pLog->llSeconds = GetLe64(p + 4);
  pLog->dwNanoseconds = GetLe32(p + 12);
  pLog->iLevel = static_cast<int32_t>(GetLe32(p + 16));
  pLog->iStatus = static_cast<int32_t>(GetLe32(p + 20));
  pLog->iCode = static_cast<int32_t>(GetLe32(p + 24));
  // The text has no terminator, so its length is what the body leaves: 33 bytes give 5 characters,
  // 28 give an empty text.
  pLog->strText.assign(reinterpret_cast<const char *>(p + kLogLineFixedSize),
                       body.size() - kLogLineFixedSize);
}

// The body of a statistics entry at qwStart. REQUIRES: at least kStatisticsFixedSize bytes.
void DecodeStatistics(uint64_t qwStart, const Bytes &body, CaptureStatistics *pStats) {
  const unsigned char *p = body.data();
  pStats->qwOffset = qwStart;
  pStats->dwTick = GetLe32(p);
  pStats->llSeconds = GetLe64(p + 4);
  pStats->dwNanoseconds = GetLe32(p + 12);
  pStats->iSensorIndex = static_cast<int32_t>(GetLe32(p + 16));
  // A body of exactly 20 bytes leaves the structure empty, so users must check its size before
  // reading a field.
  pStats->structure.assign(p + kStatisticsFixedSize, p + body.size());
}

}  // namespace

// Only a file opened by path is closed here; standard input and a caller's stream stay open.
CaptureReader::~CaptureReader() {
  if (m_bOwnsFile) std::fclose(m_pFile);
}

// Asking for 0 bytes gives kWhole even at the end of the file, which the callers rely on for empty
// records and for the version-1 header.
CaptureReader::Read CaptureReader::ReadExactly(unsigned char *pbyTo, size_t cb, size_t *pcbRead) {
  *pcbRead = 0;
  for (;;) {
    const size_t cbRead = std::fread(pbyTo + *pcbRead, 1, cb - *pcbRead, m_pFile);
    *pcbRead += cbRead;
    // Counted for partial reads too, so that the truncation messages can tell how many bytes were
    // there.
    m_qwOffset += cbRead;
    if (*pcbRead == cb) return Read::kWhole;
    // Following, the writer may add the rest later: the stream picks up where it
    // stopped once its end-of-file mark is cleared.
    if (!m_fnWait || std::ferror(m_pFile)) break;
    std::clearerr(m_pFile);
    // When the wait gives up, what has arrived so far decides the result: nothing between entries,
    // a part inside one.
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
  // On Linux fopen can open a directory for reading and only the reads fail, so without this test
  // it would be reported as not being a capture file.
  if (fstat(fileno(m_pFile), &st) == 0 && S_ISDIR(st.st_mode)) {
    *pFault = Fault{0, 0, "is a directory", false};
    return false;
  }
  return ReadFileHeader(pFault);
}

// The stream is read from its current position, and offsets count from there.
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
    *pFault = Fault{
        0, 8,
        Printf("capture format version %" PRIu32 " is not supported (this reader knows 1 and 2)",
               dwVersion)};
    return false;
  }
  // The lower bound also keeps the subtraction in the Skip call below from wrapping: a version-2
  // size of 24 leaves 24 - 16 - 8 = 0 bytes to skip, one of 32 leaves 8.
  const uint32_t dwLeast = dwVersion == kCaptureVersion1 ? kCaptureHeaderSize1 : kCaptureHeaderSize;
  if (dwHeaderSize < dwLeast || dwHeaderSize > kLongestPlausibleHeader) {
    *pFault = Fault{0, 12,
                    Printf("capture header size %" PRIu32 " is not within %" PRIu32 " and %" PRIu32
                           " for format version %" PRIu32,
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
  // Version 1 has no address or port, so nothing is read here and the members keep their defaults.
  const size_t cbKnown = dwVersion == kCaptureVersion ? sizeof known : 0;
  if (ReadExactly(known, cbKnown, &cbRead) != Read::kWhole ||
      !Skip(dwHeaderSize - kCaptureHeaderSize1 - cbKnown)) {
    *pFault = Fault{0, m_qwOffset, "file ends inside the capture header"};
    return false;
  }
  // Set only once the whole header has been read, since NextEntry chooses the format by it.
  m_dwVersion = dwVersion;
  if (dwVersion == kCaptureVersion) {
    m_dwVehicleAddress = GetLe32(known);
    m_wPort = GetLe16(known + 4);
  }
  return true;
}

// False for pipes and terminals, whose st_size says nothing about how much is to come; the header
// is then checked only by reading it.
bool CaptureReader::FileSize(uint64_t *pqwSize) const {
  struct stat st {};
  if (fstat(fileno(m_pFile), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *pqwSize = static_cast<uint64_t>(st.st_size);
  return true;
}

// Reads instead of seeking, so that it works on pipes, waits in follow mode and notices a file
// that ends too early.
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

// Log lines and statistics are decoded and dropped on the way, so a damaged one still stops the
// reading with a fault.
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
  // After the end entry the file is not read again, so follow mode does not wait for more and
  // bytes after that entry are ignored.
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
  // Version 1 has no end marker, so a file that stops exactly between two records has simply
  // ended. In version 2 the entry header has already promised a record, and the same stop is a
  // fault.
  if (read == Read::kNothing && cbExpected == UINT32_MAX) return Result::kEnd;
  if (read != Read::kWhole) {
    *pFault = Fault{m_qwRecords + 1, qwHeader,
                    Printf("truncated: the file ends %zu bytes into the record header", cbRead)};
    return Result::kFault;
  }
  // Counted before the length is checked, so that a fault further down names this record. The
  // truncated header above is not counted yet, hence the + 1 there.
  pRecord->qwNumber = ++m_qwRecords;
  pRecord->qwOffset = qwHeader;
  pRecord->dwReserved = GetLe32(header);
  pRecord->dwTick = GetLe32(header + 4);
  pRecord->iSensorIndex = static_cast<int32_t>(GetLe32(header + 8));
  pRecord->dwLength = GetLe32(header + 12);
  // Checked before the bytes are read, because in version 1 this length alone says where the next
  // record starts.
  if (pRecord->dwLength > kLongestPlausibleRecord) {
    *pFault = Fault{pRecord->qwNumber, qwHeader + 12,
                    Printf("record length %" PRIu32 " is implausible", pRecord->dwLength)};
    return Result::kFault;
  }
  // The length is stored twice in version 2: an entry body of 3316 bytes must hold a record of
  // 3316 - 16 = 3300.
  if (cbExpected != UINT32_MAX && pRecord->dwLength != cbExpected) {
    *pFault =
        Fault{pRecord->qwNumber, qwHeader + 12,
              Printf("record length %" PRIu32 " differs from the %" PRIu32 " bytes its entry holds",
                     pRecord->dwLength, cbExpected)};
    return Result::kFault;
  }
  // Bytes past the longest record the format allows are read and dropped: such a
  // record is malformed by its first 96 bytes already (its frame count exceeds
  // every queue's), so nothing after them is ever looked at.
  const size_t cbKept =
      pRecord->dwLength < kLargestRecordSize ? pRecord->dwLength : kLargestRecordSize;
  pRecord->bytes.resize(cbKept);
  // Kept and dropped bytes both count as present. A record of 5000 bytes keeps 3300 and drops
  // 1700; if the file holds only 4000 of them, the message says 4000 of 5000.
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
    // A file that stops between entries also gives kEnd, but m_bEnded stays false, which is how a
    // caller tells a capture that was cut off from one the host closed.
    if (read == Read::kNothing) return Result::kEnd;
    if (read == Read::kPart) {
      *pFault = Fault{0, qwStart,
                      Printf("truncated: the file ends %zu bytes into an entry header", cbRead)};
      return Result::kFault;
    }
    const uint32_t dwType = GetLe32(header);
    const uint32_t cbBody = GetLe32(header + 4);
    // The body length of an end entry is not looked at, since nothing is read after it.
    if (dwType == kEntryEnd) {
      m_bEnded = true;
      m_qwEndOffset = qwStart;
      return Result::kEnd;
    }
    if (dwType == kEntryRecord || dwType == kEntryLogLine || dwType == kEntryStatistics)
      return ReadBody(qwStart, dwType, cbBody, pEntry, pFault);
    // An entry of a later writer: its length says how far to skip.
    unsigned char chunk[4096];
    // The loop keeps its own count for the message. With a body of 10000 bytes of which 5000 are
    // there, the second step gets 904, cbLeft is still 5904, and 10000 - 5904 + 904 gives 5000.
    for (uint32_t cbLeft = cbBody; cbLeft > 0;) {
      const size_t cbStep = cbLeft < sizeof chunk ? cbLeft : sizeof chunk;
      if (ReadExactly(chunk, cbStep, &cbRead) != Read::kWhole) {
        *pFault = Fault{
            0, qwStart,
            Printf("truncated: entry of type %" PRIu32 " has %" PRIu32 " of its %" PRIu32 " bytes",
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
    // Keeps the subtraction below from wrapping. The result is at most UINT32_MAX - 16, so it
    // cannot be mistaken for the UINT32_MAX that marks version 1.
    if (cbBody < kRecordHeaderSize) {
      *pFault = Fault{
          m_qwRecords + 1, qwStart + 4,
          Printf("record entry of %" PRIu32 " bytes is shorter than a record header", cbBody)};
      return Result::kFault;
    }
    return ReadRecord(cbBody - static_cast<uint32_t>(kRecordHeaderSize), &pEntry->record, pFault);
  }
  const bool bLog = dwType == kEntryLogLine;
  const size_t cbFixed = bLog ? kLogLineFixedSize : kStatisticsFixedSize;
  const char *pszWhat = bLog ? "log line" : "statistics";
  // The lower bound is what DecodeLogLine and DecodeStatistics require; they read the fixed fields
  // without checking.
  if (cbBody < cbFixed || cbBody > kLongestPlausibleEntry) {
    *pFault = Fault{0, qwStart + 4,
                    Printf("%s entry of %" PRIu32 " bytes is not within %zu and %" PRIu32, pszWhat,
                           cbBody, cbFixed, kLongestPlausibleEntry)};
    return Result::kFault;
  }
  Bytes body;
  // In pieces, so that a length the file does not hold takes no memory for it.
  constexpr size_t kPiece = 64 * 1024;
  // A body of 150000 bytes is read as 65536, 65536 and 18928. The buffer grows only after the
  // piece before it has arrived whole.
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
  if (bLog) {
    DecodeLogLine(qwStart, body, &pEntry->log);
  } else {
    DecodeStatistics(qwStart, body, &pEntry->statistics);
  }
  // kRecord here means an entry was read; pEntry->dwType says which member was filled, and the
  // others keep what an earlier call left in them.
  return Result::kRecord;
}

}  // namespace orvtools
