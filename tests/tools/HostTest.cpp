// orvane-host on its own terms: several sensors, a full capture queue, the status
// line on a terminal, the sender check through --from.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <regex>
#include <system_error>

#include "tests/tools/Terminal.h"
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

bool Contains(const std::string &strText, const std::string &strPart) {
  return strText.find(strPart) != std::string::npos;
}

// A number that follows strBefore in strText; -1 when there is none.
long NumberAfter(const std::string &strText, const std::string &strBefore) {
  const size_t i = strText.find(strBefore);
  if (i == std::string::npos) return -1;
  return std::strtol(strText.c_str() + i + strBefore.size(), nullptr, 10);
}

// Everything the host writes into the FIFO until it closes it.
std::string DrainUntilClosed(int iReader) {
  std::string strRead;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{iReader, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t cb = read(iReader, buffer, sizeof buffer);
    if (cb == 0) break;  // the host has closed the capture
    if (cb > 0) strRead.append(buffer, static_cast<size_t>(cb));
  }
  return strRead;
}

// True once a thread of the process sits in write(2) on its descriptor of strPath.
bool WaitUntilBlockedWriting(pid_t pid, const std::string &strPath) {
  namespace fs = std::filesystem;
  const fs::path proc = "/proc/" + std::to_string(pid);
  const fs::path target = fs::weakly_canonical(strPath);
  return WaitUntil([&] {
    std::error_code error;
    unsigned long ulFd = ~0ul;
    for (const fs::directory_entry &fd : fs::directory_iterator(proc / "fd", error)) {
      if (fs::read_symlink(fd.path(), error) == target) ulFd = std::stoul(fd.path().filename());
    }
    for (const fs::directory_entry &task : fs::directory_iterator(proc / "task", error)) {
      long lCall = -1;
      std::string strFirstArgument;
      std::ifstream(task.path() / "syscall") >> lCall >> strFirstArgument;
      if (lCall == SYS_write && std::strtoul(strFirstArgument.c_str(), nullptr, 16) == ulFd)
        return true;
    }
    return false;
  });
}

TEST_F(ToolsTest, EverySensorGetsEveryRecordAndSigtermStopsTheHost) {
  const std::string strCapture = Path("two.orvcap");
  auto pHost = StartHost({"--out", strCapture, "--sensor", "1", "--sensor", "2", "--autostart"});
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--count", "30"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  const Finished host = StopHostAfter(*pHost, strCapture, 2 * (3316 + 756), SIGTERM);
  ASSERT_EQ(host.iStatus, 0) << host.strErr;

  // The module hands each record to the sensors in ascending order of index.
  const std::vector<Record> records = ReadCapture(strCapture);
  ASSERT_EQ(records.size(), 4u);
  for (const int iSensor : {1, 2}) {
    SCOPED_TRACE("sensor " + std::to_string(iSensor));
    std::vector<Record> own;
    for (const Record &r : records) {
      if (r.iSensor == iSensor) own.push_back(r);
    }
    ExpectRecords(own, DefaultMixRecords(1), iSensor);
    EXPECT_TRUE(Contains(
        host.strOut, "[OrvaneVC] Startup (Index: " + std::to_string(iSensor) + ", AutoStart: 1)"));
    EXPECT_TRUE(Contains(
        host.strOut, "  sensor " + std::to_string(iSensor) + ": 2 records, 30 frames, 4040 bytes"));
    // Each sensor's queues, not the queues over both sensors, which would count
    // every frame twice.
    EXPECT_TRUE(Contains(host.strOut, "  sensor " + std::to_string(iSensor) +
                                          ", queue 0: 1 records, 25 frames, 3300 bytes\n"))
        << host.strOut;
    EXPECT_TRUE(Contains(host.strOut, "  sensor " + std::to_string(iSensor) +
                                          ", queue 1: 1 records, 5 frames, 740 bytes\n"))
        << host.strOut;
  }
  EXPECT_FALSE(Contains(host.strOut, "  queue 0:")) << host.strOut;
  EXPECT_EQ(records[0].iSensor, 1);
  EXPECT_EQ(records[1].iSensor, 2);
  // The link's figures, from the module's statistics.
  for (const char *pszLine :
       {"  link: 30 datagrams; frames 25 / 5 (queue 0 / 1)\n",
        "  link refused: 0 empty, 0 shorter than the header, 0 bad checksum, 0 unknown type, "
        "0 wrong length\n",
        "  link foreign: 0 from other senders than the Address\n",
        "  link records: 1 / 1 (queue 0 / 1), of them closed by the span 0 / 0; 0 frames "
        "discarded; 0 writes refused\n",
        "  link system: 0 dropped; receive buffer "}) {
    EXPECT_TRUE(Contains(host.strOut, pszLine)) << pszLine << host.strOut;
  }
}

// A capture file that nobody reads for a while: a FIFO. The writer blocks once
// the pipe is full, its queue of two records fills, and the sink refuses the rest.
TEST_F(ToolsTest, RecordsThatDoNotFitTheQueueAreRefusedAndCounted) {
  const std::string strFifo = Path("capture.fifo");
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  const int iReader = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(iReader, 0);
  auto pHost = StartHost({"--out", strFifo, "--queue", "2"});
  // 60 cycles: 120 records, 244 KB, far beyond a pipe's 64 KB.
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "5000", "--count", "1800"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  std::this_thread::sleep_for(Ms(200));
  pHost->Signal(SIGINT);

  // The host stops only once its writer has stored what it holds: read it all.
  const std::string strCaptured = DrainUntilClosed(iReader);
  close(iReader);
  const Finished host = pHost->Wait();
  ASSERT_EQ(host.iStatus, 0) << host.strErr;

  const long lReceived = NumberAfter(host.strOut, "  sensor 1: ");
  const long lWritten = NumberAfter(host.strOut, strFifo + ": ");
  const long lRefused = NumberAfter(host.strOut, "records written, ");
  const long lUnwritten = NumberAfter(host.strOut, "refused (queue full), ");
  EXPECT_GT(lRefused, 0) << host.strOut;
  EXPECT_EQ(lUnwritten, 0) << host.strOut;
  EXPECT_EQ(lWritten + lRefused, lReceived) << host.strOut;

  // What was written is whole and in order: a selection of the records expected.
  WriteFile(Path("drained.orvcap"), strCaptured);
  const std::vector<Record> records = ReadCapture(Path("drained.orvcap"));
  EXPECT_EQ(static_cast<long>(records.size()), lWritten);
  const std::vector<ExpectedRecord> all = DefaultMixRecords(60);
  std::vector<ExpectedRecord> chosen;
  size_t iNext = 0;
  for (const Record &r : records) {
    while (iNext < all.size() &&
           !(all[iNext].iQueue == r.Queue() &&
             all[iNext].dwFirstSeq == testframes::GetLe32(r.bytes.data() + 96 + 32))) {
      ++iNext;
    }
    ASSERT_LT(iNext, all.size()) << "record at byte " << r.cbOffset
                                 << " is not one expected, or out of order";
    chosen.push_back(all[iNext++]);
  }
  ExpectRecords(records, chosen, 1);
}

// The writer blocked from the start: the pipe is filled up to the capture's
// header before the host opens it. Then --queue 3 holds the first three records
// and refuses every later one; the log lines waiting with them take no room.
TEST_F(ToolsTest, TheQueueHoldsExactlyItsSizeOfRecords) {
  constexpr long kQueue = 3;
  constexpr long kRecords = 7;
  constexpr size_t kHostHeader = 24;  // what the host writes before it starts the module
  const std::string strFifo = Path("capture.fifo");
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  const int iReader = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(iReader, 0);
  const int iFiller = open(strFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(iFiller, 0);
  const int iPipeSize = fcntl(iReader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(iPipeSize, static_cast<int>(kHostHeader));
  // In one write, so that the last page keeps room for exactly the header.
  const std::string strFiller(static_cast<size_t>(iPipeSize) - kHostHeader, 'f');
  ASSERT_EQ(write(iFiller, strFiller.data(), strFiller.size()),
            static_cast<ssize_t>(strFiller.size()));
  close(iFiller);

  auto pHost = StartHost({"--out", strFifo, "--queue", std::to_string(kQueue)});
  ASSERT_TRUE(WaitUntilBlockedWriting(pHost->Pid(), strFifo)) << "the writer never blocked";
  const Finished vehicle = Run(
      ORVANE_VEHICLE_PATH,
      {"--to", To(), "--mix", "1:0", "--count", std::to_string(25 * kRecords), "--rate", "5000"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  std::this_thread::sleep_for(Ms(200));
  pHost->Signal(SIGINT);
  const std::string strRead = DrainUntilClosed(iReader);
  close(iReader);
  const Finished host = pHost->Wait();
  ASSERT_EQ(host.iStatus, 0) << host.strErr;

  EXPECT_EQ(NumberAfter(host.strOut, "  sensor 1: "), kRecords) << host.strOut;
  EXPECT_EQ(NumberAfter(host.strOut, strFifo + ": "), kQueue) << host.strOut;
  EXPECT_EQ(NumberAfter(host.strOut, "records written, "), kRecords - kQueue) << host.strOut;
  EXPECT_EQ(NumberAfter(host.strOut, "refused (queue full), "), 0) << host.strOut;
  ASSERT_EQ(strRead.compare(0, strFiller.size(), strFiller), 0);
  const CaptureContents contents = ParseCapture(strRead.substr(strFiller.size()));
  EXPECT_TRUE(contents.bWhole && contents.bEnded);
  EXPECT_FALSE(contents.logLines.empty());
  ExpectRecords(contents.records, {{0, 0, 25}, {0, 25, 25}, {0, 50, 25}}, 1);
}

// On a terminal a status line is redrawn in place once a second.
TEST_F(ToolsTest, StatusLineOnATerminal) {
  TerminalProcess host({ORVANE_HOST_PATH, "--duration", "1.5"},
                       "ORVANE_REGISTRY=" + SettingsPath());
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(host.Wait(), 0);
  const std::string strScreen = host.Screen();
  EXPECT_TRUE(std::regex_search(
      strScreen, std::regex("q0 [0-9.]+ q1 [0-9.]+ rec/s  s1 ok  total bad 0 "
                            "foreign 0 drops 0 full 0")))
      << strScreen;
  EXPECT_TRUE(Contains(strScreen, "\r\033[K")) << "the status line is not redrawn in place";
  // Drawn whole within the 80 columns, so that it never wraps.
  for (size_t i = strScreen.find("\r\033[K"); i != std::string::npos;
       i = strScreen.find("\r\033[K", i + 1)) {
    if (strScreen.compare(i + 4, 3, "q0 ") != 0) continue;  // a log line follows
    const size_t iEnd = strScreen.find_first_of("\r\n", i + 4);
    EXPECT_LE((iEnd == std::string::npos ? strScreen.size() : iEnd) - (i + 4), 79u);
  }
  EXPECT_TRUE(Contains(strScreen, "summary after"));
}

// The settings name the vehicle; datagrams from any other sender are dropped.
struct SenderCase {
  const char *pszName;
  const char *pszAddress;  // the setting
  const char *pszFrom;     // the first vehicle's source
  bool bAccepted;
  const char *pszGoodFrom;  // a source the setting accepts
};

void PrintTo(const SenderCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class SenderCheckTest : public ToolsTest, public ::testing::WithParamInterface<SenderCase> {};

// A first vehicle from the source under test sends one type-1 record's frames;
// a second one, from a source the setting accepts, one type-2 record's. The
// second record shows that the host was listening when the first came.
TEST_P(SenderCheckTest, FromBindsTheSenderAddress) {
  const SenderCase &c = GetParam();
  WriteSettings(AddressLine(c.pszAddress) + PortLine(m_wPort));
  const std::string strCapture = Path("sender.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  const Finished first = Run(ORVANE_VEHICLE_PATH,
                             {"--to", To(), "--from", c.pszFrom, "--mix", "1:0", "--count", "25"});
  ASSERT_EQ(first.iStatus, 0) << first.strErr;
  const Finished second = Run(
      ORVANE_VEHICLE_PATH, {"--to", To(), "--from", c.pszGoodFrom, "--mix", "0:1", "--count", "5"});
  ASSERT_EQ(second.iStatus, 0) << second.strErr;
  const Finished host = StopHostAfter(*pHost, strCapture, (c.bAccepted ? 3316 : 0) + 756);
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  std::vector<ExpectedRecord> expected;
  if (c.bAccepted) expected.push_back({0, 0, 25});
  expected.push_back({1, 0, 5});
  ExpectRecords(ReadCapture(strCapture), expected, 1);
}

const SenderCase kSenderCases[] = {
    {"OtherSenderDropped", "127.0.0.1", "127.0.0.2", false, "127.0.0.1"},
    {"NamedSenderAccepted", "127.0.0.2", "127.0.0.2", true, "127.0.0.2"},
    {"AnySenderAccepted", "0.0.0.0", "127.0.0.3", true, "127.0.0.1"},
};

INSTANTIATE_TEST_SUITE_P(Tools, SenderCheckTest, ::testing::ValuesIn(kSenderCases),
                         [](const ::testing::TestParamInfo<SenderCase> &param) {
                           return param.param.pszName;
                         });

}  // namespace
}  // namespace toolstest
