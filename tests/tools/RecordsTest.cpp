// orvane-records over captures built here, record by record, so that each case
// holds exactly the sequence numbers or the damage it is about.
#include "tests/tools/CaptureFiles.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/common/CaptureFormat.h"

namespace toolstest {
namespace {

bool Contains(const std::string &strText, const std::string &strPart) {
  return strText.find(strPart) != std::string::npos;
}

// A capture of type-1 records of up to 25 frames each, from these sequence numbers.
std::string CaptureOf(const std::vector<uint32_t> &seqs) {
  std::string strFile = CaptureHeader();
  for (size_t i = 0; i < seqs.size(); i += 25) {
    const std::vector<uint32_t> chunk(seqs.begin() + static_cast<long>(i),
                                      seqs.begin() + static_cast<long>(std::min(i + 25, seqs.size())));
    strFile += RecordOf(0, chunk, static_cast<uint32_t>(i));
  }
  return strFile;
}

std::vector<uint32_t> Seqs(uint32_t dwFrom, uint32_t dwTo, uint32_t dwDropEvery = 0) {
  std::vector<uint32_t> seqs;
  for (uint32_t s = dwFrom; s <= dwTo; ++s) {
    if (dwDropEvery == 0 || s % dwDropEvery != dwDropEvery - 1) seqs.push_back(s);
  }
  return seqs;
}

std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SegmentCase {
  const char *pszName;
  std::vector<uint32_t> seqs;
  std::vector<const char *> lines;  // each in the summary
};

void PrintTo(const SegmentCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class SegmentTest : public ToolsTest, public ::testing::WithParamInterface<SegmentCase> {};

// A vehicle that restarts numbers its frames from 0 again: its losses count
// against the run they happen in, not as frames out of order.
TEST_P(SegmentTest, SummaryCountsLossesPerRun) {
  const SegmentCase &c = GetParam();
  const std::string strPath = Path("segments.orvcap");
  WriteFile(strPath, CaptureOf(c.seqs));
  const Finished summary = Run(ORVANE_RECORDS_PATH, {strPath});
  EXPECT_EQ(summary.iStatus, 0) << summary.strErr;
  for (const char *pszLine : c.lines)
    EXPECT_TRUE(Contains(summary.strOut, pszLine)) << pszLine << "\n" << summary.strOut;
}

const SegmentCase kSegmentCases[] = {
    {"OneCleanRun", Seqs(0, 249), {"sequence of sensor 1, type 1: 0 to 249, no gaps\n"}},
    // A clean run, then one that lost every tenth frame.
    {"RestartWithLosses",
     Join(Seqs(0, 999), Seqs(0, 999, 10)),
     {"sequence of sensor 1, type 1: 2 segments (the vehicle restarted), 99 gaps, 99 frames "
      "missing, 0 out of order\n",
      "  segment 1: 0 to 999, no gaps\n",
      "  segment 2: 0 to 998, 99 gaps, 99 frames missing, 0 out of order\n"}},
    // The new run's frame 0 was lost: far below the last still starts over.
    {"RestartWithoutItsFirstFrame",
     Join(Seqs(0, 4999), Seqs(1, 99)),
     {"2 segments (the vehicle restarted), no gaps\n", "  segment 1: 0 to 4999, no gaps\n",
      "  segment 2: 1 to 99, no gaps\n"}},
    {"ThreeRuns",
     Join(Join(Seqs(0, 49), Seqs(0, 49)), Seqs(0, 74, 25)),
     {"3 segments (the vehicle restarted), 2 gaps, 2 frames missing, 0 out of order\n",
      "  segment 3: 0 to 73, 2 gaps, 2 frames missing, 0 out of order\n"}},
    // A frame a little late is reordering on the way, not a restart.
    {"LateFrameIsOutOfOrder",
     Join(Join(Seqs(0, 9), Seqs(11, 99)), {10}),
     {"sequence of sensor 1, type 1: 0 to 99, 1 gaps, 1 frames missing, 1 out of order\n"}},
};

INSTANTIATE_TEST_SUITE_P(Tools, SegmentTest, ::testing::ValuesIn(kSegmentCases),
                         [](const ::testing::TestParamInfo<SegmentCase> &param) {
                           return param.param.pszName;
                         });

// One malformed record among good ones fails the run in every mode.
TEST_F(ToolsTest, AMalformedRecordFailsEveryMode) {
  std::string strFile = CaptureHeader() + RecordOf(0, Seqs(0, 24), 10);
  std::string strBad = RecordOf(0, Seqs(25, 49), 20);
  strBad[kRecordHeader + 32] ^= 0x01;  // record type 3101
  strFile += strBad + RecordOf(0, Seqs(50, 74), 30);
  const std::string strPath = Path("one-bad.orvcap");
  WriteFile(strPath, strFile);
  const std::string strFault = "record 2, byte " + std::to_string(16 + 3316 + 16 + 32) +
                               ": record type is 3101, expected 3100";
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{strPath}, {"--json", strPath}, {"--check", strPath}}) {
    SCOPED_TRACE(args.front());
    const Finished finished = Run(ORVANE_RECORDS_PATH, args);
    EXPECT_EQ(finished.iStatus, 1) << finished.strOut;
    EXPECT_TRUE(Contains(finished.strErr, "orvane-records: " + strPath + ": ")) << finished.strErr;
    EXPECT_TRUE(Contains(finished.strErr, strFault)) << finished.strErr;
  }
  const Finished summary = Run(ORVANE_RECORDS_PATH, {strPath});
  EXPECT_TRUE(Contains(summary.strOut, "malformed records: 1, the first at " + strFault))
      << summary.strOut;
  const Finished json = Run(ORVANE_RECORDS_PATH, {"--json", strPath});
  EXPECT_TRUE(Contains(json.strOut, "\"well_formed\":false")) << json.strOut;
}

// A damage that --check must find in the second record of a capture.
struct Malformed {
  std::string strName;
  std::string strRecord;  // record header and record
  size_t cbFaultAt;       // from the record header
  std::string strWhat;
};

// Each byte that a record holds as 0, set alone; and a record of no frames.
std::vector<Malformed> MalformedRecords() {
  const std::string strGood = RecordOf(0, Seqs(25, 49), 20);
  std::vector<Malformed> cases;
  const auto set = [&](size_t cbAt, unsigned char byValue, size_t cbFaultAt, std::string strWhat) {
    std::string strRecord = strGood;
    strRecord[cbAt] = static_cast<char>(byValue);
    cases.push_back({"byte " + std::to_string(cbAt), strRecord, cbFaultAt, std::move(strWhat)});
  };
  for (size_t i = 0; i < 4; ++i) {
    set(i, 0x01, 0,
        "record header word 0 is " + std::to_string(1u << (8 * i)) + ", expected 0");
  }
  for (const auto &[cbFrom, cbTo] : {std::pair<size_t, size_t>{12, 20}, {40, 64}, {80, 96}}) {
    for (size_t i = cbFrom; i < cbTo; ++i) {
      set(kRecordHeader + i, 0x01, kRecordHeader + i,
          "reserved byte " + std::to_string(i) + " is 0x01, expected 0");
    }
  }
  for (size_t i = 0; i < 4; ++i) {
    set(kRecordHeader + 3296 + i, 0x01, kRecordHeader + 3296,
        "trailer is " + std::to_string(1u << (8 * i)) + ", expected 0");
  }
  cases.push_back({"no frames", RecordOf(0, {}, 20), 12,
                   "record length 100 is not 100 + n * 128 with n >= 1"});
  return cases;
}

TEST_F(ToolsTest, CheckFindsEveryByteThatMustBeZeroAndARecordWithoutFrames) {
  const std::string strFirst = RecordOf(0, Seqs(0, 24), 10);
  for (const Malformed &c : MalformedRecords()) {
    SCOPED_TRACE(c.strName);
    const std::string strPath = Path("malformed.orvcap");
    WriteFile(strPath, CaptureHeader() + strFirst + c.strRecord);
    const Finished check = Run(ORVANE_RECORDS_PATH, {"--check", strPath});
    EXPECT_EQ(check.iStatus, 1) << check.strOut;
    const std::string strFault = "orvane-records: " + strPath + ": record 2, byte " +
                                 std::to_string(16 + strFirst.size() + c.cbFaultAt) + ": " +
                                 c.strWhat + "\n";
    EXPECT_EQ(check.strErr, strFault);
  }
}

// A capture of the tools' own making, entry by entry.
class EntryFile {
 public:
  EntryFile() : m_bytes(orvtools::CaptureFileHeader()) {}

  EntryFile &Log(int64_t llSeconds, int32_t iLevel, int32_t iStatus, int32_t iCode,
                 const std::string &strText) {
    return Add(orvtools::LogLineEntry(static_cast<uint32_t>(llSeconds), llSeconds, 500000000,
                                      iLevel, iStatus, iCode, strText));
  }
  // The link's figures: the counters by their offsets in the structure, which
  // holds cbBytes bytes (cbSize when 0).
  EntryFile &Figures(int64_t llSeconds, const std::map<size_t, uint64_t> &counters,
                     uint32_t cbSize = 168, uint32_t cbBytes = 0) {
    orvtools::Bytes structure(cbBytes != 0 ? cbBytes : cbSize, 0);
    orvtools::PutLe32(structure.data(), cbSize);
    for (const auto &[cbAt, qwValue] : counters) {
      if (cbAt == 80) {
        orvtools::PutLe32(structure.data() + cbAt, static_cast<uint32_t>(qwValue));
      } else {
        orvtools::PutLe64(structure.data() + cbAt, qwValue);
      }
    }
    return Add(orvtools::StatisticsEntry(static_cast<uint32_t>(llSeconds), llSeconds, 0, 1,
                                         structure.data(),
                                         static_cast<uint32_t>(structure.size())));
  }
  EntryFile &Record(uint32_t dwFirstSeq) {
    std::vector<uint32_t> seqs(5);
    for (uint32_t i = 0; i < 5; ++i) seqs[i] = dwFirstSeq + i;
    const std::string strRecord = RecordOf(1, seqs, dwFirstSeq);
    const auto *p = reinterpret_cast<const unsigned char *>(strRecord.data());
    return Add(orvtools::RecordEntry(0, dwFirstSeq, 1, p + kRecordHeader,
                                     static_cast<uint32_t>(strRecord.size() - kRecordHeader)));
  }
  EntryFile &End() { return Add(orvtools::EndEntry()); }

  std::string Text() const { return std::string(m_bytes.begin(), m_bytes.end()); }
  size_t Size() const { return m_bytes.size(); }

 private:
  EntryFile &Add(const orvtools::Bytes &entry) {
    m_bytes.insert(m_bytes.end(), entry.begin(), entry.end());
    return *this;
  }

  orvtools::Bytes m_bytes;
};

constexpr int64_t kT0 = 1700000000;  // 2023-11-14T22:13:20Z

// The health reports (level 2, code 2, status 0 or 1) with their sensors and
// times, and what the link's counters added while the kept figures cover: from
// the link's start, or from the figures before the first kept.
TEST_F(ToolsTest, SummaryGivesTheHealthChangesAndTheLinksTotals) {
  EntryFile file;
  file.Log(kT0, 1, -1, -1, "[OrvaneVC] Startup (Index: 1, AutoStart: 0)")
      .Figures(kT0 + 1, {{8, 100}, {16, 60}, {24, 12}, {32, 1}, {40, 2}, {48, 3}, {56, 4},
                         {64, 5}, {72, 6}, {80, 0x0A000007}, {88, 0}, {136, 0}})
      .Record(0)
      .Log(kT0 + 30, 2, 0, 2, "1, Sensor not responding.")
      .Log(kT0 + 31, 2, 0, 2, "2, Sensor not responding.")
      .Log(kT0 + 32, 1, -1, -1, "1, Sensor responding.")  // not the module's health report
      .Figures(kT0 + 40, {{8, 250}, {16, 150}, {24, 30}, {32, 2}, {40, 4}, {48, 6}, {56, 8},
                          {64, 10}, {72, 16}, {80, 0x7F000002}, {88, 1}, {136, 3}})
      .Log(kT0 + 50, 2, 1, 2, "1, Sensor responding.")
      .End();
  const std::string strPath = Path("health.orvcap");
  WriteFile(strPath, file.Text());

  const Finished all = Run(ORVANE_RECORDS_PATH, {strPath});
  EXPECT_EQ(all.iStatus, 0) << all.strErr;
  EXPECT_TRUE(Contains(all.strOut,
                       "health changes: 3\n"
                       "  2023-11-14T22:13:50.500Z sensor 1 not responding\n"
                       "  2023-11-14T22:13:51.500Z sensor 2 not responding\n"
                       "  2023-11-14T22:14:10.500Z sensor 1 responding\n"
                       "link statistics: 2 entries, the latest at 2023-11-14T22:14:00.000Z\n"
                       "link datagrams: 250; frames 150 / 30 (queue 0 / 1)\n"
                       "link refused: 2 empty, 4 shorter than the header, 6 bad checksum, 8 "
                       "unknown type, 10 wrong length\n"
                       "link foreign: 16 from other senders than the Address, the latest "
                       "127.0.0.2\n"
                       "link system: 1 dropped; 3 record writes refused\n"
                       "malformed records: 0\n"))
      << all.strOut;

  // From a time between the two figures: the first is the baseline.
  const Finished later = Run(ORVANE_RECORDS_PATH, {"--from", "2023-11-14T22:13:40Z", strPath});
  EXPECT_TRUE(Contains(later.strOut,
                       "health changes: 3\n"
                       "  2023-11-14T22:13:50.500Z sensor 1 not responding\n"))
      << later.strOut;
  EXPECT_TRUE(Contains(later.strOut,
                       "link statistics: 1 entries, the latest at 2023-11-14T22:14:00.000Z\n"
                       "link datagrams: 150; frames 90 / 18 (queue 0 / 1)\n"
                       "link refused: 1 empty, 2 shorter than the header, 3 bad checksum, 4 "
                       "unknown type, 5 wrong length\n"
                       "link foreign: 10 from other senders than the Address, the latest "
                       "127.0.0.2\n"
                       "link system: 1 dropped; 3 record writes refused\n"))
      << later.strOut;

  // One sensor's reports; the link's figures are the link's.
  const Finished one = Run(ORVANE_RECORDS_PATH, {"--sensor", "2", strPath});
  EXPECT_TRUE(Contains(one.strOut,
                       "health changes: 1\n"
                       "  2023-11-14T22:13:51.500Z sensor 2 not responding\n"
                       "link statistics: 2 entries"))
      << one.strOut;

  // Before the first report and the first figures: none of either.
  const Finished early = Run(ORVANE_RECORDS_PATH, {"--to", "2023-11-14T22:13:20Z", strPath});
  EXPECT_TRUE(
      Contains(early.strOut, "health changes: none\nlink statistics: none in the capture\n"))
      << early.strOut;
}

// --json: every entry, in the file's order, each with its type; a log line's text
// stays valid JSON whatever its bytes; figures of an older module's structure
// give the fields it filled.
TEST_F(ToolsTest, JsonGivesEveryEntryWithItsType) {
  EntryFile file;
  const size_t cbLog = file.Size();
  // A tab, a byte that starts no UTF-8 sequence, a whole one, one cut short.
  file.Log(kT0, 1, -1, -1, "say \"hi\"\t\xff caf\xc3\xa9 \xe2\x82");
  const size_t cbHealth = file.Size();
  file.Log(kT0 + 1, 2, 0, 2, "3, Sensor not responding.");
  const size_t cbFigures = file.Size();
  file.Figures(kT0 + 2, {{8, 7}, {16, 5}, {24, 99}}, 24, 32);
  const size_t cbRecord = file.Size();
  file.Record(10);
  const size_t cbEnd = file.Size();
  file.End();
  const std::string strPath = Path("entries.orvcap");
  WriteFile(strPath, file.Text());

  const Finished json = Run(ORVANE_RECORDS_PATH, {"--json", strPath});
  EXPECT_EQ(json.iStatus, 0) << json.strErr;
  const std::vector<std::string> lines = Lines(json.strOut);
  ASSERT_EQ(lines.size(), 5u) << json.strOut;
  EXPECT_EQ(lines[0], "{\"type\":\"log\",\"offset\":" + std::to_string(cbLog) +
                          ",\"tick\":1700000000,\"time\":\"2023-11-14T22:13:20.500000000Z\","
                          "\"level\":1,\"status\":-1,\"code\":-1,"
                          "\"text\":\"say \\\"hi\\\"\\u0009\\ufffd caf\xc3\xa9 \\ufffd\\ufffd\"}");
  EXPECT_EQ(lines[1], "{\"type\":\"log\",\"offset\":" + std::to_string(cbHealth) +
                          ",\"tick\":1700000001,\"time\":\"2023-11-14T22:13:21.500000000Z\","
                          "\"level\":2,\"status\":0,\"code\":2,"
                          "\"text\":\"3, Sensor not responding.\",\"sensor\":3,"
                          "\"health\":\"not responding\"}");
  // The module filled the structure up to frames_q0: frames_q1 lies past its cbSize.
  EXPECT_EQ(lines[2], "{\"type\":\"statistics\",\"offset\":" + std::to_string(cbFigures) +
                          ",\"tick\":1700000002,\"time\":\"2023-11-14T22:13:22.000000000Z\","
                          "\"sensor\":1,\"size\":24,\"datagrams\":7,\"frames_q0\":5}");
  // A record keeps the fields it had, behind its type.
  EXPECT_EQ(lines[3].rfind("{\"type\":\"record\",\"record\":1,\"offset\":" +
                               std::to_string(cbRecord + 8) + ",\"sensor\":1,\"tick\":10,",
                           0),
            0u)
      << lines[3];
  EXPECT_TRUE(Contains(lines[3],
                       ",\"queue\":1,\"frames\":5,\"frame_length\":128,\"types\":[2,2,2,2,2],"
                       "\"checksums_ok\":[true,true,true,true,true],"
                       "\"seq\":[10,11,12,13,14],\"well_formed\":true}"))
      << lines[3];
  EXPECT_EQ(lines[4], "{\"type\":\"end\",\"offset\":" + std::to_string(cbEnd) + "}");
}

}  // namespace
}  // namespace toolstest
