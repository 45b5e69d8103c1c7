// What orvane-host tells of a run while it runs, beyond its log: the link watch
// (a link on which nothing arrives, or only other senders' datagrams) on the
// terminal and in the log, and the status feed of --status-json, read with a
// real JSON parser and checked against what the vehicle sent.
#include <sys/stat.h>

#include <ctime>

#include "tests/tools/Terminal.h"
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

bool Contains(const std::string &strText, const std::string &strPart) {
  return strText.find(strPart) != std::string::npos;
}

std::string Port(unsigned short wPort) { return std::to_string(wPort); }

// The one test that waits out the watch's 5 s (about 6 s in all): two hosts side
// by side, one that nothing reaches, one that only another sender reaches.
TEST_F(ToolsTest, AQuietLinkSaysWhatArrivesAndWhereTheVehicleMustSend) {
  TerminalProcess quiet({ORVANE_HOST_PATH}, "ORVANE_REGISTRY=" + SettingsPath());
  ASSERT_TRUE(quiet.Started());
  const unsigned short wOther = FreeUdpPort();
  ASSERT_NE(wOther, 0);
  testsupport::WriteSettings(Path("other.reg"), AddressLine("127.0.0.1") + PortLine(wOther));
  Process foreign({ORVANE_HOST_PATH}, {{"ORVANE_REGISTRY", Path("other.reg")}}, Path("foreign"));
  ASSERT_TRUE(foreign.WaitForErr("listening on UDP port")) << foreign.Err();
  const Finished sent = Run(ORVANE_VEHICLE_PATH, {"--to", "127.0.0.1:" + Port(wOther), "--from",
                                                  "127.0.0.2", "--count", "40", "--rate", "1000"});
  ASSERT_EQ(sent.iStatus, 0) << sent.strErr;

  const std::string strPort = Port(m_wPort);
  const std::string strNothing = "[orvane-host] Nothing arrives on UDP port " + strPort +
                                 ": no datagram for 5 s. The vehicle must send to UDP port " +
                                 strPort + " of this machine (";
  ASSERT_TRUE(quiet.WaitForScreen(strNothing, Ms(10000))) << quiet.Screen();
  // First on the status line, where a terminal of 80 columns shows it whole.
  const std::string strNotice = "\r\033[KNOTHING on port " + strPort +
                                " for 5 s: send to 127.0.0.1:" + strPort + " from 127.0.0.1  ";
  ASSERT_TRUE(quiet.WaitForScreen(strNotice.substr(0, 4 + 79))) << quiet.Screen();
  const std::string strScreen = quiet.Screen();
  const size_t iLine = strScreen.find(strNothing);
  const std::string strLine = strScreen.substr(iLine, strScreen.find('\r', iLine) - iLine);
  EXPECT_TRUE(Contains(strLine, "127.0.0.1")) << strLine;
  EXPECT_TRUE(Contains(strLine, ") from 127.0.0.1 (the Address setting).")) << strLine;

  // The other host heard only the datagrams the module drops.
  const std::string strForeign =
      "L1 [orvane-host] Nothing arrives on UDP port " + Port(wOther) +
      " from 127.0.0.1 (the Address setting) for 5 s, but 40 datagrams from 127.0.0.2, which the "
      "module drops. The vehicle must send from 127.0.0.1, or the Address setting must be "
      "127.0.0.2.\n";
  EXPECT_TRUE(WaitUntil([&] { return Contains(foreign.Out(), strForeign); })) << foreign.Out();

  // Datagrams again: the log says so and the notice goes.
  const size_t cbBefore = quiet.Screen().size();
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--count", "30"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_TRUE(quiet.WaitForScreen(
      "[orvane-host] Datagrams arrive on UDP port " + strPort + " again, after ", kPatience,
      cbBefore))
      << quiet.Screen();
  EXPECT_TRUE(quiet.WaitForScreen("\r\033[Kq0 ", kPatience, cbBefore)) << quiet.Screen();
  quiet.Signal(SIGINT);
  foreign.Signal(SIGINT);
  EXPECT_EQ(quiet.Wait(), 0);
  EXPECT_EQ(foreign.Wait().iStatus, 0);
}

#ifdef ORVANE_PYTHON
// Every value of every line of a status feed, by line (from 0) and path
// ("link.frames.0"), as JSON text; read by Python's JSON parser, which must take
// every line.
std::vector<std::map<std::string, std::string>> ReadFeed(const Finished &read) {
  std::vector<std::map<std::string, std::string>> lines;
  EXPECT_EQ(read.iStatus, 0) << read.strErr;
  for (const std::string &strRow : Lines(read.strOut)) {
    const size_t iTab = strRow.find('\t');
    const size_t iSecond = strRow.find('\t', iTab + 1);
    const size_t iLine = std::stoul(strRow.substr(0, iTab));
    if (lines.size() < iLine) lines.resize(iLine);
    lines[iLine - 1][strRow.substr(iTab + 1, iSecond - iTab - 1)] = strRow.substr(iSecond + 1);
  }
  return lines;
}

class StatusFeedTest : public ToolsTest {
 protected:
  std::vector<std::map<std::string, std::string>> Feed(const std::string &strFile) const {
    return ReadFeed(Spawn(ORVANE_PYTHON, {ORVANE_STATUS_SCRIPT, strFile}, "json")->Wait());
  }
};

// The UTC minute now, as the feed writes its times, and the one before.
std::vector<std::string> UtcMinutes() {
  std::vector<std::string> minutes;
  for (const time_t t : {time(nullptr), time(nullptr) - 60}) {
    tm parts{};
    gmtime_r(&t, &parts);
    char szText[32];
    std::strftime(szText, sizeof szText, "\"%Y-%m-%dT%H:%M:", &parts);
    minutes.emplace_back(szText);
  }
  return minutes;
}

TEST_F(StatusFeedTest, EveryCounterOfTheLinkAndEachSensorsRecords) {
  const std::string strFeed = Path("status.json");
  const std::string strCapture = Path("fed.orvcap");
  auto pHost =
      StartHost({"--status-json", strFeed, "-o", strCapture, "--sensor", "1", "--sensor", "2"});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--count", "90", "--rate", "2000"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  const Finished other = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--from", "127.0.0.2", "--count",
                                                   "10", "--rate", "2000"});
  ASSERT_EQ(other.iStatus, 0) << other.strErr;
  // A line that has seen them all, then the host stops and writes its last.
  EXPECT_TRUE(WaitUntil([&] {
    const std::string strText = ReadFile(strFeed);
    return Contains(strText, "{\"datagrams\":90,") && Contains(strText, "\"foreign\":10,");
  })) << ReadFile(strFeed);
  pHost->Signal(SIGINT);
  const Finished host = pHost->Wait();
  ASSERT_EQ(host.iStatus, 0) << host.strErr;

  const auto lines = Feed(strFeed);
  ASSERT_GE(lines.size(), 2u);
  const std::vector<std::string> minutes = UtcMinutes();
  double dUptime = 0;
  double dCarried[2][2] = {{0, 0}, {0, 0}};  // by sensor and queue: rate times interval
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    const auto &line = lines[i];
    EXPECT_EQ(line.at("end"), i + 1 == lines.size() ? "true" : "false");
    const std::string &strTime = line.at("time");
    EXPECT_TRUE(strTime.rfind(minutes[0], 0) == 0 || strTime.rfind(minutes[1], 0) == 0) << strTime;
    EXPECT_EQ(strTime.size(), 26u) << strTime;  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    // The last line may follow the one before within the millisecond.
    EXPECT_GE(std::stod(line.at("uptime_s")), dUptime);
    dUptime = std::stod(line.at("uptime_s"));
    const double dInterval = std::stod(line.at("interval_s"));
    EXPECT_GE(dInterval, 0);
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(line.at("sensors." + std::to_string(s) + ".index"), std::to_string(s + 1));
      EXPECT_EQ(line.at("sensors." + std::to_string(s) + ".healthy"), "true");
      for (int q = 0; q < 2; ++q) {
        dCarried[s][q] += std::stod(line.at("sensors." + std::to_string(s) + ".records_per_s." +
                                            std::to_string(q))) *
                          dInterval;
      }
    }
    EXPECT_EQ(line.at("notice"), "null");
  }
  for (int s = 0; s < 2; ++s) {
    for (int q = 0; q < 2; ++q) EXPECT_NEAR(dCarried[s][q], 3.0, 0.01) << s << " " << q;
  }

  const auto &last = lines.back();
  const std::map<std::string, std::string> expected = {
      {"sensors.0.records.0", "3"},
      {"sensors.0.records.1", "3"},
      {"sensors.1.records.0", "3"},
      {"sensors.1.records.1", "3"},
      {"link.datagrams", "90"},
      {"link.frames.0", "75"},
      {"link.frames.1", "15"},
      {"link.empty", "0"},
      {"link.short", "0"},
      {"link.bad_checksum", "0"},
      {"link.unknown_type", "0"},
      {"link.wrong_length", "0"},
      {"link.foreign", "10"},
      {"link.last_foreign_sender", "\"127.0.0.2\""},
      {"link.kernel_drops", "0"},
      {"link.records.0", "3"},
      {"link.records.1", "3"},
      {"link.records_by_span.0", "0"},
      {"link.records_by_span.1", "0"},
      {"link.frames_discarded", "0"},
      {"link.records_refused", "0"},
      {"link.address", "\"127.0.0.1\""},
      {"link.port", Port(m_wPort)},
      {"link.socket_open", "true"},
      {"capture.file", "\"" + strCapture + "\""},
      {"capture.files", "1"},
      {"capture.written", "12"},
      {"capture.refused", "0"},
      {"capture.unwritten", "0"},
  };
  for (const auto &[strPath, strValue] : expected) {
    ASSERT_EQ(last.count(strPath), 1u) << strPath;
    EXPECT_EQ(last.at(strPath), strValue) << strPath;
  }
  EXPECT_TRUE(last.at("link.time_source") == "\"kernel\"" ||
              last.at("link.time_source") == "\"read\"")
      << last.at("link.time_source");
  EXPECT_GT(std::stoul(last.at("link.receive_buffer")), 0u);
  EXPECT_GT(std::stoul(last.at("link.last_datagram_tick")), 0u);
  // Every counter of the structure, and nothing else.
  size_t cLink = 0;
  for (const auto &entry : last) cLink += entry.first.rfind("link.", 0) == 0 ? 1 : 0;
  EXPECT_EQ(cLink, 23u);
}

// The feed on standard output, and the text then on standard error.
TEST_F(StatusFeedTest, OnStandardOutputTheTextGoesToStandardError) {
  const Finished host = Run(ORVANE_HOST_PATH, {"--status-json", "-", "-d", "1.5"});
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  WriteFile(Path("out.json"), host.strOut);
  const auto lines = Feed(Path("out.json"));
  ASSERT_EQ(lines.size(), 2u) << host.strOut;
  EXPECT_EQ(lines[0].at("end"), "false");
  EXPECT_EQ(lines[1].at("end"), "true");
  EXPECT_EQ(lines[1].at("capture"), "null");
  EXPECT_TRUE(Contains(host.strErr, " L1 [OrvaneVC] Startup (Index: 1, AutoStart: 0)\n"))
      << host.strErr;
  EXPECT_TRUE(Contains(host.strErr, "orvane-host: summary after ")) << host.strErr;
}
#endif  // ORVANE_PYTHON

// A dashboard that goes away (its end of a FIFO closed) costs the feed, not the
// run: the capture goes on and is closed, and the exit status tells of the loss.
TEST_F(ToolsTest, AFeedReaderThatGoesAwayLeavesTheCaptureWhole) {
  const std::string strFifo = Path("feed.fifo");
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  const int iReader = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(iReader, 0);
  const std::string strCapture = Path("kept.orvcap");
  auto pHost = StartHost({"--status-json", strFifo, "-o", strCapture});
  std::string strRead;
  EXPECT_TRUE(WaitUntil([&] {
    char buffer[4096];
    const ssize_t cb = read(iReader, buffer, sizeof buffer);
    if (cb > 0) strRead.append(buffer, static_cast<size_t>(cb));
    return Contains(strRead, "\n");
  }));
  close(iReader);
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--count", "30"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_TRUE(pHost->WaitForErr("cannot write status file " + strFifo +
                                ": Broken pipe; no more status lines\n"))
      << pHost->Err();
  const Finished host = StopHostAfter(*pHost, strCapture, 3316 + 756);
  EXPECT_EQ(host.iStatus, 1) << host.strErr;
  EXPECT_TRUE(Contains(host.strOut, "summary after")) << host.strOut;
  const CaptureContents contents = ReadContents(strCapture);
  EXPECT_TRUE(contents.bEnded && contents.bWhole);
  ExpectRecords(contents.records, DefaultMixRecords(1), 1);
}

}  // namespace
}  // namespace toolstest
