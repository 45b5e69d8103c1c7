// orvane-records over captures built here, record by record, so that each case
// holds exactly the sequence numbers or the damage it is about.
#include "tests/tools/CaptureFiles.h"
#include "tests/tools/ToolsFixture.h"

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

}  // namespace
}  // namespace toolstest
