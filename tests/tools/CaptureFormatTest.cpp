// The capture format: orvane-host writes version 2 (records, its log lines, an
// end), orvane-records reads it and version 1 alike and skips entries it does
// not know.
#include <ctime>
#include <regex>

#include "tests/tools/CaptureFiles.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/common/CaptureEntry.h"
#include "tools/common/CaptureFormat.h"
#include "tools/common/CaptureReader.h"

namespace toolstest {
namespace {

constexpr uint32_t kCycles = 4;  // of the default mix: 120 frames, 8 records

std::string WithoutLine(std::string strText, const std::string &strStart) {
  const size_t i = strText.find(strStart);
  if (i == std::string::npos) return strText;
  return strText.erase(i, strText.find('\n', i) + 1 - i);
}

// The summary's lines of the records: version 1 holds no log lines or statistics.
std::string RecordsSummary(const std::string &strSummary) {
  std::string strOut;
  for (const std::string &strLine : Lines(strSummary)) {
    if (strLine.rfind("health changes: ", 0) != 0 && strLine.rfind("link ", 0) != 0)
      strOut += strLine + "\n";
  }
  return strOut;
}

// The JSON lines of the records alone.
std::string RecordLines(const std::string &strJson) {
  std::string strOut;
  for (const std::string &strLine : Lines(strJson)) {
    if (strLine.rfind("{\"type\":\"record\",", 0) == 0) strOut += strLine + "\n";
  }
  return strOut;
}

class CaptureFormatTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    m_llStarted = std::time(nullptr);
    m_strCapture = LiveRun(kCycles, Path("live.orvcap"));
    m_contents = ReadContents(m_strCapture);
  }

  // The reader's output for a file, with the file's name taken out.
  std::string Output(const std::vector<std::string> &args, const std::string &strPath) const {
    std::vector<std::string> all = args;
    all.push_back(strPath);
    const Finished run = Run(ORVANE_RECORDS_PATH, all);
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    return Replace(run.strOut, strPath, "FILE");
  }

  static std::string Replace(std::string strText, const std::string &strFrom,
                             const std::string &strTo) {
    for (size_t i = 0; (i = strText.find(strFrom, i)) != std::string::npos; i += strTo.size())
      strText.replace(i, strFrom.size(), strTo);
    return strText;
  }

  int64_t m_llStarted = 0;
  std::string m_strCapture;
  CaptureContents m_contents;
};

TEST_F(CaptureFormatTest, HostWritesItsLogLinesBesideTheRecordsAndAnEnd) {
  ASSERT_EQ(m_contents.dwVersion, 2u);
  EXPECT_EQ(m_contents.dwAddress, 0x7F000001u);
  EXPECT_EQ(m_contents.wPort, m_wPort);
  EXPECT_TRUE(m_contents.bEnded);
  EXPECT_TRUE(m_contents.bWhole);
  ASSERT_EQ(m_contents.records.size(), 2 * kCycles);
  ASSERT_GE(m_contents.logLines.size(), 2u);
  const LogEntry &first = m_contents.logLines.front();
  const LogEntry &last = m_contents.logLines.back();
  EXPECT_EQ(first.strText, "[OrvaneVC] Startup (Index: 1, AutoStart: 0)");
  EXPECT_EQ(last.strText, "[OrvaneVC] Shutdown (Index: 1).");
  for (const LogEntry *pLine : {&first, &last}) {
    EXPECT_EQ(pLine->iLevel, 1);
    EXPECT_EQ(pLine->iStatus, -1);
    EXPECT_EQ(pLine->iCode, -1);
    EXPECT_GE(pLine->llSeconds, m_llStarted - 1);
    EXPECT_LE(pLine->llSeconds, std::time(nullptr) + 1);
    EXPECT_LT(pLine->dwNanoseconds, 1000000000u);
  }
  // Lines and records share the tick's clock: the start comes before every
  // record, the shutdown after.
  for (const Record &r : m_contents.records) {
    EXPECT_LE(static_cast<int32_t>(first.dwTick - r.dwTick), 0);
    EXPECT_GE(static_cast<int32_t>(last.dwTick - r.dwTick), 0);
  }
}

TEST_F(CaptureFormatTest, Version1CaptureReadsAsVersion2Does) {
  const std::string strOld = Path("old.orvcap");
  WriteFile(strOld, AsVersion1(m_contents));
  const std::string strSummary = Output({}, strOld);
  EXPECT_NE(strSummary.find("FILE: capture format 1, 8 records"), std::string::npos)
      << strSummary;
  EXPECT_NE(strSummary.find("\nhealth changes: not recorded (format 1 holds no log lines)\n"
                            "link statistics: not recorded (format 1 holds none)\n"),
            std::string::npos)
      << strSummary;
  EXPECT_EQ(RecordsSummary(WithoutLine(strSummary, "FILE: capture format")),
            RecordsSummary(WithoutLine(Output({}, m_strCapture), "FILE: capture format")));
  EXPECT_EQ(Output({"--check"}, strOld), Output({"--check"}, m_strCapture));
  // The offsets differ by the entry headers; everything else is the same.
  const std::regex offset(R"("offset":\d+,)");
  const std::string strOldJson = Output({"--json"}, strOld);
  EXPECT_EQ(RecordLines(strOldJson), strOldJson);  // nothing but records
  EXPECT_EQ(std::regex_replace(strOldJson, offset, ""),
            std::regex_replace(RecordLines(Output({"--json"}, m_strCapture)), offset, ""));
  // The timeline's rows of records alike; version 2 adds the log lines and the
  // link's figures, so the rows are compared up to the frames missing.
  auto rowsOnly = [&](const std::string &strCsv) {
    std::string strRows;
    for (const std::string &strLine : Lines(strCsv)) {
      size_t cbEnd = 0;
      for (int i = 0; i < 6; ++i) cbEnd = strLine.find(',', cbEnd) + 1;
      const std::string strRow = strLine.substr(0, cbEnd);
      if (strRow.find(",0,0,0,0,0,") == std::string::npos) strRows += strRow + "\n";
    }
    return strRows;
  };
  const std::string strOldRows = rowsOnly(Output({"--timeline", "--csv"}, strOld));
  EXPECT_GE(std::count(strOldRows.begin(), strOldRows.end(), '\n'), 2) << strOldRows;
  EXPECT_EQ(strOldRows, rowsOnly(Output({"--timeline", "--csv"}, m_strCapture)));
}

TEST_F(CaptureFormatTest, EntryOfAnUnknownTypeIsSkipped) {
  std::string strFile = ReadFile(m_strCapture);
  const size_t cbAfterFirst = m_contents.records[0].cbOffset + 16 + m_contents.records[0].bytes.size();
  strFile.insert(cbAfterFirst, Le32(77) + Le32(5) + "later");
  const std::string strLater = Path("later.orvcap");
  WriteFile(strLater, strFile);
  EXPECT_EQ(Output({"--check"}, strLater), Output({"--check"}, m_strCapture));
  EXPECT_EQ(WithoutLine(Output({}, strLater), "FILE: capture format"),
            WithoutLine(Output({}, m_strCapture), "FILE: capture format"));
}

TEST_F(CaptureFormatTest, EntryCutShortIsAFault) {
  const std::string strFile = ReadFile(m_strCapture);
  // Inside the last log line's entry: its header is there, its text is not.
  const std::string strCut = Path("cut.orvcap");
  WriteFile(strCut, strFile.substr(0, strFile.size() - 8 - 10));
  const Finished check = Run(ORVANE_RECORDS_PATH, {"--check", strCut});
  EXPECT_EQ(check.iStatus, 1);
  EXPECT_NE(check.strErr.find("truncated: log line entry has"), std::string::npos) << check.strErr;
}

// Where each entry of a version-2 file ends, in order; the last is the end entry's.
std::vector<size_t> EntryEnds(const std::string &strFile) {
  std::vector<size_t> ends;
  const auto *p = reinterpret_cast<const unsigned char *>(strFile.data());
  for (size_t cbAt = testframes::GetLe32(p + 12); cbAt + 8 <= strFile.size();) {
    cbAt += 8 + testframes::GetLe32(p + cbAt + 4);
    ends.push_back(cbAt);
  }
  return ends;
}

constexpr const char *kUnclosed =
    "not closed by its host (no end entry): records may be missing at its end";

// A file cut where an entry ends is well-formed to the last byte, yet the records
// that came after the cut are gone: only the end entry tells a whole capture.
TEST_F(CaptureFormatTest, CaptureWithoutItsEndIsNotClosed) {
  const std::string strFile = ReadFile(m_strCapture);
  const std::vector<size_t> ends = EntryEnds(strFile);
  ASSERT_EQ(ends.back(), strFile.size());
  ASSERT_GE(ends.size(), m_contents.records.size() + 1);
  std::vector<size_t> cuts = {testframes::GetLe32(
      reinterpret_cast<const unsigned char *>(strFile.data()) + 12)};  // the header alone
  cuts.insert(cuts.end(), ends.begin(), ends.end() - 1);
  for (const size_t cb : cuts) {
    SCOPED_TRACE("cut at byte " + std::to_string(cb));
    const std::string strCut = Path("cut.orvcap");
    WriteFile(strCut, strFile.substr(0, cb));
    const size_t cRecords = ParseCapture(strFile.substr(0, cb)).records.size();
    const Finished check = Run(ORVANE_RECORDS_PATH, {"--check", strCut});
    EXPECT_EQ(check.iStatus, 1);
    EXPECT_NE(check.strOut.find(": " + std::to_string(cRecords) + " records, all well-formed\n"),
              std::string::npos)
        << check.strOut;
    EXPECT_NE(check.strErr.find("orvane-records: " + strCut + ": " + kUnclosed + "\n"),
              std::string::npos)
        << check.strErr;
    const Finished summary = Run(ORVANE_RECORDS_PATH, {strCut});
    EXPECT_EQ(summary.iStatus, 0) << summary.strErr;
    EXPECT_NE(summary.strOut.find(std::string(kUnclosed) + "\n"), std::string::npos)
        << summary.strOut;
  }
  // The whole file, and the same records as version 1, which has no end entry.
  const std::string strOld = Path("old.orvcap");
  WriteFile(strOld, AsVersion1(m_contents));
  for (const std::string &strPath : {m_strCapture, strOld}) {
    EXPECT_EQ(Output({"--check"}, strPath).find(kUnclosed), std::string::npos);
    EXPECT_EQ(Output({}, strPath).find(kUnclosed), std::string::npos);
  }
}

// A host killed outright writes no end entry: its capture holds what the writer
// got out, and --check says that records may be missing.
TEST_F(ToolsTest, CaptureOfAKilledHostIsNotClosed) {
  const std::string strCapture = Path("killed.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "60"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  StopHostAfter(*pHost, strCapture, 2 * (3316 + 756), SIGKILL);
  const CaptureContents contents = ReadContents(strCapture);
  ASSERT_FALSE(contents.bEnded);
  const Finished check = Run(ORVANE_RECORDS_PATH, {"--check", strCapture});
  EXPECT_EQ(check.iStatus, 1);
  EXPECT_NE(check.strOut.find(": " + std::to_string(contents.records.size()) +
                              " records, all well-formed\n"),
            std::string::npos)
      << check.strOut;
  EXPECT_NE(check.strErr.find(std::string(": ") + kUnclosed + "\n"), std::string::npos)
      << check.strErr;
  const Finished summary = Run(ORVANE_RECORDS_PATH, {strCapture});
  EXPECT_EQ(summary.iStatus, 0) << summary.strErr;
  EXPECT_NE(summary.strOut.find(std::string(kUnclosed) + "\n"), std::string::npos)
      << summary.strOut;
}

// Each field of a log line in its own place, from the host's writing of the entry
// to the reader: a health line, and a line whose three numbers all differ.
TEST_F(ToolsTest, LogLineKeepsItsLevelStatusAndCodeThroughTheCapture) {
  const orvtools::CaptureLogLine lines[] = {
      {0, 0x89ABCDEFu, 1700000000, 250000000, 2, 0, 2, "1, Sensor not responding."},
      {0, 7, -1, 999999999, 0, 1, -5, "a line of three numbers apart"},
  };
  orvtools::Bytes file = orvtools::CaptureFileHeader();
  for (const orvtools::CaptureLogLine &line : lines) {
    const orvtools::Bytes entry =
        orvtools::LogLineEntry(line.dwTick, line.llSeconds, line.dwNanoseconds, line.iLevel,
                               line.iStatus, line.iCode, line.strText);
    file.insert(file.end(), entry.begin(), entry.end());
  }
  const orvtools::Bytes end = orvtools::EndEntry();
  file.insert(file.end(), end.begin(), end.end());
  const std::string strPath = Path("lines.orvcap");
  WriteFile(strPath, std::string(file.begin(), file.end()));

  orvtools::CaptureReader reader;
  orvtools::Fault fault;
  ASSERT_TRUE(reader.Open(strPath, &fault)) << fault.strWhat;
  for (const orvtools::CaptureLogLine &line : lines) {
    SCOPED_TRACE(line.strText);
    orvtools::CaptureEntry entry;
    ASSERT_EQ(reader.NextEntry(&entry, &fault), orvtools::CaptureReader::Result::kRecord)
        << fault.strWhat;
    ASSERT_EQ(entry.dwType, orvtools::kEntryLogLine);
    EXPECT_EQ(entry.log.dwTick, line.dwTick);
    EXPECT_EQ(entry.log.llSeconds, line.llSeconds);
    EXPECT_EQ(entry.log.dwNanoseconds, line.dwNanoseconds);
    EXPECT_EQ(entry.log.iLevel, line.iLevel);
    EXPECT_EQ(entry.log.iStatus, line.iStatus);
    EXPECT_EQ(entry.log.iCode, line.iCode);
    EXPECT_EQ(entry.log.strText, line.strText);
  }
  orvtools::CaptureEntry entry;
  EXPECT_EQ(reader.NextEntry(&entry, &fault), orvtools::CaptureReader::Result::kEnd);
}

}  // namespace
}  // namespace toolstest
