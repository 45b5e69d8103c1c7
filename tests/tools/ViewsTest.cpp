// The views of orvane-records over captures the tools make here: the timeline as
// text and CSV, the picture, the filters of every mode, and a file followed
// while the host still writes it.
#include <cmath>
#include <regex>
#include <set>

#include "tests/tools/CaptureFiles.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/common/CaptureEntry.h"
#include "tools/common/CaptureFormat.h"
#include "tools/common/CaptureReader.h"

namespace toolstest {
namespace {

constexpr double kInterval = 0.25;  // the timeline's rows in these tests, in seconds
const std::string kIntervalArg = "--timeline=0.25";

// One CSV line; the last field may be quoted.
std::vector<std::string> CsvFields(const std::string &strLine) {
  std::vector<std::string> fields(1);
  bool bQuoted = false;
  for (size_t i = 0; i < strLine.size(); ++i) {
    const char c = strLine[i];
    if (bQuoted && c == '"' && i + 1 < strLine.size() && strLine[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      bQuoted = !bQuoted;
    } else if (c == ',' && !bQuoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

struct Row {
  std::string strTime;
  int64_t llStartMs;  // since 1970
  uint64_t records[2];
  uint64_t frames[2];
  uint64_t qwMissing;
  std::string strLog;
  bool bFigures;        // the link's statistics cover the row
  uint64_t qwRefused;   // all causes
  uint64_t qwForeign;
  bool bPartial;        // a follower stopped before the row was whole
};

int64_t ParseUtcMs(const std::string &strTime) {
  tm parts{};
  const char *pRest = strptime(strTime.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  EXPECT_NE(pRest, nullptr) << strTime;
  if (pRest == nullptr) return 0;
  int64_t llMs = static_cast<int64_t>(timegm(&parts)) * 1000;
  if (*pRest == '.') {
    int64_t llScale = 100;
    for (++pRest; *pRest >= '0' && *pRest <= '9'; ++pRest, llScale /= 10)
      llMs += (*pRest - '0') * llScale;
  }
  return llMs;
}

// bSoFar: the output of a reader still running, which may have no line yet.
std::vector<Row> ParseCsv(const std::string &strCsv, bool bSoFar = false) {
  std::vector<Row> rows;
  const std::vector<std::string> lines = Lines(strCsv);
  if (!bSoFar) {
    EXPECT_FALSE(lines.empty());
  }
  if (lines.empty()) return rows;
  EXPECT_EQ(lines[0],
            "time,records_q0,frames_q0,records_q1,frames_q1,missing,refused_empty,refused_short,"
            "refused_checksum,refused_type,refused_length,foreign,log,partial");
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = CsvFields(lines[i]);
    EXPECT_EQ(f.size(), 14u) << lines[i];
    if (f.size() != 14) continue;
    EXPECT_TRUE(f[13] == "0" || f[13] == "1") << lines[i];
    uint64_t qwRefused = 0;
    for (size_t c = 6; c <= 10 && !f[6].empty(); ++c) qwRefused += std::stoull(f[c]);
    rows.push_back({f[0], ParseUtcMs(f[0]), {std::stoull(f[1]), std::stoull(f[3])},
                    {std::stoull(f[2]), std::stoull(f[4])}, std::stoull(f[5]), f[12],
                    !f[6].empty(), qwRefused, f[11].empty() ? 0 : std::stoull(f[11]),
                    f[13] == "1"});
  }
  return rows;
}

// The rows of a timeline's CSV, each field by its column's name.
std::vector<std::map<std::string, std::string>> CsvRows(const std::string &strCsv) {
  std::vector<std::map<std::string, std::string>> rows;
  const std::vector<std::string> lines = Lines(strCsv);
  if (lines.empty()) return rows;
  const std::vector<std::string> names = CsvFields(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = CsvFields(lines[i]);
    EXPECT_EQ(f.size(), names.size()) << lines[i];
    std::map<std::string, std::string> row;
    for (size_t c = 0; c < names.size() && c < f.size(); ++c) row[names[c]] = f[c];
    rows.push_back(row);
  }
  return rows;
}

// Each numeric column's sum over the rows, by name.
std::map<std::string, uint64_t> ColumnSums(const std::string &strCsv) {
  std::map<std::string, uint64_t> sums;
  for (const auto &row : CsvRows(strCsv)) {
    for (const auto &[strName, strValue] : row) {
      if (strName != "time" && strName != "log" && !strValue.empty())
        sums[strName] += std::stoull(strValue);
    }
  }
  return sums;
}

// The first frame's time of a record, in ms since 1970.
int64_t RecordMs(const Record &r) {
  const int64_t llSeconds =
      static_cast<int64_t>(r.Word(20) | static_cast<uint64_t>(r.Word(24)) << 32);
  return llSeconds * 1000 + r.Word(28) / 1000000;
}

// Frames missing by sequence number, per frame type, as the test counts them.
uint64_t MissingFrames(const std::vector<Record> &records) {
  std::map<int, uint32_t> last;
  uint64_t qwMissing = 0;
  for (const Record &r : records) {
    for (uint32_t i = 0; i < r.Frames(); ++i) {
      const uint32_t dwSeq = testframes::GetLe32(r.Frame(i).data() + 32);
      const auto it = last.find(r.Queue());
      if (it != last.end() && dwSeq > it->second + 1) qwMissing += dwSeq - it->second - 1;
      last[r.Queue()] = dwSeq;
    }
  }
  return qwMissing;
}

class ViewsTest : public ToolsTest {
 protected:
  // The reader's standard output; a failure unless it exits 0.
  std::string Records(std::vector<std::string> args) const {
    const Finished run = Run(ORVANE_RECORDS_PATH, args);
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    return run.strOut;
  }

  // Traffic with a silence and a share of damaged frames, which the module
  // refuses, so that their sequence numbers go missing.
  void SilentRun(const std::string &strCapture) const {
    auto pHost = StartHost({"--out", strCapture});
    const Finished vehicle =
        Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--duration", "2.6",
                                  "--silence", "0.8:1.2", "--bad-checksum", "1%"});
    ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
    std::this_thread::sleep_for(Ms(200));  // the last datagrams on their way
    pHost->Signal(SIGINT);
    const Finished host = pHost->Wait();
    ASSERT_EQ(host.iStatus, 0) << host.strErr;
  }
};

TEST_F(ViewsTest, TimelineShowsTheSilenceTheLossesAndTheLogLines) {
  const std::string strCapture = Path("silent.orvcap");
  SilentRun(strCapture);
  const CaptureContents contents = ReadContents(strCapture);
  ASSERT_GT(contents.records.size(), 20u);

  const std::vector<Row> rows = ParseCsv(Records({kIntervalArg, "--csv", strCapture}));
  ASSERT_GT(rows.size(), 8u);
  uint64_t records[2] = {0, 0}, frames[2] = {0, 0}, qwMissing = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(rows[i].llStartMs - rows[i - 1].llStartMs, 250) << rows[i].strTime;
    }
    for (int q = 0; q < 2; ++q) {
      records[q] += rows[i].records[q];
      frames[q] += rows[i].frames[q];
    }
    qwMissing += rows[i].qwMissing;
  }
  uint64_t expectedRecords[2] = {0, 0}, expectedFrames[2] = {0, 0};
  for (const Record &r : contents.records) {
    ++expectedRecords[r.Queue()];
    expectedFrames[r.Queue()] += r.Frames();
  }
  for (int q = 0; q < 2; ++q) {
    EXPECT_EQ(records[q], expectedRecords[q]) << "queue " << q;
    EXPECT_EQ(frames[q], expectedFrames[q]) << "queue " << q;
  }
  EXPECT_EQ(qwMissing, MissingFrames(contents.records));
  EXPECT_GT(qwMissing, 0u);

  // The silence: the widest pause between records, and the rows of no frames
  // inside it, from the row after the last record before it to the row of the
  // first record after it.
  size_t iAfter = 1;
  for (size_t i = 1; i < contents.records.size(); ++i) {
    if (RecordMs(contents.records[i]) - RecordMs(contents.records[i - 1]) >
        RecordMs(contents.records[iAfter]) - RecordMs(contents.records[iAfter - 1]))
      iAfter = i;
  }
  int64_t llBefore = 0;  // the latest record time before the silence
  for (size_t i = 0; i < iAfter; ++i) llBefore = std::max(llBefore, RecordMs(contents.records[i]));
  const int64_t llAfter = RecordMs(contents.records[iAfter]);
  ASSERT_GT(llAfter - llBefore, 1000) << "no silence in the capture";
  size_t cSilentRows = 0;
  for (const Row &row : rows) {
    const bool bInside = row.llStartMs > llBefore && row.llStartMs + 250 <= llAfter;
    const bool bSilent = row.frames[0] == 0 && row.frames[1] == 0;
    if (bInside) {
      EXPECT_TRUE(bSilent) << row.strTime << " lies in the silence";
      ++cSilentRows;
    }
    if (row.llStartMs <= llAfter && llAfter < row.llStartMs + 250) {
      EXPECT_FALSE(bSilent) << row.strTime << " holds the first record after the silence";
    }
    if (row.llStartMs <= llBefore && llBefore < row.llStartMs + 250) {
      EXPECT_FALSE(bSilent) << row.strTime << " holds the last record before the silence";
    }
  }
  EXPECT_GE(cSilentRows, 3u);

  // Each log line of the capture in the row of its time.
  ASSERT_GE(contents.logLines.size(), 2u);
  for (const LogEntry &line : contents.logLines) {
    const int64_t llMs = line.llSeconds * 1000 + line.dwNanoseconds / 1000000;
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row &row) {
      return row.llStartMs <= llMs && llMs < row.llStartMs + 250;
    });
    ASSERT_NE(it, rows.end()) << line.strText;
    EXPECT_NE(it->strLog.find(line.strText), std::string::npos) << it->strTime << ": " << it->strLog;
  }

  // The terminal's table holds the same rows, each log line under its row.
  const std::vector<std::string> text = Lines(Records({"--timeline", "0.25", strCapture}));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0].rfind("time (UTC)", 0), 0u) << text[0];
  size_t cRowLines = 0;
  for (const std::string &strLine : text) {
    if (strLine.rfind("    ", 0) == 0) continue;  // a log line
    if (&strLine == &text[0]) continue;
    std::istringstream in(strLine);
    std::string strTime;
    uint64_t qwRec0 = 0, qwFrames0 = 0, qwRec1 = 0, qwFrames1 = 0, qwMissingRow = 0;
    in >> strTime >> qwRec0 >> qwFrames0 >> qwRec1 >> qwFrames1 >> qwMissingRow;
    ASSERT_LT(cRowLines, rows.size());
    const Row &row = rows[cRowLines++];
    EXPECT_EQ(strTime, row.strTime);
    EXPECT_EQ(qwFrames0, row.frames[0]);
    EXPECT_EQ(qwFrames1, row.frames[1]);
    EXPECT_EQ(qwMissingRow, row.qwMissing);
  }
  EXPECT_EQ(cRowLines, rows.size());
  EXPECT_EQ(text.size(), 1 + rows.size() + contents.logLines.size());
}

std::string Le64(uint64_t qwValue) {
  return Le32(static_cast<uint32_t>(qwValue)) + Le32(static_cast<uint32_t>(qwValue >> 32));
}

// A statistics entry at a UTC time: the refusal counters from empty to wrong
// length, and the foreign datagrams, as the link counts them since its start; in
// a structure of cbSize bytes, as a host built against that size fills it.
std::string StatisticsEntry(int64_t llMs, const std::vector<uint64_t> &counters,
                            uint32_t cbSize = 152) {
  std::string strStructure = Le32(cbSize) + Le32(0) + Le64(0) + Le64(0) + Le64(0);  // to byte 32
  for (const uint64_t qw : counters) strStructure += Le64(qw);                      // 32 to 80
  strStructure.resize(cbSize, '\0');
  const std::string strBody = Le32(0) + Le64(static_cast<uint64_t>(llMs / 1000)) +
                              Le32(static_cast<uint32_t>(llMs % 1000) * 1000000) + Le32(1) +
                              strStructure;
  return Le32(3) + Le32(static_cast<uint32_t>(strBody.size())) + strBody;
}

TEST_F(ViewsTest, TimelineShowsTheLinksRefusalsWhereTheCaptureHasThem) {
  const std::string strCapture = LiveRun(4, Path("live.orvcap"));
  const CaptureContents contents = ReadContents(strCapture);
  ASSERT_TRUE(contents.bEnded);
  const int64_t llFirst = RecordMs(contents.records.front());
  // Before the end entry: two moments a second apart, each 1 to 6 more; the
  // second from an older host's structure, which ends with the foreign counter.
  std::string strFile = ReadFile(strCapture);
  strFile.insert(strFile.size() - 8, StatisticsEntry(llFirst, {1, 2, 3, 4, 5, 6}) +
                                         StatisticsEntry(llFirst + 1000, {2, 4, 6, 8, 10, 12}, 80));
  const std::string strWith = Path("statistics.orvcap");
  WriteFile(strWith, strFile);

  const std::string strCsv = Records({"--timeline", "--csv", strWith});
  size_t cWithFigures = 0;
  for (const std::string &strLine : Lines(strCsv)) {
    const std::vector<std::string> f = CsvFields(strLine);
    if (f[0] == "time") continue;
    const std::vector<std::string> figures(f.begin() + 6, f.begin() + 12);
    const int64_t llStart = ParseUtcMs(f[0]);
    if (llStart <= llFirst && llFirst < llStart + 1000) {
      EXPECT_EQ(figures, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"})) << strLine;
      ++cWithFigures;
    } else if (llStart <= llFirst + 1000 && llFirst + 1000 < llStart + 1000) {
      EXPECT_EQ(figures, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"})) << strLine;
      ++cWithFigures;
    } else {
      EXPECT_EQ(figures, std::vector<std::string>(6)) << strLine;
    }
  }
  EXPECT_EQ(cWithFigures, 2u) << strCsv;
  // The terminal's table shows them in the same rows, "-" in the others.
  size_t cTextRows = 0;
  for (const std::string &strLine : Lines(Records({"--timeline", strWith}))) {
    std::istringstream in(strLine);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() != 12 || words[0] == "time") continue;
    const std::vector<std::string> figures(words.begin() + 6, words.end());
    if (figures == std::vector<std::string>{"1", "2", "3", "4", "5", "6"}) {
      ++cTextRows;
    } else {
      EXPECT_EQ(figures, std::vector<std::string>(6, "-")) << strLine;
    }
  }
  EXPECT_EQ(cTextRows, 2u);

  // From the second moment on: its row counts from the first, which the filter
  // leaves out, not from the link's start.
  const time_t tFrom = static_cast<time_t>((llFirst + 1000) / 1000);
  tm parts{};
  gmtime_r(&tFrom, &parts);
  char szFrom[32];
  std::strftime(szFrom, sizeof szFrom, "%Y-%m-%dT%H:%M:%SZ", &parts);
  std::vector<std::vector<std::string>> fromRows;
  for (const std::string &strLine : Lines(Records({"--timeline", "--csv", "--from", szFrom, strWith}))) {
    const std::vector<std::string> f = CsvFields(strLine);
    if (f[0] != "time" && !f[6].empty()) fromRows.emplace_back(f.begin() + 6, f.begin() + 12);
  }
  EXPECT_EQ(fromRows, (std::vector<std::vector<std::string>>{{"1", "2", "3", "4", "5", "6"}}))
      << szFrom;
}

uint64_t CountBefore(const std::string &strText, const std::string &strWhat) {
  const size_t i = strText.find(" " + strWhat);
  if (i == std::string::npos) return 0;
  const size_t cbFrom = strText.find_last_of(' ', i - 1) + 1;
  return std::stoull(strText.substr(cbFrom, i - cbFrom));
}

TEST_F(ViewsTest, HostRecordsTheLinksStatisticsAndTheTimelineCountsTheRefusals) {
  const std::string strCapture = Path("refusals.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "600",
                                "--bad-checksum", "5%", "--unknown-type", "1%"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  // Figures once a second: two more after the traffic hold all of it.
  const size_t cBefore = ReadContents(strCapture).statistics.size();
  EXPECT_TRUE(WaitUntil([&] { return ReadContents(strCapture).statistics.size() >= cBefore + 2; }));
  pHost->Signal(SIGINT);
  ASSERT_EQ(pHost->Wait().iStatus, 0);

  uint64_t qwChecksum = 0, qwType = 0, qwOther = 0;
  for (const std::string &strLine : Lines(Records({"--timeline", "--csv", strCapture}))) {
    const std::vector<std::string> f = CsvFields(strLine);
    if (f[0] == "time" || f[8].empty()) continue;
    qwChecksum += std::stoull(f[8]);
    qwType += std::stoull(f[9]);
    qwOther += std::stoull(f[6]) + std::stoull(f[7]) + std::stoull(f[10]) + std::stoull(f[11]);
  }
  EXPECT_EQ(qwChecksum, CountBefore(vehicle.strOut, "bad checksum")) << vehicle.strOut;
  EXPECT_EQ(qwType, CountBefore(vehicle.strOut, "unknown type")) << vehicle.strOut;
  EXPECT_EQ(qwOther, 0u);
}

#ifdef ORVANE_PYTHON
TEST_F(ViewsTest, PictureShowsTheSeriesOfTheTimeline) {
  const std::string strCapture = Path("silent.orvcap");
  SilentRun(strCapture);
  const std::vector<Row> rows = ParseCsv(Records({kIntervalArg, "--csv", strCapture}));
  const std::string strSvg = Path("silent.svg");
  const std::string strSaid = Records({kIntervalArg, "--plot", strSvg, strCapture});
  EXPECT_NE(strSaid.find("wrote " + strSvg), std::string::npos) << strSaid;

  const Finished read = Spawn(ORVANE_PYTHON, {ORVANE_SVG_SCRIPT, strSvg}, "svg")->Wait();
  ASSERT_EQ(read.iStatus, 0) << read.strErr;
  std::map<std::string, std::vector<double>> series;
  std::set<std::string> gaps;
  for (const std::string &strLine : Lines(read.strOut)) {
    std::vector<std::string> f;
    std::istringstream in(strLine);
    for (std::string s; std::getline(in, s, '\t');) f.push_back(s);
    if (f[0] == "series") {
      std::istringstream values(f[2]);
      for (double d = 0; values >> d;) series[f[1]].push_back(d);
    } else if (f[0] == "gap") {
      gaps.insert(f[1]);
    }
  }
  const std::vector<std::string> names = {"queue 0 (type 1) frames/s", "queue 1 (type 2) frames/s"};
  for (int q = 0; q < 2; ++q) {
    SCOPED_TRACE(names[q]);
    ASSERT_EQ(series[names[q]].size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_DOUBLE_EQ(series[names[q]][i], static_cast<double>(rows[i].frames[q]) / kInterval)
          << rows[i].strTime;
    }
  }
  // The host records the link's figures too: the refused and foreign datagrams
  // are a second series, all that the timeline counts. The vehicle's 1 % bad
  // checksums show; it is the only sender. The figures come once a second, the
  // rows every 0.25 s: the series is their rate (20/s of the vehicle's 2000
  // frames/s), not a second's count in one row of a quarter.
  ASSERT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Row &row) { return row.bFigures; }));
  EXPECT_EQ(series.size(), 4u);
  const std::vector<double> &refused = series["refused datagrams/s"];
  const std::vector<double> &foreign = series["foreign datagrams/s"];
  ASSERT_EQ(refused.size(), rows.size());
  ASSERT_EQ(foreign.size(), rows.size());
  double dRefused = 0;
  uint64_t qwRefused = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_LE(refused[i], 2 * 2000 * 0.01) << rows[i].strTime;
    EXPECT_EQ(foreign[i], 0.0);
    EXPECT_EQ(rows[i].qwForeign, 0u);
    dRefused += refused[i] * kInterval;
    qwRefused += rows[i].qwRefused;
  }
  EXPECT_GT(qwRefused, 0u);
  EXPECT_NEAR(dRefused, static_cast<double>(qwRefused), 1e-6);
  std::set<std::string> lossRows;
  for (const Row &row : rows) {
    if (row.qwMissing > 0) lossRows.insert(row.strTime);
  }
  EXPECT_FALSE(lossRows.empty());
  EXPECT_EQ(gaps, lossRows);
}
#endif

// JSON lines of the capture, by record number: sensor, queue, time.
struct JsonRecord {
  uint64_t qwNumber;
  int iSensor;
  int iQueue;
  std::string strTime;
};

std::string JsonField(const std::string &strLine, const std::string &strName) {
  const std::string strKey = "\"" + strName + "\":";
  const size_t i = strLine.find(strKey);
  if (i == std::string::npos) return std::string();
  const size_t cbFrom = i + strKey.size();
  if (strLine[cbFrom] == '"') return strLine.substr(cbFrom + 1, strLine.find('"', cbFrom + 1) - cbFrom - 1);
  return strLine.substr(cbFrom, strLine.find_first_of(",}", cbFrom) - cbFrom);
}

// The records among the entries.
std::vector<JsonRecord> ParseJson(const std::string &strOut) {
  std::vector<JsonRecord> records;
  for (const std::string &strLine : Lines(strOut)) {
    if (JsonField(strLine, "type") != "record") continue;
    records.push_back({std::stoull(JsonField(strLine, "record")), std::stoi(JsonField(strLine, "sensor")),
                       std::stoi(JsonField(strLine, "queue")), JsonField(strLine, "time")});
  }
  return records;
}

class FilterTest : public ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    // Two sensors: the module hands each the same records.
    m_strCapture = Path("two.orvcap");
    auto pHost = StartHost({"--out", m_strCapture, "--sensor", "1", "--sensor", "2"});
    const Finished vehicle =
        Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "1000", "--count", "240"});
    ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
    StopHostAfter(*pHost, m_strCapture, 2 * 8 * (3316 + 756));
    m_all = ParseJson(Records({"--json", m_strCapture}));
    ASSERT_EQ(m_all.size(), 32u);
  }

  std::string m_strCapture;
  std::vector<JsonRecord> m_all;
};

TEST_F(FilterTest, EachFilterKeepsTheRecordsItNames) {
  const std::string strTime = m_all[9].strTime;  // 9 digits of fraction
  const std::string strMs = strTime.substr(0, 23) + "Z";
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const JsonRecord &, size_t)> keep;  // record, its place among all
  };
  const std::vector<Case> cases = {
      {{"--sensor", "2"}, [](const JsonRecord &r, size_t) { return r.iSensor == 2; }},
      {{"--queue", "1"}, [](const JsonRecord &r, size_t) { return r.iQueue == 1; }},
      {{"--from", strTime}, [&](const JsonRecord &r, size_t) { return r.strTime >= strTime; }},
      {{"--to", strTime}, [&](const JsonRecord &r, size_t) { return r.strTime <= strTime; }},
      // A time with fewer digits includes the whole of its last one.
      {{"--to", strMs},
       [&](const JsonRecord &r, size_t) { return r.strTime.substr(0, 23) <= strMs.substr(0, 23); }},
      {{"--count", "5"}, [](const JsonRecord &, size_t i) { return i < 5; }},
      {{"--sensor", "1", "--queue", "0", "--count", "3"},
       [](const JsonRecord &r, size_t) { return r.iSensor == 1 && r.iQueue == 0; }},
  };
  for (const Case &c : cases) {
    std::string strArgs;
    for (const std::string &s : c.args) strArgs += s + " ";
    SCOPED_TRACE(strArgs);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    args.push_back(m_strCapture);
    std::vector<uint64_t> got, expected;
    for (const JsonRecord &r : ParseJson(Records(args))) got.push_back(r.qwNumber);
    for (size_t i = 0; i < m_all.size(); ++i) {
      if (c.keep(m_all[i], i)) expected.push_back(m_all[i].qwNumber);
    }
    if (strArgs.find("--count 3") != std::string::npos) expected.resize(3);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
  }
}

TEST_F(FilterTest, FiltersApplyToEveryMode) {
  const std::string strSummary = Records({"--sensor", "2", m_strCapture});
  EXPECT_NE(strSummary.find("16 records"), std::string::npos) << strSummary;
  EXPECT_NE(strSummary.find("sensor 2: 16 records, 240 frames"), std::string::npos) << strSummary;
  EXPECT_EQ(strSummary.find("sensor 1:"), std::string::npos) << strSummary;

  const std::string strCheck = Records({"--check", "--count", "3", m_strCapture});
  EXPECT_NE(strCheck.find("3 records, all well-formed"), std::string::npos) << strCheck;

  // Each sensor's type-1 frames, in columns of its own.
  const std::map<std::string, uint64_t> sums =
      ColumnSums(Records({"--timeline", "--csv", "--queue", "0", m_strCapture}));
  for (const char *pszSensor : {"_s1", "_s2"}) {
    SCOPED_TRACE(pszSensor);
    EXPECT_EQ(sums.at(std::string("frames_q0") + pszSensor), 200u);
    EXPECT_EQ(sums.at(std::string("frames_q1") + pszSensor), 0u);
  }
}

// Two sensors get the same records: every view shows each sensor's figures as
// its own, never their sum, and the link's figures once.
TEST_F(FilterTest, EveryViewShowsEachSensorsFiguresAndTheLinksOnce) {
  const std::vector<std::string> perSensor = {"records_q0", "frames_q0", "records_q1", "frames_q1",
                                              "missing"};
  const std::vector<std::string> link = {"refused_empty", "refused_short",  "refused_checksum",
                                         "refused_type",  "refused_length", "foreign"};
  const std::string strCsv = Records({"--timeline", "--csv", m_strCapture});
  std::string strHeader = "time";
  for (const char *pszSensor : {"_s1", "_s2"}) {
    for (const std::string &strName : perSensor) strHeader += "," + strName + pszSensor;
  }
  for (const std::string &strName : link) strHeader += "," + strName;
  ASSERT_EQ(Lines(strCsv).at(0), strHeader + ",log,partial");
  const std::vector<std::map<std::string, std::string>> rows = CsvRows(strCsv);
  ASSERT_GT(rows.size(), 0u);
  for (const auto &row : rows) {
    for (const std::string &strName : perSensor)
      EXPECT_EQ(row.at(strName + "_s1"), row.at(strName + "_s2"))
          << strName << " " << row.at("time");
  }
  const std::map<std::string, uint64_t> sums = ColumnSums(strCsv);
  for (const char *pszSensor : {"_s1", "_s2"}) {
    SCOPED_TRACE(pszSensor);
    EXPECT_EQ(sums.at(std::string("records_q0") + pszSensor), 8u);
    EXPECT_EQ(sums.at(std::string("frames_q0") + pszSensor), 200u);
    EXPECT_EQ(sums.at(std::string("records_q1") + pszSensor), 8u);
    EXPECT_EQ(sums.at(std::string("frames_q1") + pszSensor), 40u);
    EXPECT_EQ(sums.at(std::string("missing") + pszSensor), 0u);
  }

  // The table: a line per sensor under each interval's time, the link's
  // figures on its first line alone.
  const std::vector<std::string> text = Lines(Records({"--timeline", m_strCapture}));
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text[0].rfind("time (UTC)           sensor  q0 rec q0 frames", 0), 0u) << text[0];
  size_t cIntervals = 0;
  uint64_t frames[2] = {0, 0};  // of type 1, by sensor
  for (size_t i = 1; i < text.size(); ++i) {
    std::istringstream in(text[i]);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (text[i].rfind("    2", 0) == 0) continue;  // a log line
    if (text[i][0] != ' ') {
      ++cIntervals;
      ASSERT_EQ(words.size(), 13u) << text[i];
      EXPECT_EQ(words[1], "1") << text[i];
      frames[0] += std::stoull(words[3]);
      ASSERT_LT(i + 1, text.size());
      std::istringstream next(text[i + 1]);
      std::vector<std::string> second;
      for (std::string w; next >> w;) second.push_back(w);
      EXPECT_EQ(second.size(), 6u) << text[i + 1];
      EXPECT_EQ(second.at(0), "2") << text[i + 1];
      frames[1] += std::stoull(second.at(2));
      EXPECT_EQ(std::vector<std::string>(words.begin() + 2, words.begin() + 7),
                std::vector<std::string>(second.begin() + 1, second.end()))
          << text[i] << "\n"
          << text[i + 1];
      ++i;
    }
  }
  EXPECT_EQ(cIntervals, rows.size());
  EXPECT_EQ(frames[0], 200u);
  EXPECT_EQ(frames[1], 200u);

  // One sensor asked for: the one-sensor layout, its figures.
  const std::string strOne = Records({"--timeline", "--csv", "--sensor", "2", m_strCapture});
  EXPECT_EQ(Lines(strOne).at(0),
            "time,records_q0,frames_q0,records_q1,frames_q1,missing,refused_empty,refused_short,"
            "refused_checksum,refused_type,refused_length,foreign,log,partial");
  EXPECT_EQ(ColumnSums(strOne).at("frames_q0"), 200u);

  // The summary: each sensor's queues.
  const std::string strSummary = Records({m_strCapture});
  for (const char *pszLine : {": capture format 2, 32 records of 2 sensors, ",
                              "\nqueue 0 (type 1), sensor 1: 8 records, 200 frames\n"
                              "queue 1 (type 2), sensor 1: 8 records, 40 frames\n"
                              "queue 0 (type 1), sensor 2: 8 records, 200 frames\n"
                              "queue 1 (type 2), sensor 2: 8 records, 40 frames\n"
                              "sensor 1: 16 records, 240 frames\n"}) {
    EXPECT_NE(strSummary.find(pszLine), std::string::npos) << pszLine << "\n" << strSummary;
  }

#ifdef ORVANE_PYTHON
  // The picture: a series per sensor and queue, each that sensor's frames.
  const std::string strSvg = Path("two.svg");
  Records({"--plot", strSvg, m_strCapture});
  const Finished read = Spawn(ORVANE_PYTHON, {ORVANE_SVG_SCRIPT, strSvg}, "svg")->Wait();
  ASSERT_EQ(read.iStatus, 0) << read.strErr;
  std::map<std::string, std::vector<std::string>> series;
  for (const std::string &strLine : Lines(read.strOut)) {
    std::vector<std::string> f;
    std::istringstream in(strLine);
    for (std::string w; std::getline(in, w, '\t');) f.push_back(w);
    if (f.at(0) == "series")
      series[f.at(1)] = Lines(std::regex_replace(f.at(2), std::regex(" "), "\n"));
  }
  EXPECT_EQ(series.size(), 6u);
  for (const int iSensor : {1, 2}) {
    for (int q = 0; q < 2; ++q) {
      const std::string strName = "sensor " + std::to_string(iSensor) + ", queue " +
                                  std::to_string(q) + " (type " + std::to_string(q + 1) +
                                  ") frames/s";
      SCOPED_TRACE(strName);
      std::vector<std::string> expected;
      for (const auto &row : rows)
        expected.push_back(row.at("frames_q" + std::to_string(q) + "_s" + std::to_string(iSensor)));
      EXPECT_EQ(series[strName], expected);
    }
  }
#endif
}

// Followed, a sensor that first shows after the rows began brings a header with
// its columns before the rows that have them.
TEST_F(ViewsTest, FollowedTimelineGivesANewHeaderForASensorThatComesLater) {
  const orvtools::Bytes header = orvtools::CaptureFileHeader();
  std::string strFile(header.begin(), header.end());
  uint32_t dwSeq = 0;
  for (uint32_t dwTick = 0; dwTick < 6000; dwTick += 250) {
    const std::vector<uint32_t> seqs = {dwSeq, dwSeq + 1};
    dwSeq += 2;
    for (const int32_t iSensor : {1, 2}) {
      if (iSensor == 2 && dwTick < 3000) continue;
      const std::string strRecord = RecordOf(0, seqs, dwTick, iSensor);
      strFile += Le32(1) + Le32(static_cast<uint32_t>(strRecord.size())) + strRecord;
    }
  }
  const orvtools::Bytes end = orvtools::EndEntry();
  strFile.append(end.begin(), end.end());
  const std::string strCapture = Path("later.orvcap");
  WriteFile(strCapture, strFile);

  const std::vector<std::string> lines =
      Lines(Records({"--follow", "--timeline", "--csv", strCapture}));
  std::vector<size_t> headers;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("time,", 0) == 0) headers.push_back(i);
  }
  ASSERT_EQ(headers.size(), 2u) << Records({"--follow", "--timeline", "--csv", strCapture});
  EXPECT_EQ(headers[0], 0u);
  EXPECT_EQ(lines[headers[0]].rfind("time,records_q0,frames_q0,", 0), 0u) << lines[headers[0]];
  EXPECT_EQ(lines[headers[1]].rfind("time,records_q0_s1,frames_q0_s1,", 0), 0u)
      << lines[headers[1]];
  EXPECT_EQ(lines.size(), 2u + 6u);
  // The whole file read at once: one header, both sensors' columns throughout.
  const std::vector<std::string> whole = Lines(Records({"--timeline", "--csv", strCapture}));
  ASSERT_EQ(whole.size(), 1u + 6u);
  EXPECT_EQ(whole[0], lines[headers[1]]);
  EXPECT_EQ(whole.back(), lines.back());
}

// A record whose time is a century off would make the timeline a billion rows
// of silence: it says so instead, and --to keeps the rows to the real ones.
TEST_F(ViewsTest, CsvGivesBackALogLineWithQuotesAndCommasUnchanged) {
  const std::string strText = "[OrvaneVC] Address \"10.0.0.2\", Port \"\"3100\"\", refused";
  orvtools::Bytes file = orvtools::CaptureFileHeader();
  for (const orvtools::Bytes &entry :
       {orvtools::LogLineEntry(10, 1700000000, 250000000, 1, -1, -1, strText),
        orvtools::EndEntry()})
    file.insert(file.end(), entry.begin(), entry.end());
  const std::string strCapture = Path("quoted.orvcap");
  WriteFile(strCapture, std::string(file.begin(), file.end()));
  const std::vector<Row> rows = ParseCsv(Records({"--timeline", "--csv", strCapture}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].strLog, "2023-11-14T22:13:20.250Z " + strText);
}

TEST_F(ViewsTest, TimelineOfAFarSpanIsRefusedAndFiltersBringItBack) {
  const std::string strCapture = LiveRun(2, Path("live.orvcap"));
  const CaptureContents contents = ReadContents(strCapture);
  std::string strFile = ReadFile(strCapture);
  const Record &last = contents.records.back();
  const int64_t llSeconds = RecordMs(last) / 1000 + 100LL * 365 * 86400;
  strFile.replace(last.cbOffset + kRecordHeader + 20, 8, Le64(static_cast<uint64_t>(llSeconds)));
  const std::string strFar = Path("far.orvcap");
  WriteFile(strFar, strFile);

  const Finished run = Run(ORVANE_RECORDS_PATH, {"--timeline", strFar});
  EXPECT_EQ(run.iStatus, 1);
  EXPECT_NE(run.strErr.find("intervals of 1 s, more than 1000000; give --timeline a longer "
                            "interval, or --from and --to"),
            std::string::npos)
      << run.strErr;
  EXPECT_EQ(run.strOut, "");
  const time_t tTo = static_cast<time_t>(RecordMs(contents.records.front()) / 1000 + 3600);
  tm parts{};
  gmtime_r(&tTo, &parts);
  char szTo[32];
  std::strftime(szTo, sizeof szTo, "%Y-%m-%dT%H:%M:%SZ", &parts);
  const std::string strTo = szTo;
  uint64_t qwRecords = 0;
  for (const Row &row : ParseCsv(Records({"--timeline", "--csv", "--to", strTo, strFar})))
    qwRecords += row.records[0] + row.records[1];
  EXPECT_EQ(qwRecords, contents.records.size() - 1);
}

TEST_F(ViewsTest, FilterValuesAreChecked) {
  const std::string strCapture = LiveRun(1, Path("one.orvcap"));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--queue", "2"}, "--queue takes 0 or 1, not '2'"},
      {{"--count", "0"}, "--count takes a number of records from 1, not '0'"},
      {{"--from", "yesterday"}, "--from takes a UTC time like 2025-01-10T14:03:22.517Z, not 'yesterday'"},
      {{"--from", "2026-01-02T00:00:00Z", "--to", "2026-01-01T00:00:00Z"}, "--from is later than --to"},
      {{"--json", "--timeline"}, "--json and --timeline exclude each other"},
      {{"--csv"}, "--csv goes with --timeline"},
      {{"--follow", "--check"}, "--follow goes with --json or --timeline"},
      {{"--timeline=0"}, "--timeline takes seconds from 0.001 to 86400, not '0'"},
  };
  for (const auto &[args, strError] : cases) {
    std::vector<std::string> all = args;
    all.push_back(strCapture);
    const Finished run = Run(ORVANE_RECORDS_PATH, all);
    EXPECT_EQ(run.iStatus, 2) << strError;
    EXPECT_NE(run.strErr.find("orvane-records: " + strError), std::string::npos) << run.strErr;
  }
}

TEST_F(ViewsTest, FollowPrintsRecordsWrittenAfterItStartedAndEndsWithTheHost) {
  const std::string strCapture = Path("follow.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  auto pFollow = Spawn(ORVANE_RECORDS_PATH, {"--follow", strCapture}, "follow");
  std::this_thread::sleep_for(Ms(100));
  EXPECT_TRUE(ParseJson(pFollow->Out()).empty()) << pFollow->Out();
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "120"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  // Each record as it comes, while the host still writes the file.
  EXPECT_TRUE(WaitUntil([&] { return Lines(pFollow->Out()).size() >= 8; })) << pFollow->Out();
  pHost->Signal(SIGINT);
  ASSERT_EQ(pHost->Wait().iStatus, 0);
  // The host's end of the capture ends the follow.
  const Finished follow = pFollow->Wait();
  EXPECT_EQ(follow.iStatus, 0) << follow.strErr;
  const std::vector<JsonRecord> records = ParseJson(follow.strOut);
  ASSERT_EQ(records.size(), 8u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].qwNumber, i + 1);
}

TEST_F(ViewsTest, FollowedTimelineGivesRowsAsTimePassesAndEndsOnCtrlC) {
  const std::string strCapture = Path("follow.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  auto pFollow = Spawn(ORVANE_RECORDS_PATH, {"--follow", kIntervalArg, "--csv", strCapture}, "follow");
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "120"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  // The rows of the traffic come out once nothing more can join them, while the
  // host goes on and writes nothing.
  auto framesSoFar = [&] {
    uint64_t qw = 0;
    for (const Row &row : ParseCsv(pFollow->Out(), true)) qw += row.frames[0] + row.frames[1];
    return qw;
  };
  EXPECT_TRUE(WaitUntil([&] { return framesSoFar() == 120; })) << pFollow->Out();
  pFollow->Signal(SIGINT);
  const Finished follow = pFollow->Wait();
  EXPECT_EQ(follow.iStatus, 0) << follow.strErr;
  pHost->Signal(SIGINT);
  EXPECT_EQ(pHost->Wait().iStatus, 0);
}

TEST_F(ViewsTest, FollowedTimelineGivesEachRowOnceAsTheFinishedFileDoes) {
  const std::string strCapture = Path("follow.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  auto pFollow =
      Spawn(ORVANE_RECORDS_PATH, {"--follow", kIntervalArg, "--csv", strCapture}, "follow");
  // Half the frames of each type: a record of queue 1 closes every 0.1 s, one of
  // queue 0 every 0.5 s, so each of queue 0 is written 0.5 s after its time,
  // behind the records of queue 1 of the 0.4 s after it.
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "100", "--mix", "1:1", "--count", "150"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_EQ(StopHostAfter(*pHost, strCapture, 3 * 3316 + 15 * 756).iStatus, 0);
  const Finished follow = pFollow->Wait();
  ASSERT_EQ(follow.iStatus, 0) << follow.strErr;
  const std::vector<Row> rows = ParseCsv(follow.strOut);
  ASSERT_GE(rows.size(), 6u);  // 1.5 s of traffic
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].llStartMs - rows[i - 1].llStartMs, 250) << rows[i].strTime;
  }
  EXPECT_EQ(follow.strOut, Records({kIntervalArg, "--csv", strCapture}));
}

// Like tail -F: the follower may start before the host that writes the file.
TEST_F(ViewsTest, FollowWaitsForACaptureThatDoesNotExistYet) {
  const std::string strCapture = Path("later.orvcap");
  auto pFollow = Spawn(ORVANE_RECORDS_PATH, {"--follow", strCapture}, "follow");
  EXPECT_TRUE(pFollow->WaitForErr("orvane-records: " + strCapture +
                                  " does not exist yet; waiting for it\n"))
      << pFollow->Err();
  // Ctrl-C while it waits ends it as it ends a follow.
  auto pGivenUp = Spawn(ORVANE_RECORDS_PATH, {"--follow", Path("never.orvcap")}, "never");
  EXPECT_TRUE(pGivenUp->WaitForErr("does not exist yet")) << pGivenUp->Err();
  pGivenUp->Signal(SIGINT);
  const Finished givenUp = pGivenUp->Wait();
  EXPECT_EQ(givenUp.iStatus, 0) << givenUp.strErr;
  EXPECT_EQ(givenUp.strOut, "");

  auto pHost = StartHost({"--out", strCapture});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "120"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_EQ(StopHostAfter(*pHost, strCapture, 4 * (3316 + 756)).iStatus, 0);
  const Finished follow = pFollow->Wait();
  EXPECT_EQ(follow.iStatus, 0) << follow.strErr;
  EXPECT_NE(follow.strErr.find("orvane-records: " + strCapture + " has appeared; following it\n"),
            std::string::npos)
      << follow.strErr;
  EXPECT_EQ(ParseJson(follow.strOut).size(), 8u) << follow.strOut;
}

// The CSV rows of a timeline, without the header, one by one.
std::multiset<std::string> RowLines(const std::string &strCsv) {
  std::vector<std::string> lines = Lines(strCsv);
  if (!lines.empty()) lines.erase(lines.begin());
  return std::multiset<std::string>(lines.begin(), lines.end());
}

// Two sensors, and a silence while a record of each queue is open: those records
// are written only when the traffic comes back, 2 s later, long after their rows'
// time. Followed, each such row waits for them and comes once, whole; read whole,
// the file gives the same rows.
TEST_F(ViewsTest, FollowedTimelineGivesEachRowOnceAfterASilence) {
  const std::string strCapture = Path("silence.orvcap");
  auto pHost = StartHost({"--out", strCapture, "--sensor", "1", "--sensor", "2"});
  auto pFollow =
      Spawn(ORVANE_RECORDS_PATH, {"--follow", kIntervalArg, "--csv", strCapture}, "follow");
  // Frames 0 to 619, 2 s of silence, frames again until 2.8 s.
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--duration",
                                                     "2.8", "--silence", "0.31:2"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  std::this_thread::sleep_for(Ms(200));  // the last datagrams on their way
  pHost->Signal(SIGINT);
  ASSERT_EQ(pHost->Wait().iStatus, 0);
  const Finished follow = pFollow->Wait();
  ASSERT_EQ(follow.iStatus, 0) << follow.strErr;

  // The span closed the records open in the silence.
  size_t cShort = 0;
  for (const Record &r : ReadCapture(strCapture)) cShort += r.Frames() < (r.Queue() ? 5u : 25u);
  EXPECT_GE(cShort, 4u) << "no record was open in the silence";
  // Two sensors: columns of each (frames_q0_s1, ..), the time first, partial last;
  // a header line again where the second sensor's columns begin.
  const std::vector<std::string> lines = Lines(follow.strOut);
  ASSERT_FALSE(lines.empty());
  bool bBothSensors = false;
  std::set<std::string> starts;
  for (const std::string &strLine : lines) {
    if (strLine.rfind("time,", 0) == 0) {
      bBothSensors = bBothSensors || strLine.find("records_q0_s2") != std::string::npos;
      continue;
    }
    const std::vector<std::string> f = CsvFields(strLine);
    ASSERT_FALSE(f.empty());
    EXPECT_TRUE(starts.insert(f.front()).second) << "twice: " << strLine;
    EXPECT_EQ(f.back(), "0") << "partial: " << strLine;
  }
  EXPECT_TRUE(bBothSensors) << follow.strOut;
  EXPECT_EQ(RowLines(follow.strOut), RowLines(Records({kIntervalArg, "--csv", strCapture})));
}

// Stopped while records are still open, the follower prints the rows that were
// not whole yet, each once and marked partial, after those that were.
TEST_F(ViewsTest, FollowStoppedMarksTheRowsNotWholeYet) {
  const std::string strCapture = Path("open.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  auto pCsv = Spawn(ORVANE_RECORDS_PATH, {"--follow", kIntervalArg, "--csv", strCapture}, "csv");
  auto pText = Spawn(ORVANE_RECORDS_PATH, {"--follow", kIntervalArg, strCapture}, "text");
  // Three records of each queue, and one of each left open.
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "110"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  ASSERT_TRUE(WaitUntil([&] { return ReadContents(strCapture).records.size() == 6; }));
  // The rows after the traffic, once the link's figures show it over.
  EXPECT_TRUE(WaitUntil([&] { return ParseCsv(pCsv->Out(), true).size() >= 12; })) << pCsv->Out();
  pCsv->Signal(SIGINT);
  pText->Signal(SIGINT);
  const Finished csv = pCsv->Wait();
  const Finished text = pText->Wait();
  ASSERT_EQ(csv.iStatus, 0) << csv.strErr;
  ASSERT_EQ(text.iStatus, 0) << text.strErr;
  pHost->Signal(SIGINT);
  EXPECT_EQ(pHost->Wait().iStatus, 0);

  const std::vector<Row> rows = ParseCsv(csv.strOut);
  size_t cPartial = 0;
  uint64_t qwFrames = 0;
  std::set<int64_t> starts;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(starts.insert(rows[i].llStartMs).second) << "twice: " << rows[i].strTime;
    if (rows[i].bPartial) {
      ++cPartial;
    } else {
      EXPECT_EQ(cPartial, 0u) << "a whole row after a partial one: " << rows[i].strTime;
    }
    qwFrames += rows[i].frames[0] + rows[i].frames[1];
  }
  EXPECT_GE(cPartial, 1u) << csv.strOut;
  EXPECT_EQ(qwFrames, 3u * 25 + 3u * 5) << csv.strOut;
  // The table marks the same rows.
  size_t cTextPartial = 0;
  for (const std::string &strLine : Lines(text.strOut)) {
    if (strLine.size() > 9 && strLine.compare(strLine.size() - 9, 9, "  partial") == 0)
      ++cTextPartial;
  }
  EXPECT_GE(cTextPartial, 1u) << text.strOut;
}

}  // namespace
}  // namespace toolstest
