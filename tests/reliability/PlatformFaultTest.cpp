// Faults of the platform and of the host, over the real module loaded with dlopen
// and real loopback sockets:
// - the port in use at start, then freed;
// - ResetSensor 1,000 times during a flood: no descriptor or thread leaked, every
//   record whole and made of frames that one socket received;
// - a sink that refuses every record, and one that is slow;
// - a log callback that throws a standard exception, an int, or another type;
// - 100 rounds of dlopen, 4 starts, a flood and dlclose without Shutdown.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoadedModule.h"

namespace {

using namespace std::chrono_literals;

// Keeps count of what the module hands over, checks every record whole, and can
// refuse records or take its time over each.
class CheckingSink {
 public:
  CheckingSink() { HostUtilSetRecordSink(&CheckingSink::Sink, this); }
  ~CheckingSink() { HostUtilSetRecordSink(nullptr, nullptr); }
  CheckingSink(const CheckingSink &) = delete;
  CheckingSink &operator=(const CheckingSink &) = delete;

  void Refuse(bool bRefuse) { m_bRefuse = bRefuse; }
  void Delay(std::chrono::microseconds delay) { m_delayUs = delay.count(); }
  // Called for every record, under the sink's lock; "" when it is acceptable.
  void Inspect(std::function<std::string(const tagRECORDHEADER &, const unsigned char *)> fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inspect = std::move(fn);
  }
  long Count(int iIndex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return iIndex >= 0 && iIndex < 8 ? m_alRecords[iIndex] : 0;
  }
  long Total() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lTotal;
  }
  long Refused() { return m_lRefused; }
  long Broken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lBroken;
  }
  std::string FirstProblem() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strFirstProblem;
  }
  bool WaitFor(int iIndex, long lAtLeast, std::chrono::milliseconds patience = 3000ms) {
    return rel::WaitUntil([&] { return Count(iIndex) >= lAtLeast; }, patience);
  }

 private:
  static int Sink(void *pContext, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
                  uint32_t dwLength) {
    auto *self = static_cast<CheckingSink *>(pContext);
    if (self->m_delayUs.load() > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(self->m_delayUs.load()));
    std::string strProblem = rel::CheckRecord(*pHeader, pbyRecord, dwLength);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (strProblem.empty() && self->m_inspect) strProblem = self->m_inspect(*pHeader, pbyRecord);
    if (!strProblem.empty()) {
      ++self->m_lBroken;
      if (self->m_strFirstProblem.empty()) self->m_strFirstProblem = strProblem;
    }
    if (self->m_bRefuse) {
      ++self->m_lRefused;
      return 0;
    }
    ++self->m_lTotal;
    if (pHeader->iSensorIndex >= 0 && pHeader->iSensorIndex < 8)
      ++self->m_alRecords[pHeader->iSensorIndex];
    return 1;
  }

  std::mutex m_mutex;
  std::array<long, 8> m_alRecords{};
  long m_lTotal = 0;
  long m_lBroken = 0;
  std::string m_strFirstProblem;
  std::function<std::string(const tagRECORDHEADER &, const unsigned char *)> m_inspect;
  std::atomic<bool> m_bRefuse{false};
  std::atomic<long> m_lRefused{0};
  std::atomic<long long> m_delayUs{0};
};

// Sends one record's worth of type-1 frames to the port.
void SendRecordOfFrames(unsigned short wPort) {
  const int iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = rel::SocketAddress(rel::kLoopback, wPort);
  for (uint32_t i = 0; i < 25; ++i) {
    const testframes::Bytes frame = testframes::MakeFrame(1, i);
    sendto(iFd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  }
  close(iFd);
}

class PlatformFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_wPort = rel::FreeUdpPort();
    ASSERT_NE(m_wPort, 0);
    rel::WriteSettings(m_wPort, "platform-fault");
    m_iThreads = rel::ThreadBaseline();
    m_iFds = rel::FdCount();
  }
  void TearDown() override { rel::ForgetSettings(); }

  unsigned short m_wPort = 0;
  int m_iThreads = 0;
  int m_iFds = 0;
};

TEST_F(PlatformFaultTest, APortInUseAtStartThenFreed) {
  CheckingSink sink;
  // On every interface, as the module binds, so it holds the port against the module.
  rel::PlainSocket holder(INADDR_ANY, m_wPort);
  ASSERT_TRUE(holder.Bound());
  rel::LoadedModule module;
  ASSERT_TRUE(module.Load());
  EXPECT_EQ(module.Start(1, nullptr), TRUE) << "a port in use does not stop the start";
  EXPECT_EQ(module.ResetSensor(1), FALSE) << "the port is still in use";
  EXPECT_EQ(module.IsSensorHealthy(1), FALSE) << "the verdict follows the reset at once";
  SendRecordOfFrames(m_wPort);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sink.Total(), 0);

  holder.Release();
  EXPECT_EQ(module.ResetSensor(1), TRUE);
  EXPECT_EQ(module.IsSensorHealthy(1), TRUE);
  SendRecordOfFrames(m_wPort);
  EXPECT_TRUE(sink.WaitFor(1, 1)) << "no record after the port was freed";
  EXPECT_EQ(sink.Broken(), 0) << sink.FirstProblem();
  EXPECT_EQ(module.Shutdown(1), TRUE);
  EXPECT_TRUE(module.Unload());
  EXPECT_TRUE(rel::ThreadsBackTo(m_iThreads));
  EXPECT_EQ(rel::FdCount(), m_iFds);
}

// Which socket a frame can have reached: the sender notes, per frame, the resets
// that had ended before it was made and those that had begun once it was sent.
// The socket that received it was opened by a reset in between.
class SocketSpans {
 public:
  static constexpr uint32_t kSlots = 1u << 18;
  std::atomic<uint32_t> dwBegun{0};
  std::atomic<uint32_t> dwEnded{0};

  void Note(uint32_t dwSeq, uint32_t dwEndedBefore, uint32_t dwBegunAfter) {
    Slot &s = m_aSlots[dwSeq % kSlots];
    s.dwSeq.store(UINT32_MAX);
    s.dwLow.store(dwEndedBefore);
    s.dwHigh.store(dwBegunAfter);
    s.dwSeq.store(dwSeq);
  }
  // False when the frame's span is not (or no longer) known.
  bool Span(uint32_t dwSeq, uint32_t &dwLow, uint32_t &dwHigh) const {
    const Slot &s = m_aSlots[dwSeq % kSlots];
    if (s.dwSeq.load() != dwSeq) return false;
    dwLow = s.dwLow.load();
    dwHigh = s.dwHigh.load();
    return s.dwSeq.load() == dwSeq;
  }

 private:
  struct Slot {
    std::atomic<uint32_t> dwSeq{UINT32_MAX};
    std::atomic<uint32_t> dwLow{0};
    std::atomic<uint32_t> dwHigh{0};
  };
  std::array<Slot, kSlots> m_aSlots;
};

// Floods the port with frames and notes each frame's span of sockets.
class SpanFlood {
 public:
  SpanFlood(unsigned short wPort, SocketSpans &spans) : m_wPort(wPort), m_spans(spans) {
    m_iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_thread = std::thread([this] { Run(); });
  }
  ~SpanFlood() { Stop(); }
  void Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_iFd >= 0) close(m_iFd);
    m_iFd = -1;
  }

 private:
  void Run() {
    const sockaddr_in to = rel::SocketAddress(rel::kLoopback, m_wPort);
    for (uint32_t dwSeq = 0; !m_bStop; ++dwSeq) {
      const uint32_t dwEnded = m_spans.dwEnded.load();
      const testframes::Bytes frame = testframes::MakeFrame(dwSeq % 5 == 4 ? 2 : 1, dwSeq);
      // Noted before the send with the widest span, then narrowed once it is out.
      m_spans.Note(dwSeq, dwEnded, UINT32_MAX);
      sendto(m_iFd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&to),
             sizeof to);
      m_spans.Note(dwSeq, dwEnded, m_spans.dwBegun.load());
      if (dwSeq % 64 == 63) std::this_thread::sleep_for(100us);
    }
  }

  const unsigned short m_wPort;
  SocketSpans &m_spans;
  int m_iFd = -1;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

TEST_F(PlatformFaultTest, AThousandResetsDuringAFlood) {
  constexpr uint32_t kResets = 1000;
  CheckingSink sink;
  auto pSpans = std::make_unique<SocketSpans>();
  SocketSpans &spans = *pSpans;
  long lMixed = 0;
  long lChecked = 0;
  // A record is made of frames of one socket when some socket lies in the span
  // of every frame: the largest lower end is at most the smallest upper end.
  sink.Inspect([&](const tagRECORDHEADER &header, const unsigned char *pbyRecord) {
    const uint32_t n = (header.dwLength - 100) / 128;
    uint32_t dwLow = 0, dwHigh = UINT32_MAX;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t dwSeq = testframes::GetLe32(pbyRecord + 96 + i * 128 + 32);
      uint32_t lo, hi;
      if (!spans.Span(dwSeq, lo, hi)) continue;
      dwLow = std::max(dwLow, lo);
      dwHigh = std::min(dwHigh, hi);
    }
    ++lChecked;
    if (dwLow <= dwHigh) return std::string();
    ++lMixed;
    return "record mixes frames from before and after reset " + std::to_string(dwHigh + 1);
  });
  rel::LoadedModule module;
  ASSERT_TRUE(module.Load());
  ASSERT_EQ(module.Start(1, nullptr), TRUE);
  ASSERT_EQ(module.Start(2, nullptr), TRUE);
  const int iThreadsRunning = rel::ThreadCount();
  const int iFdsRunning = rel::FdCount();
  {
    SpanFlood flood(m_wPort, spans);
    rel::Watchdog watchdog(90s, "1000 resets during a flood");
    for (uint32_t k = 1; k <= kResets; ++k) {
      spans.dwBegun = k;
      EXPECT_EQ(module.ResetSensor(k % 2 + 1), TRUE) << "reset " << k;
      spans.dwEnded = k;
      // A quiet moment after each reset, in which frames reach one socket only:
      // a record that kept frames across a reset then shows it.
      std::this_thread::sleep_for(300us);
    }
    EXPECT_LE(rel::ThreadCount(), iThreadsRunning + 2) << "the flood's and the watchdog's";
    std::this_thread::sleep_for(50ms);
    flood.Stop();
  }
  // The frames sent from here on carry sequence numbers of their own.
  sink.Inspect(nullptr);
  EXPECT_TRUE(rel::ThreadsBackTo(iThreadsRunning));
  EXPECT_EQ(rel::FdCount(), iFdsRunning) << "a reset left a descriptor open";
  // The link still works after all of it.
  const long lBefore = sink.Count(1);
  SendRecordOfFrames(m_wPort);
  EXPECT_TRUE(sink.WaitFor(1, lBefore + 1));
  EXPECT_EQ(module.Shutdown(1), TRUE);
  EXPECT_EQ(module.Shutdown(2), TRUE);
  EXPECT_TRUE(module.Unload());
  std::printf("1000 resets during a flood: %ld records checked, %ld mixed\n", lChecked, lMixed);
  EXPECT_GT(lChecked, 0);
  EXPECT_EQ(sink.Broken(), 0) << sink.FirstProblem();
  EXPECT_TRUE(rel::ThreadsBackTo(m_iThreads));
  EXPECT_EQ(rel::FdCount(), m_iFds);
}

TEST_F(PlatformFaultTest, ARefusingSinkAndASlowSink) {
  CheckingSink sink;
  rel::LoadedModule module;
  ASSERT_TRUE(module.Load());
  ASSERT_EQ(module.Start(1, nullptr), TRUE);
  ASSERT_EQ(module.Start(2, nullptr), TRUE);
  {
    rel::Flood flood(m_wPort);
    rel::Watchdog watchdog(60s, "refusing and slow sinks");
    // Refusing: the module goes on and hands over the next records all the same.
    sink.Refuse(true);
    EXPECT_TRUE(rel::WaitUntil([&] { return sink.Refused() >= 20; })) << "no record offered";
    sink.Refuse(false);
    EXPECT_TRUE(sink.WaitFor(1, 1)) << "no record once the sink accepted again";

    // Slow: 5 ms per record, far slower than the flood. Resets and a shutdown
    // still return, and once Shutdown has returned the sensor gets nothing more.
    sink.Delay(5ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(module.ResetSensor(1), TRUE);
    EXPECT_EQ(module.IsSensorHealthy(2), TRUE);
    EXPECT_EQ(module.Shutdown(2), TRUE);
    const long lAtShutdown = sink.Count(2);
    const long lOther = sink.Count(1);
    EXPECT_TRUE(sink.WaitFor(1, lOther + 3)) << "the remaining sensor stopped getting records";
    EXPECT_EQ(sink.Count(2), lAtShutdown) << "records for a sensor after its Shutdown";
    sink.Delay(0us);
    flood.Stop();
  }
  EXPECT_EQ(module.Shutdown(1), TRUE);
  EXPECT_TRUE(module.Unload());
  EXPECT_EQ(sink.Broken(), 0) << sink.FirstProblem();
  EXPECT_TRUE(rel::ThreadsBackTo(m_iThreads));
  EXPECT_EQ(rel::FdCount(), m_iFds);
}

// Log callbacks that throw what a host might: a standard exception, an int, and
// a type of the host's own that the module has never heard of.
struct HostOwnError {
  int iCode;
};
std::atomic<long> g_lThrows{0};
int ThrowsStd(int, int, int, const char *) {
  ++g_lThrows;
  throw std::runtime_error("host log failed");
}
int ThrowsInt(int, int, int, const char *) {
  ++g_lThrows;
  throw 42;
}
int ThrowsOwn(int, int, int, const char *) {
  ++g_lThrows;
  throw HostOwnError{7};
}

struct ThrowRow {
  const char *pszName;
  LOGCALLBACK pfnLog;
};

TEST_F(PlatformFaultTest, ALogCallbackThatThrowsIsCaughtAndTheModuleKeepsWorking) {
  const ThrowRow rows[] = {
      {"std::runtime_error", &ThrowsStd}, {"int", &ThrowsInt}, {"own type", &ThrowsOwn}};
  for (const ThrowRow &row : rows) {
    SCOPED_TRACE(row.pszName);
    CheckingSink sink;
    g_lThrows = 0;
    rel::LoadedModule module;
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(module.Start(1, row.pfnLog), TRUE);
    EXPECT_EQ(module.Start(2, row.pfnLog), TRUE);
    EXPECT_EQ(module.IsSensorHealthy(1), TRUE);
    EXPECT_EQ(module.ResetSensor(1), TRUE);
    EXPECT_EQ(module.SendCommand(1, 3, const_cast<char *>("go")), TRUE);
    EXPECT_DOUBLE_EQ(module.GetModuleVersion(), 3.0);
    SendRecordOfFrames(m_wPort);
    EXPECT_TRUE(sink.WaitFor(2, 1)) << "no record with a throwing log callback";
    EXPECT_EQ(module.Shutdown(1), TRUE);
    EXPECT_EQ(module.Shutdown(2), TRUE);
    EXPECT_GE(g_lThrows.load(), 8) << "the callback was not called for every line";
    EXPECT_TRUE(module.Unload());
    EXPECT_TRUE(rel::ThreadsBackTo(m_iThreads));
    EXPECT_EQ(rel::FdCount(), m_iFds);
  }
}

TEST_F(PlatformFaultTest, AHundredRoundsOfLoadStartFloodUnloadWithoutShutdown) {
  constexpr int kRounds = 100;
  CheckingSink sink;
  rel::Flood flood(m_wPort);
  rel::Watchdog watchdog(90s, "100 rounds of dlopen and dlclose");
  const int iThreads = rel::ThreadCount();
  const int iFds = rel::FdCount();
  for (int iRound = 0; iRound < kRounds; ++iRound) {
    SCOPED_TRACE("round " + std::to_string(iRound));
    rel::LoadedModule module;
    ASSERT_TRUE(module.Load());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(module.Start(i, nullptr), TRUE);
    const long lBefore = sink.Count(3);
    EXPECT_TRUE(sink.WaitFor(3, lBefore + 1)) << "no record during the round";
    // Unloaded with its four sensors running.
    ASSERT_TRUE(module.Unload()) << "the module stayed in the process";
    ASSERT_TRUE(rel::ThreadsBackTo(iThreads))
        << rel::ThreadCount() << " threads, " << iThreads << " before";
    ASSERT_EQ(rel::FdCount(), iFds);
  }
  flood.Stop();
  EXPECT_EQ(sink.Broken(), 0) << sink.FirstProblem();
  std::printf("100 rounds of dlopen without Shutdown: %ld records\n", sink.Total());
}

}  // namespace
