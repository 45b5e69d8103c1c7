// orvane-vehicle's traffic as the module sees it: the mix, injected faults and
// silences, each through a host's capture.
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

bool Contains(const std::string &strText, const std::string &strPart) {
  return strText.find(strPart) != std::string::npos;
}

// The sequence numbers of the frames of a capture, in order.
std::vector<uint32_t> Sequence(const std::vector<Record> &records) {
  std::vector<uint32_t> seqs;
  for (const Record &r : records) {
    for (uint32_t f = 0; f < r.Frames(); ++f)
      seqs.push_back(testframes::GetLe32(r.Frame(f).data() + 32));
  }
  return seqs;
}

struct FaultCase {
  const char *pszName;
  const char *pszOption;
  const char *pszShare;
  uint32_t dwFrames;    // sent
  uint32_t dwPeriod;    // the share damages the last frame of every dwPeriod
  const char *pszSent;  // in the vehicle's summary
  const char *pszGaps;  // in the summary of orvane-records
};

void PrintTo(const FaultCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class FaultTest : public ToolsTest, public ::testing::WithParamInterface<FaultCase> {};

// Damaged frames are spread evenly and keep their sequence numbers: the module
// drops them, the capture holds the others, and orvane-records sees the gaps.
// Type-1 frames only, so that the numbers are plain.
TEST_P(FaultTest, DamagedFramesAreDroppedAndLeaveGaps) {
  const FaultCase &c = GetParam();
  std::vector<uint32_t> expected;
  for (uint32_t k = 0; k < c.dwFrames; ++k) {
    if (k % c.dwPeriod != c.dwPeriod - 1) expected.push_back(k);
  }
  expected.resize(expected.size() / 25 * 25);  // the frames of complete records
  const std::string strCapture = Path("faults.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--mix", "1:0", "--count",
                                std::to_string(c.dwFrames), c.pszOption, c.pszShare});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_TRUE(Contains(vehicle.strOut, c.pszSent)) << vehicle.strOut;
  const Finished host = StopHostAfter(*pHost, strCapture, expected.size() / 25 * 3316);
  ASSERT_EQ(host.iStatus, 0) << host.strErr;

  const std::vector<Record> records = ReadCapture(strCapture);
  ASSERT_EQ(records.size(), expected.size() / 25);
  EXPECT_EQ(Sequence(records), expected);
  for (const Record &r : records) {
    for (uint32_t f = 0; f < r.Frames(); ++f) {
      const Bytes frame = r.Frame(f);
      EXPECT_EQ(frame, testframes::MakeFrame(1, testframes::GetLe32(frame.data() + 32)));
    }
  }
  const Finished summary = Run(ORVANE_RECORDS_PATH, {strCapture});
  EXPECT_TRUE(Contains(summary.strOut, c.pszGaps)) << summary.strOut;
}

// A frame of the wrong length also makes the module drop the record its queue
// was collecting, so that share damages the frame right after each record.
const FaultCase kFaultCases[] = {
    {"BadChecksum", "--bad-checksum", "20%", 125, 5, ", 25 bad checksum,",
     "sequence of sensor 1, type 1: 0 to 123, 24 gaps, 24 frames missing, 0 out of order\n"},
    {"UnknownType", "--unknown-type", "0.2", 125, 5, ", 25 unknown type,",
     "sequence of sensor 1, type 1: 0 to 123, 24 gaps, 24 frames missing, 0 out of order\n"},
    {"BadLength", "--bad-length", "0.038462", 130, 26, ", 5 bad length,",
     "sequence of sensor 1, type 1: 0 to 128, 4 gaps, 4 frames missing, 0 out of order\n"},
};

INSTANTIATE_TEST_SUITE_P(Tools, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &param) {
                           return param.param.pszName;
                         });

// A mix of 1:1 alternates the types: ten frames make one type-2 record and
// leave five type-1 frames waiting for more.
TEST_F(ToolsTest, MixSetsTheShareOfEachType) {
  const std::string strCapture = Path("mix.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--mix", "1:1", "--count", "10"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_TRUE(Contains(vehicle.strOut, "sent 10 frames (5 type 1, 5 type 2)")) << vehicle.strOut;
  const Finished host = StopHostAfter(*pHost, strCapture, 756);
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  ExpectRecords(ReadCapture(strCapture), {{1, 0, 5}}, 1);
}

// A silence delays the frames after it; none is lost. Frames 0 to 12 go out in
// the first 50 ms, then nothing for 400 ms, so the second record's first frame
// (frame 25) arrives at least 400 ms after the first record's.
TEST_F(ToolsTest, SilenceHoldsTheFramesBack) {
  const std::string strCapture = Path("silence.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "250", "--mix", "1:0",
                                                     "--count", "75", "--silence", "0.05:0.4"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_TRUE(Contains(vehicle.strOut, "0.4 s silent")) << vehicle.strOut;
  const Finished host = StopHostAfter(*pHost, strCapture, 3 * 3316);
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  const std::vector<Record> records = ReadCapture(strCapture);
  ExpectRecords(records, {{0, 0, 25}, {0, 25, 25}, {0, 50, 25}}, 1);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_GE(records[1].dwTick - records[0].dwTick, 400u);
}

}  // namespace
}  // namespace toolstest
