// orvane-dump over loopback: the datagrams to a port as they pass lo, while a host
// receives on the port (or nothing does), each with the verdict the module gives
// it; its filters, its pcap file, and the capture refused to a user without the
// right to capture.
#include <regex>
#include <set>

#include "tests/tools/PcapFiles.h"
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

using testsupport::kLoopback;
using testsupport::kOtherLoopback;
using testsupport::PlainSocket;

// One line of the dump, in its parts.
struct DumpLine {
  double dTime = 0;       // seconds since 1970, from the local time shown
  std::string strSender;  // ADDR:PORT
  size_t cbLength = 0;
  std::string strType;     // a number, or "-"
  std::string strSeq;      // a number, or "-"
  std::string strVerdict;  // "ok queue 0", "refused: bad checksum", ...
};

// The lines of the dump's output; a failure for a line of another form.
std::vector<DumpLine> ParseDump(const std::string &strOut) {
  static const std::regex kLine(
      R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d{6}) (\d+\.\d+\.\d+\.\d+:\d+) len (\d+) type (\d+|-) seq (\d+|-) (ok queue [01]|refused: .+)$)");
  std::vector<DumpLine> lines;
  for (const std::string &strLine : Lines(strOut)) {
    std::smatch match;
    if (!std::regex_match(strLine, match, kLine)) {
      ADD_FAILURE() << "not a line of the dump: " << strLine;
      continue;
    }
    tm local{};
    local.tm_isdst = -1;
    EXPECT_NE(strptime(match[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &local), nullptr);
    const double dTime = static_cast<double>(mktime(&local)) + std::stod(match[2]);
    lines.push_back({dTime, match[3], std::stoul(match[4]), match[5], match[6], match[7]});
  }
  return lines;
}

// The refusal counters and the frames taken of the host's last statistics, from
// empty to wrong length, then queue 0 and queue 1 ("ok queue 0", "ok queue 1").
std::map<std::string, uint64_t> ModuleCounts(const std::string &strCapture) {
  const CaptureContents contents = ReadContents(strCapture);
  std::map<std::string, uint64_t> counts;
  EXPECT_FALSE(contents.statistics.empty());
  if (contents.statistics.empty()) return counts;
  const Bytes &figures = contents.statistics.back();
  // After the entry's tick, time and sensor index (20 bytes): cbSize and its
  // padding, the datagrams, the two queues' frames, the five causes.
  const auto word64 = [&](size_t cbAt) {
    const unsigned char *p = figures.data() + 20 + cbAt;
    return testframes::GetLe32(p) | uint64_t{testframes::GetLe32(p + 4)} << 32;
  };
  counts["ok queue 0"] = word64(16);
  counts["ok queue 1"] = word64(24);
  const char *const causes[] = {"empty", "shorter than its header", "bad checksum", "unknown type",
                                "wrong length"};
  for (size_t i = 0; i < 5; ++i) counts[causes[i]] = word64(32 + 8 * i);
  return counts;
}

// The dump's verdicts counted as ModuleCounts names them: a cause without its value.
std::map<std::string, uint64_t> DumpCounts(const std::vector<DumpLine> &lines) {
  std::map<std::string, uint64_t> counts;
  for (const char *pszName : {"ok queue 0", "ok queue 1", "empty", "shorter than its header",
                              "bad checksum", "unknown type", "wrong length"}) {
    counts[pszName] = 0;
  }
  for (const DumpLine &line : lines) {
    std::string strCause = line.strVerdict;
    if (strCause.rfind("refused: ", 0) == 0) strCause = strCause.substr(9);
    for (const char *pszWithValue : {"unknown type", "wrong length"}) {
      if (strCause.rfind(pszWithValue, 0) == 0) strCause = pszWithValue;
    }
    ++counts[strCause];
  }
  return counts;
}

class DumpTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    // The capture needs the right to it, which a test run by another user lacks.
    const Finished probe = Run(ORVANE_DUMP_PATH, {"-i", "lo", "-d", "0.001"});
    if (probe.iStatus == 3) GTEST_SKIP() << "no permission to capture here: " << probe.strErr;
    ASSERT_EQ(probe.iStatus, 0) << probe.strErr;
  }

  // A dump of the test's port on lo that listens already.
  std::unique_ptr<Process> StartDump(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-i", "lo", "-p", std::to_string(m_wPort)});
    auto pDump = Spawn(ORVANE_DUMP_PATH, args, "dump");
    EXPECT_TRUE(pDump->WaitForErr("listening on lo")) << pDump->Err();
    return pDump;
  }
};

// A datagram the test sends, and what the dump shows of it.
struct Sent {
  Bytes bytes;
  const char *pszType;
  const char *pszSeq;
  const char *pszVerdict;
};

Bytes Damaged(Bytes frame, size_t cbAt) {
  frame[cbAt] ^= 0x01;
  return frame;
}

// A valid frame of any type and length.
Bytes Frame(uint32_t dwType, uint32_t dwSeq, size_t cbLength = 128) {
  return testframes::MakeFrame(dwType, dwSeq, cbLength);
}

// Every verdict the module gives, in the order it asks: the checksum before the
// type, the type before the length.
std::vector<Sent> EveryVerdict() {
  return {
      {{}, "-", "-", "refused: empty"},
      {Bytes(11, 0xAB), "-", "-", "refused: shorter than its header"},
      {Bytes(31, 0x00), "0", "-", "refused: shorter than its header"},
      {Frame(1, 0, 32), "1", "-", "refused: wrong length 32"},
      {Damaged(Frame(1, 7), 100), "1", "7", "refused: bad checksum"},
      {Damaged(Frame(1, 8), 26), "1", "8", "refused: bad checksum"},
      {Damaged(Frame(3, 9, 129), 40), "3", "9", "refused: bad checksum"},
      {Frame(3, 10, 128), "3", "10", "refused: unknown type 3"},
      {Frame(257, 11, 128), "257", "11", "refused: unknown type 257"},
      {Frame(3, 12, 129), "3", "12", "refused: unknown type 3"},
      {Frame(1, 13, 129), "1", "13", "refused: wrong length 129"},
      {Frame(2, 14, 1400), "2", "14", "refused: wrong length 1400"},
      {Frame(1, 15), "1", "15", "ok queue 0"},
      {Frame(2, 16), "2", "16", "ok queue 1"},
  };
}

// Seconds since 1970 by the system's clock, which dates the captured packets.
double WallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(DumpTest, ShowsEachDatagramWithTheVerdictTheModuleGivesIt) {
  const std::string strCapture = Path("host.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const std::vector<Sent> sent = EveryVerdict();
  auto pDump = StartDump({"-c", std::to_string(sent.size())});
  const PlainSocket sender(kLoopback, 0);
  ASSERT_TRUE(sender.Bound());
  const double dBefore = WallClock();
  for (const Sent &s : sent) ASSERT_TRUE(sender.SendTo(m_wPort, s.bytes));
  const double dAfter = WallClock();

  const Finished dump = pDump->Wait();
  ASSERT_EQ(dump.iStatus, 0) << dump.strErr;
  const std::vector<DumpLine> lines = ParseDump(dump.strOut);
  ASSERT_EQ(lines.size(), sent.size()) << dump.strOut;
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i + 1));
    EXPECT_EQ(lines[i].strSender, "127.0.0.1:" + std::to_string(sender.Port()));
    EXPECT_EQ(lines[i].cbLength, sent[i].bytes.size());
    EXPECT_EQ(lines[i].strType, sent[i].pszType);
    EXPECT_EQ(lines[i].strSeq, sent[i].pszSeq);
    EXPECT_EQ(lines[i].strVerdict, sent[i].pszVerdict);
    // Each at the time it was sent, to the microsecond shown (and a double's
    // rounding), in order.
    EXPECT_GE(lines[i].dTime, dBefore - 2e-6);
    EXPECT_LE(lines[i].dTime, dAfter + 2e-6);
    if (i > 0) {
      EXPECT_GE(lines[i].dTime, lines[i - 1].dTime);
    }
  }
  EXPECT_NE(dump.strErr.find("orvane-dump: 14 datagrams to UDP port " + std::to_string(m_wPort) +
                             " on lo, 14 shown: 2 ok, 12 refused (1 empty, 2 shorter than its "
                             "header, 3 bad checksum, 3 unknown type, 3 wrong length); 0 "
                             "dropped by the system\n"),
            std::string::npos)
      << dump.strErr;

  // The host received them all meanwhile, and its module judged them alike.
  pHost->Signal(SIGINT);
  const Finished host = pHost->Wait();
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  EXPECT_EQ(ModuleCounts(strCapture), DumpCounts(lines));
}

TEST_F(DumpTest, AgreesWithTheModuleOnTheVehiclesFaults) {
  const std::string strCapture = Path("host.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  constexpr int kFrames = 300;
  auto pDump = StartDump({"--count", std::to_string(kFrames)});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH,
          {"--to", To(), "--rate", "3000", "--count", std::to_string(kFrames), "--bad-checksum",
           "10%", "--bad-length", "5%", "--unknown-type", "0.05"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;

  const Finished dump = pDump->Wait();
  ASSERT_EQ(dump.iStatus, 0) << dump.strErr;
  const std::vector<DumpLine> lines = ParseDump(dump.strOut);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kFrames));
  // The vehicle's frames in the order it sent them, damaged ones included: each
  // type's sequence numbers rising, and together (a frame of type 3 carries the
  // number of the type it had) each number of the 250 type-1 and 50 type-2 frames
  // of the default mix once.
  std::map<std::string, int64_t> last = {{"1", -1}, {"2", -1}};
  std::multiset<uint32_t> seqs;
  for (const DumpLine &line : lines) {
    SCOPED_TRACE(line.strType + " " + line.strSeq + " " + line.strVerdict);
    ASSERT_NE(line.strSeq, "-");
    const uint32_t dwSeq = static_cast<uint32_t>(std::stoul(line.strSeq));
    seqs.insert(dwSeq);
    if (line.strType != "3") {
      ASSERT_TRUE(last.count(line.strType));
      EXPECT_GT(dwSeq, last[line.strType]);
      last[line.strType] = dwSeq;
    }
    EXPECT_EQ(line.cbLength, line.strVerdict == "refused: wrong length 129" ? 129u : 128u);
  }
  std::multiset<uint32_t> expected;
  for (uint32_t i = 0; i < 250; ++i) expected.insert(i);
  for (uint32_t i = 0; i < 50; ++i) expected.insert(i);
  EXPECT_EQ(seqs, expected);
  const std::map<std::string, uint64_t> counts = DumpCounts(lines);
  EXPECT_EQ(counts.at("bad checksum"), 30u);
  EXPECT_EQ(counts.at("wrong length"), 15u);
  EXPECT_EQ(counts.at("unknown type"), 15u);

  pHost->Signal(SIGINT);
  const Finished host = pHost->Wait();
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  EXPECT_EQ(ModuleCounts(strCapture), counts);
}

// Several dumps at once over the same traffic to a port that nothing binds, each
// with its filters, each ended by its count: a dump that shows one datagram too
// many ends early with the wrong lines; one that shows too few does not end.
TEST_F(DumpTest, FiltersBySenderTypeAndVerdict) {
  if (!testsupport::SendsFromOtherLoopback()) GTEST_SKIP() << "no second loopback address";
  const PlainSocket a(kLoopback, 0);
  const PlainSocket b(kLoopback, 0);
  const PlainSocket c(kOtherLoopback, 0);
  ASSERT_TRUE(a.Bound() && b.Bound() && c.Bound());
  const std::string strA = "127.0.0.1:" + std::to_string(a.Port());
  const std::string strB = "127.0.0.1:" + std::to_string(b.Port());
  const std::string strC = "127.0.0.2:" + std::to_string(c.Port());
  struct Filtered {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // "SENDER SEQ VERDICT" per line
  };
  // Sent: seq 0 to 3 from a (seq 2 with a bad checksum), 4 and 5 from b (seq 4 of
  // type 3), 6 to 9 from c (seq 8 of 129 bytes, seq 9 of type 2).
  const std::vector<Filtered> filters = {
      {{"--sender", "127.0.0.2"},
       {strC + " 6 ok queue 0", strC + " 7 ok queue 0", strC + " 8 refused: wrong length 129",
        strC + " 9 ok queue 1"}},
      {{"-s", strA, "--verdict", "ok"},
       {strA + " 0 ok queue 0", strA + " 1 ok queue 0", strA + " 3 ok queue 0"}},
      {{"-s", strB}, {strB + " 4 refused: unknown type 3", strB + " 5 ok queue 0"}},
      {{"--type", "2", "-t", "3"}, {strB + " 4 refused: unknown type 3", strC + " 9 ok queue 1"}},
      {{"-v", "checksum", "-v", "length"},
       {strA + " 2 refused: bad checksum", strC + " 8 refused: wrong length 129"}},
      {{"-v", "refused", "-s", "127.0.0.2", "-s", "127.0.0.1"},
       {strA + " 2 refused: bad checksum", strB + " 4 refused: unknown type 3",
        strC + " 8 refused: wrong length 129"}},
  };
  std::vector<std::unique_ptr<Process>> dumps;
  for (const Filtered &f : filters) {
    std::vector<std::string> args = f.args;
    args.insert(args.end(), {"-c", std::to_string(f.expected.size())});
    dumps.push_back(StartDump(args));
  }
  for (uint32_t dwSeq = 0; dwSeq < 10; ++dwSeq) {
    const uint32_t dwType = dwSeq == 4 ? 3 : dwSeq == 9 ? 2 : 1;
    Bytes frame = testframes::MakeFrame(dwType, dwSeq, dwSeq == 8 ? 129 : 128);
    if (dwSeq == 2) frame[60] ^= 0x01;
    ASSERT_TRUE((dwSeq < 4 ? a : dwSeq < 6 ? b : c).SendTo(m_wPort, frame));
  }
  for (size_t i = 0; i < filters.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(filters[i].args));
    const Finished dump = dumps[i]->Wait();
    EXPECT_EQ(dump.iStatus, 0) << dump.strErr;
    std::vector<std::string> shown;
    for (const DumpLine &line : ParseDump(dump.strOut))
      shown.push_back(line.strSender + " " + line.strSeq + " " + line.strVerdict);
    EXPECT_EQ(shown, filters[i].expected);
  }
}

// The packets shown, and only they, in a pcap file of lo's link type that tcpdump
// reads and in which Wireshark's dissector of the frames finds the same refusals.
TEST_F(DumpTest, WritesThePacketsShownToAPcapFile) {
  const std::string strPcap = Path("dump.pcap");
  auto pDump = StartDump({"-w", strPcap, "--verdict", "refused", "-c", "3"});
  const PlainSocket sender(kLoopback, 0);
  ASSERT_TRUE(sender.Bound());
  const std::vector<Bytes> sent = {testframes::MakeFrame(1, 0),
                                   Damaged(testframes::MakeFrame(1, 1), 90),
                                   testframes::MakeFrame(2, 2), Frame(1, 3, 129), Bytes(20, 0x11)};
  for (const Bytes &bytes : sent) ASSERT_TRUE(sender.SendTo(m_wPort, bytes));
  const Finished dump = pDump->Wait();
  ASSERT_EQ(dump.iStatus, 0) << dump.strErr;
  ASSERT_EQ(ParseDump(dump.strOut).size(), 3u) << dump.strOut;

  EXPECT_EQ(ReadUdpPayloads(strPcap), (std::vector<Bytes>{sent[1], sent[3], sent[4]}));
#ifdef ORVANE_TCPDUMP
  const Finished read = Spawn(ORVANE_TCPDUMP, {"-n", "-r", strPcap}, "tcpdump")->Wait();
  ASSERT_EQ(read.iStatus, 0) << read.strErr;
  EXPECT_NE(read.strErr.find("link-type EN10MB"), std::string::npos) << read.strErr;
  const std::vector<std::string> lines = Lines(read.strOut);
  ASSERT_EQ(lines.size(), 3u) << read.strOut;
  const std::string strFlow =
      "IP 127.0.0.1." + std::to_string(sender.Port()) + " > 127.0.0.1." + std::to_string(m_wPort);
  const size_t cbShown[] = {128, 129, 20};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(lines[i].find(strFlow + ": UDP, length " + std::to_string(cbShown[i])),
              std::string::npos)
        << lines[i];
  }
#endif
#ifdef ORVANE_TSHARK
  const Finished dissected = Spawn(ORVANE_TSHARK,
                                   {"-X", "lua_script:" ORVANE_DISSECTOR, "-r", strPcap, "-d",
                                    "udp.port==" + std::to_string(m_wPort) + ",orvane", "-T",
                                    "fields", "-e", "orvane.refused"},
                                   "tshark")
                                 ->Wait(Ms(30000));
  ASSERT_EQ(dissected.iStatus, 0) << dissected.strErr;
  EXPECT_EQ(Lines(dissected.strOut), (std::vector<std::string>{"bad checksum", "wrong length 129",
                                                               "shorter than its header"}));
#endif
}

// "-w -": the pcap on standard output, for a pipe into tcpdump or Wireshark, and
// the lines on standard error.
TEST_F(DumpTest, WritesThePcapToStandardOutput) {
  auto pDump = StartDump({"-w", "-", "-c", "2"});
  const PlainSocket sender(kLoopback, 0);
  ASSERT_TRUE(sender.Bound());
  ASSERT_TRUE(sender.SendFrames(m_wPort, 1, 2));
  const Finished dump = pDump->Wait();
  ASSERT_EQ(dump.iStatus, 0) << dump.strErr;
  WriteFile(Path("stdout.pcap"), dump.strOut);
  EXPECT_EQ(ReadUdpPayloads(Path("stdout.pcap")),
            (std::vector<Bytes>{testframes::MakeFrame(1, 0), testframes::MakeFrame(1, 1)}));
  std::string strLines;
  for (const std::string &strLine : Lines(dump.strErr)) {
    if (strLine.rfind("orvane-dump: ", 0) != 0) strLines += strLine + "\n";
  }
  const std::vector<DumpLine> lines = ParseDump(strLines);
  ASSERT_EQ(lines.size(), 2u) << dump.strErr;
  EXPECT_EQ(lines[1].strSeq, "1");
}

// The duration ends a run in which nothing came; the end report says so.
TEST_F(DumpTest, DurationEndsAQuietRun) {
  const auto start = std::chrono::steady_clock::now();
  const Finished dump =
      Run(ORVANE_DUMP_PATH, {"-i", "lo", "-p", std::to_string(m_wPort), "-d", "0.3"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(dump.iStatus, 0) << dump.strErr;
  EXPECT_EQ(dump.strOut, "");
  EXPECT_NE(dump.strErr.find("0 datagrams to UDP port " + std::to_string(m_wPort) +
                             " on lo, 0 shown: 0 ok, 0 refused; 0 dropped by the system"),
            std::string::npos)
      << dump.strErr;
  EXPECT_GE(elapsed, Ms(300));
}

// SIGINT ends a run without a bound, with the end report.
TEST_F(DumpTest, InterruptEndsTheRun) {
  auto pDump = StartDump({});
  const PlainSocket sender(kLoopback, 0);
  ASSERT_TRUE(sender.SendFrames(m_wPort, 2, 3));
  ASSERT_TRUE(WaitUntil([&] { return Lines(pDump->Out()).size() == 3; })) << pDump->Out();
  pDump->Signal(SIGINT);
  const Finished dump = pDump->Wait();
  EXPECT_EQ(dump.iStatus, 0) << dump.strErr;
  EXPECT_NE(dump.strErr.find(" 3 shown: 3 ok, 0 refused"), std::string::npos) << dump.strErr;
}

TEST_F(DumpTest, NoSuchInterfaceIsAnError) {
  const Finished dump = Run(ORVANE_DUMP_PATH, {"-i", "nosuch0"});
  EXPECT_EQ(dump.iStatus, 1);
  EXPECT_EQ(dump.strErr, "orvane-dump: cannot capture on nosuch0: no such interface\n");
}

TEST_F(DumpTest, AFileThatCannotBeWrittenIsAnError) {
  const Finished dump = Run(ORVANE_DUMP_PATH, {"-i", "lo", "-w", Path("none/dump.pcap")});
  EXPECT_EQ(dump.iStatus, 1);
  EXPECT_EQ(dump.strErr, "orvane-dump: cannot write " + Path("none/dump.pcap") +
                             ": No such file or directory\n");
}

// A write that fails while the dump runs (a full disk) ends it with the error, not
// with a file that silently lacks the packets.
TEST_F(DumpTest, AWriteErrorEndsTheRun) {
  auto pDump = StartDump({"-w", "/dev/full"});
  const PlainSocket sender(kLoopback, 0);
  ASSERT_TRUE(sender.SendFrames(m_wPort, 1, 1));
  const Finished dump = pDump->Wait();
  EXPECT_EQ(dump.iStatus, 1);
  EXPECT_NE(dump.strErr.find("orvane-dump: cannot write /dev/full: No space left on device\n"),
            std::string::npos)
      << dump.strErr;
}

// Without the right to capture, the dump says so, with what gives it, and exits
// with a status of its own. The test drops to the user nobody, so it needs root.
TEST_F(ToolsTest, DumpWithoutThePermissionToCaptureSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "the test needs root, to run the dump as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv (util-linux)";
  const Finished dump = Spawn("/usr/bin/setpriv",
                              {"--reuid=65534", "--regid=65534", "--clear-groups", ORVANE_DUMP_PATH,
                               "-i", "lo", "-c", "1"},
                              "nobody")
                            ->Wait();
  EXPECT_EQ(dump.iStatus, 3);
  EXPECT_EQ(dump.strOut, "");
  EXPECT_EQ(dump.strErr.rfind("orvane-dump: no permission to capture on lo (", 0), 0u)
      << dump.strErr;
  EXPECT_NE(
      dump.strErr.find("): it needs what tcpdump needs: run it as root, or give it the "
                       "capability CAP_NET_RAW: setcap cap_net_raw=eip " ORVANE_DUMP_PATH "\n"),
      std::string::npos)
      << dump.strErr;
}

}  // namespace
}  // namespace toolstest
