// Fuzz target: the capture reader of orvane-records (CaptureReader, CheckRecord,
// the fields and frames the JSON view prints, UtcTime).
//
// Each input is read twice: as a file whose size is known (a memory file) and as a
// stream whose size is not (as standard input is). Both readings must agree entry
// by entry. Besides the sanitizers and the run's memory limit, which catch any
// allocation that follows a damaged length: a record keeps at most the longest
// record the format allows; every time prints as a calendar date exactly when
// gmtime gives it a year from 1 to 9999, and then as gmtime's date.

#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tools/common/CaptureReader.h"
#include "tools/common/RecordLayout.h"
#include "tools/records/UtcTime.h"

namespace {

using orvtools::CaptureEntry;
using orvtools::CaptureReader;
using orvtools::Fault;

[[noreturn]] void Fail(const char *pszWhat, const std::string &strDetail = std::string()) {
  std::fprintf(stderr, "fuzz_capture: %s %s\n", pszWhat, strDetail.c_str());
  std::abort();
}

void CheckTime(int64_t llSeconds, uint32_t dwNanoseconds) {
  const std::string strTime = orvtools::UtcTime(llSeconds, dwNanoseconds % 1000000000u, 3);
  const bool bOutOfRange = strTime.size() > 14 && strTime.compare(strTime.size() - 14, 14,
                                                                   "(out of range)") == 0;
  const auto t = static_cast<time_t>(llSeconds);
  tm parts{};
  const bool bCalendar = gmtime_r(&t, &parts) != nullptr && parts.tm_year >= 1 - 1900 &&
                         parts.tm_year <= 9999 - 1900;
  if (bCalendar == bOutOfRange) Fail("time out of range or not:", strTime);
  if (!bCalendar) return;
  char szExpected[64];
  std::snprintf(szExpected, sizeof szExpected, "%04d-%02d-%02dT%02d:%02d:%02d.", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  if (strTime.compare(0, std::string(szExpected).size(), szExpected) != 0)
    Fail("time differs from gmtime:", strTime + " " + szExpected);
}

// What one reading gives: a line per entry and the fault that ended it.
std::string ReadAll(FILE *pFile) {
  std::string strLog;
  CaptureReader reader;
  Fault fault;
  if (!reader.Open(pFile, &fault)) return "refused " + orvtools::Describe(fault);
  CaptureEntry entry;
  // An entry takes 8 bytes of the file or more, so the reading ends.
  for (;;) {
    const CaptureReader::Result result = reader.NextEntry(&entry, &fault);
    if (result == CaptureReader::Result::kEnd) return strLog + "end";
    if (result == CaptureReader::Result::kFault) return strLog + "fault";
    if (entry.dwType != orvtools::kEntryRecord) {
      strLog += "entry " + std::to_string(entry.dwType) + "\n";
      continue;
    }
    const orvtools::CaptureRecord &record = entry.record;
    const size_t cbKept = record.dwLength < orvtools::kLargestRecordSize ? record.dwLength
                                                                     : orvtools::kLargestRecordSize;
    if (record.bytes.size() != cbKept) Fail("record keeps", std::to_string(record.bytes.size()));
    const auto recordFault = orvtools::CheckRecord(record);
    strLog += "record " + std::to_string(record.dwLength) + " " +
              (recordFault ? orvtools::Describe(*recordFault) : std::string("well-formed")) + "\n";
    orvtools::RecordView view{};
    if (!orvtools::ViewRecord(record, &view)) continue;
    CheckTime(view.llSeconds, view.dwNanoseconds);
    // Every word of every frame the JSON view prints, read as it reads them.
    uint32_t dwSum = 0;
    for (uint32_t i = 0; i < orvtools::FramesPresent(record, view); ++i) {
      const unsigned char *pFrame = orvtools::FrameAt(record, i, view.dwFrameLength);
      dwSum += orvtools::GetLe32(pFrame + orvtools::kFrameTypeAt) +
               orvtools::GetLe32(pFrame + orvtools::kFrameSeqAt) +
               orvtools::FrameChecksum(pFrame + orvtools::kFrameHeaderSize,
                                       view.dwFrameLength - orvtools::kFrameHeaderSize);
    }
    strLog += std::to_string(dwSum) + "\n";
  }
}

}  // namespace

// AddressSanitizer keeps freed blocks for a while to catch late uses; kept small,
// so that the run's memory limit measures what the reader holds, not what it freed.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t cbData) {
  if (cbData == 0) return 0;  // fmemopen refuses an empty buffer
  // A stream of unknown size.
  std::vector<uint8_t> copy(pbyData, pbyData + cbData);
  FILE *pStream = fmemopen(copy.data(), cbData, "rb");
  if (pStream == nullptr) Fail("fmemopen");
  const std::string strStream = ReadAll(pStream);
  std::fclose(pStream);

  // A file of known size.
  const int iFd = memfd_create("capture", MFD_CLOEXEC);
  if (iFd < 0) Fail("memfd_create");
  if (cbData > 0 && write(iFd, pbyData, cbData) != static_cast<ssize_t>(cbData)) Fail("write");
  lseek(iFd, 0, SEEK_SET);
  FILE *pFile = fdopen(iFd, "rb");
  if (pFile == nullptr) Fail("fdopen");
  const std::string strFile = ReadAll(pFile);
  std::fclose(pFile);

  // Knowing the size may only refuse a header sooner.
  if (strStream != strFile && strFile.find("exceeds the file's") == std::string::npos)
    Fail("the two readings differ:", strStream + "\n--\n" + strFile);
  return 0;
}
