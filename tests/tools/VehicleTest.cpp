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

// A counter of the link's statistics in a statistics entry's body: after the
// tick, the time and the sensor asked come the structure's bytes.
uint64_t Figure(const Bytes &body, size_t cbAt) {
  if (body.size() < 20 + cbAt + 8) return ~uint64_t{0};
  const unsigned char *p = body.data() + 20 + cbAt;
  return testframes::GetLe32(p) | uint64_t{testframes::GetLe32(p + 4)} << 32;
}
constexpr size_t kDatagramsAt = 8, kEmptyAt = 32, kShortAt = 40, kForeignAt = 72;
constexpr size_t kLastForeignAt = 80;

class DatagramFaultTest : public ToolsTest {
 protected:
  // Stops the host once its capture holds figures of cDatagrams datagrams (the
  // host writes them once a second); the last figures.
  Bytes StopHostAfterFigures(Process &host, const std::string &strCapture,
                             uint64_t cDatagrams) const {
    Bytes last;
    EXPECT_TRUE(WaitUntil([&] {
      const CaptureContents contents = ReadContents(strCapture);
      if (contents.statistics.empty()) return false;
      last = contents.statistics.back();
      return Figure(last, kDatagramsAt) == cDatagrams;
    })) << "the figures did not reach "
        << cDatagrams << " datagrams";
    host.Signal(SIGINT);
    EXPECT_EQ(host.Wait().iStatus, 0);
    return last;
  }
};

// Empty and short datagrams in place of frames: the link counts each as the
// vehicle says it sent them, and the summary of the capture gives the totals.
TEST_F(DatagramFaultTest, EmptyAndShortDatagramsAreCountedAsSent) {
  const std::string strCapture = Path("datagrams.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "3000", "--mix", "1:0",
                                "--empty", "1%", "--short", "2%"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_TRUE(Contains(vehicle.strOut, "sent 3000 frames (3000 type 1, 0 type 2)"))
      << vehicle.strOut;
  EXPECT_TRUE(Contains(vehicle.strOut, ", 0 unknown type, 30 empty, 60 short,")) << vehicle.strOut;
  const Bytes figures = StopHostAfterFigures(*pHost, strCapture, 3000);
  EXPECT_EQ(Figure(figures, kEmptyAt), 30u);
  EXPECT_EQ(Figure(figures, kShortAt), 60u);
  const Finished summary = Run(ORVANE_RECORDS_PATH, {strCapture});
  EXPECT_TRUE(Contains(summary.strOut,
                       "\nlink datagrams: 3000; frames 2910 / 0 (queue 0 / 1)\n"
                       "link refused: 30 empty, 60 shorter than the header, 0 bad checksum, 0 "
                       "unknown type, 0 wrong length\n"))
      << summary.strOut;
  // Each used up its frame's sequence number; the last, frame 2999, follows the
  // last whole record.
  EXPECT_TRUE(Contains(summary.strOut,
                       "sequence of sensor 1, type 1: 0 to 2988, 89 gaps, 89 "
                       "frames missing, 0 out of order\n"))
      << summary.strOut;
}

// A restart every 0.1 s: frames 200 and 400 start the numbers of each type at 0.
TEST_F(DatagramFaultTest, RestartStartsTheSequenceNumbersAgain) {
  const std::string strCapture = Path("restarts.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count",
                                                     "600", "--restart-every", "0.1"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_TRUE(Contains(vehicle.strOut, ", 2 restarts, 0 foreign\n")) << vehicle.strOut;
  StopHostAfterFigures(*pHost, strCapture, 600);
  const std::vector<Record> records = ReadCapture(strCapture);
  std::map<int, std::vector<uint32_t>> starts;  // the frames numbered 0, by queue
  for (const Record &r : records) {
    for (uint32_t f = 0; f < r.Frames(); ++f) {
      if (testframes::GetLe32(r.Frame(f).data() + 32) == 0) starts[r.Queue()].push_back(f);
    }
  }
  EXPECT_EQ(starts[0].size(), 3u);
  EXPECT_EQ(starts[1].size(), 3u);
  const Finished summary = Run(ORVANE_RECORDS_PATH, {strCapture});
  for (const char *pszType : {"1", "2"}) {
    EXPECT_TRUE(Contains(summary.strOut, std::string("sequence of sensor 1, type ") + pszType +
                                             ": 3 segments (the vehicle restarted), no gaps\n"))
        << summary.strOut;
  }
}

// Another sender on this machine (127.0.0.2, on the loopback interface) sends two
// bursts amid the vehicle's frames: the link counts them as foreign and names the
// sender, and the records hold the vehicle's frames alone.
TEST_F(DatagramFaultTest, BurstFromAnotherSenderIsCountedAsForeign) {
  const std::string strCapture = Path("foreign.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "300", "--foreign-burst",
                                "0.05:40", "--foreign-burst", "0.1:10"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_TRUE(Contains(vehicle.strOut, ", 0 restarts, 50 foreign from 127.0.0.2\n"))
      << vehicle.strOut;
  const Bytes figures = StopHostAfterFigures(*pHost, strCapture, 300);
  EXPECT_EQ(Figure(figures, kForeignAt), 50u);
  ASSERT_GE(figures.size(), 20 + kLastForeignAt + 4);
  EXPECT_EQ(testframes::GetLe32(figures.data() + 20 + kLastForeignAt), 0x7F000002u);
  ExpectRecords(ReadCapture(strCapture), DefaultMixRecords(10), 1);
  const Finished summary = Run(ORVANE_RECORDS_PATH, {strCapture});
  EXPECT_TRUE(Contains(summary.strOut,
                       "\nlink foreign: 50 from other senders than the Address, the "
                       "latest 127.0.0.2\n"))
      << summary.strOut;
}

}  // namespace
}  // namespace toolstest
