// orvane-vehicle --replay: a capture file that the test writes with the frames
// of a live run replays into the same records as the live run.
#include <pcap/pcap.h>

#include "tests/tools/PcapFiles.h"
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

constexpr uint32_t kCycles = 6;                // of the default mix: 180 frames, 12 records
constexpr uint16_t kCapturedPort = 3100;       // where the captured vehicle sent to
constexpr uint32_t kGapAfterFrame = 89;        // the capture pauses after this frame ...
constexpr uint32_t kGapMicroseconds = 400000;  // ... for this long

// The frames of a live run of kCycles, with a pause in the middle, beside a
// datagram to another port and a packet that is not UDP.
std::vector<Packet> CapturedPackets() {
  std::vector<Packet> packets;
  uint64_t qwAt = 0;
  const std::vector<Bytes> frames = DefaultMixFrames(kCycles);
  for (uint32_t i = 0; i < frames.size(); ++i) {
    packets.push_back({qwAt, IpPacket(frames[i], kCapturedPort)});
    if (i == 10) {
      packets.push_back({qwAt, IpPacket(testframes::MakeFrame(1, 777), 9999)});
      packets.push_back({qwAt, IpPacket(testframes::MakeFrame(1, 778), kCapturedPort, 6)});
    }
    qwAt += i == kGapAfterFrame ? kGapMicroseconds : 1000;
  }
  return packets;
}

void Append32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

// pcapng, which libpcap reads but does not write: a section header, one
// interface of raw IP packets, one enhanced packet block per packet.
void WritePcapng(const std::string &strPath, const std::vector<Packet> &packets) {
  std::string s;
  Append32(s, 0x0A0D0D0A);
  Append32(s, 28);
  Append32(s, 0x1A2B3C4D);
  Append32(s, 1);  // version 1.0
  Append32(s, 0xFFFFFFFF);
  Append32(s, 0xFFFFFFFF);  // section length unknown
  Append32(s, 28);
  Append32(s, 1);
  Append32(s, 20);
  Append32(s, 101);  // LINKTYPE_RAW; reserved 0
  Append32(s, 65535);
  Append32(s, 20);
  for (const Packet &packet : packets) {
    const uint64_t qwTime =
        1700000000ull * 1000000 + packet.qwMicroseconds;  // microseconds, the default
    const size_t cbPadded = (packet.ip.size() + 3) & ~size_t{3};
    const auto cbBlock = static_cast<uint32_t>(32 + cbPadded);
    Append32(s, 6);
    Append32(s, cbBlock);
    Append32(s, 0);
    Append32(s, static_cast<uint32_t>(qwTime >> 32));
    Append32(s, static_cast<uint32_t>(qwTime));
    Append32(s, static_cast<uint32_t>(packet.ip.size()));
    Append32(s, static_cast<uint32_t>(packet.ip.size()));
    s.append(packet.ip.begin(), packet.ip.end());
    s.append(cbPadded - packet.ip.size(), '\0');
    Append32(s, cbBlock);
  }
  WriteFile(strPath, s);
}

struct ReplayCase {
  const char *pszName;
  bool bPcapng;
  std::vector<std::string> timing;
  double dSpeed;  // 0 for --fast
};

void PrintTo(const ReplayCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class ReplayTest : public ToolsTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayTest, ReplayMakesTheRecordsOfTheLiveRun) {
  const ReplayCase &c = GetParam();
  const std::vector<Record> live = ReadCapture(LiveRun(kCycles, Path("live.orvcap")));

  const std::string strFile = Path(c.bPcapng ? "vehicle.pcapng" : "vehicle.pcap");
  c.bPcapng ? WritePcapng(strFile, CapturedPackets()) : WritePcap(strFile, CapturedPackets());
  const std::string strCapture = Path("replay.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  std::vector<std::string> args = {"--replay", strFile,         "--to",
                                   To(),       "--filter-port", std::to_string(kCapturedPort)};
  args.insert(args.end(), c.timing.begin(), c.timing.end());
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, args);
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_NE(vehicle.strOut.find("replayed 180 datagrams of 182 packets"), std::string::npos)
      << vehicle.strOut;
  EXPECT_NE(vehicle.strOut.find("(0 not IP, 1 not UDP, 0 fragments, 0 malformed, 1 filtered out)"),
            std::string::npos)
      << vehicle.strOut;
  const Finished host = StopHostAfter(*pHost, strCapture, kCycles * (3316 + 756));
  ASSERT_EQ(host.iStatus, 0) << host.strErr;

  const std::vector<Record> replayed = ReadCapture(strCapture);
  ExpectRecords(replayed, DefaultMixRecords(kCycles), 1);
  ASSERT_EQ(replayed.size(), live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    // Alike but for the times: the wall-clock time at 20..31, the tick at 64..67.
    Bytes a = live[i].bytes;
    Bytes b = replayed[i].bytes;
    for (Bytes *p : {&a, &b}) {
      std::fill(p->begin() + 20, p->begin() + 32, 0);
      std::fill(p->begin() + 64, p->begin() + 68, 0);
    }
    EXPECT_EQ(a, b) << "record " << i + 1;
  }
  if (c.dSpeed > 0) {
    // Records 5 and 7 start with frames 60 and 90, on either side of the pause.
    const double dPauseMs = kGapMicroseconds / 1000.0 / c.dSpeed;
    EXPECT_GE(replayed[6].dwTick - replayed[4].dwTick, static_cast<uint32_t>(dPauseMs * 0.75));
  }
}

const ReplayCase kReplayCases[] = {
    {"PcapAsFastAsPossible", false, {"--fast"}, 0},
    {"PcapAtTwiceThePace", false, {"--speed", "2"}, 2},
    {"PcapngAtTheOriginalPace", true, {}, 1},
};

INSTANTIATE_TEST_SUITE_P(Tools, ReplayTest, ::testing::ValuesIn(kReplayCases),
                         [](const ::testing::TestParamInfo<ReplayCase> &param) {
                           return param.param.pszName;
                         });

// A filter that matches no datagram of the file says so, with what was sent.
TEST_F(ToolsTest, FilterPortThatMatchesNothingSaysSo) {
  const std::string strPcap = Path("capture.pcap");
  WritePcap(strPcap, CapturedPackets());
  const testsupport::PlainSocket sink(testsupport::kLoopback, m_wPort);
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH,
                               {"--replay", strPcap, "--to", To(), "--fast", "--filter-port", "4"});
  EXPECT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_NE(vehicle.strErr.find("orvane-vehicle: warning: --filter-port 4 matched none of the "
                                "181 UDP datagrams: 0 sent\n"),
            std::string::npos)
      << vehicle.strErr;
}

}  // namespace
}  // namespace toolstest
