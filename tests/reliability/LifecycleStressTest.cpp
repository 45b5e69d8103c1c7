// Lifecycle stress over the real module (meant to run under ThreadSanitizer):
// 8 host threads call Startup, Shutdown, ResetSensor and IsSensorHealthy at random
// on 4 indices while a sender floods the module's port over loopback.
//
// The host keeps its own state per index under its own lock: "starting" before it
// calls Startup, "live" once Startup returned TRUE, "stopping" before Shutdown and
// "dead" once Shutdown (or a failed Startup) returned, at which point it frees its
// per-sensor state, the sensor record that Startup wrote included. A record for an
// index that is dead (or never started) is a violation; so is a record that is
// not whole. A watchdog aborts the test if the threads do not finish.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoadedModule.h"

namespace {

using namespace std::chrono_literals;

constexpr int kHostThreads = 8;
constexpr int kIndices = 4;
constexpr long kLeastCalls = 10000;
// The threads run at least kMinRun and until kLeastCalls calls are done, never
// longer than kMaxRun; the watchdog allows kWatchdog for all of it.
constexpr auto kMinRun = 2s;
constexpr auto kMaxRun = 20s;
constexpr auto kWatchdog = 60s;

enum class State { kNever, kStarting, kLive, kStopping, kDead };

// What the host holds for one started sensor; freed as soon as Shutdown returns.
struct HostSensor {
  tagSENSORINFO info{};
  long lRecords = 0;
};

struct Host {
  std::mutex mutex;
  std::array<State, kIndices> state{};
  std::array<std::unique_ptr<HostSensor>, kIndices> sensors;
  long lRecords = 0;
  long lAfterShutdown = 0;  // records for an index that was dead or never started
  long lBroken = 0;         // records that were not whole
  std::string strFirstProblem;
};

Host *g_pHost = nullptr;

int Sink(void *pContext, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
         uint32_t dwLength) {
  Host &host = *static_cast<Host *>(pContext);
  const std::string strProblem = rel::CheckRecord(*pHeader, pbyRecord, dwLength);
  std::lock_guard<std::mutex> lock(host.mutex);
  ++host.lRecords;
  if (!strProblem.empty()) {
    ++host.lBroken;
    if (host.strFirstProblem.empty()) host.strFirstProblem = strProblem;
  }
  const int i = pHeader->iSensorIndex;
  if (i < 0 || i >= kIndices || host.state[i] == State::kDead || host.state[i] == State::kNever) {
    ++host.lAfterShutdown;
    if (host.strFirstProblem.empty()) {
      host.strFirstProblem = "record for index " + std::to_string(i) + " after its Shutdown";
    }
    return 0;
  }
  ++host.sensors[i]->lRecords;
  return 1;
}

std::atomic<long> g_lLogLines{0};

int CountingLog(int, int, int, const char *pszText) {
  if (pszText != nullptr && pszText[0] != '\0') ++g_lLogLines;
  return 1;
}

struct Counters {
  std::atomic<long> lCalls{0}, lStarts{0}, lStartsFailed{0}, lShutdowns{0}, lShutdownsFailed{0},
      lStrayShutdowns{0}, lResets{0}, lHealth{0};
  std::atomic<long long> llNs[6] = {};  // time spent in each kind of call
};

// Adds the time since start to the call kind's total.
void Spent(Counters &counters, int iKind, rel::Clock::time_point start) {
  counters.llNs[iKind] +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(rel::Clock::now() - start).count();
}

// What each host thread is doing, for the watchdog's message.
std::array<std::atomic<int>, kHostThreads> g_aDoing{};
const char *const kDoing[] = {"idle",        "Startup",         "Shutdown",
                              "ResetSensor", "IsSensorHealthy", "Shutdown (not started)"};

void HostThread(const rel::LoadedModule &module, Host &host, Counters &counters, int iThread,
                const std::atomic<bool> &bStop) {
  std::mt19937 rng(static_cast<unsigned>(1234 + iThread));
  std::uniform_int_distribution<int> pickIndex(0, kIndices - 1);
  std::uniform_int_distribution<int> pickOp(0, 99);
  while (!bStop.load()) {
    const int i = pickIndex(rng);
    const int iOp = pickOp(rng);
    if (iOp < 25) {  // Startup, if the index is free
      HostSensor *pSensor = nullptr;
      {
        std::lock_guard<std::mutex> lock(host.mutex);
        if (host.state[i] != State::kNever && host.state[i] != State::kDead) continue;
        host.state[i] = State::kStarting;
        host.sensors[i] = std::make_unique<HostSensor>();
        pSensor = host.sensors[i].get();
      }
      g_aDoing[iThread] = 1;
      const auto t0 = rel::Clock::now();
      const BOOL bStarted = module.Start(i, &CountingLog, &pSensor->info);
      Spent(counters, 1, t0);
      std::lock_guard<std::mutex> lock(host.mutex);
      if (bStarted == TRUE) {
        host.state[i] = State::kLive;
      } else {
        ++counters.lStartsFailed;
        host.state[i] = State::kDead;
        host.sensors[i].reset();
      }
      ++counters.lStarts;
    } else if (iOp < 50) {  // Shutdown, if the index is live
      {
        std::lock_guard<std::mutex> lock(host.mutex);
        if (host.state[i] != State::kLive) continue;
        host.state[i] = State::kStopping;
      }
      g_aDoing[iThread] = 2;
      const auto t0 = rel::Clock::now();
      const BOOL bShut = module.Shutdown(i);
      Spent(counters, 2, t0);
      std::lock_guard<std::mutex> lock(host.mutex);
      host.state[i] = State::kDead;
      host.sensors[i].reset();  // the host's state for the sensor goes at once
      if (bShut != TRUE) ++counters.lShutdownsFailed;
      ++counters.lShutdowns;
    } else if (iOp < 52) {  // Shutdown of an index that is not started: FALSE
      {
        std::lock_guard<std::mutex> lock(host.mutex);
        if (host.state[i] != State::kNever && host.state[i] != State::kDead) continue;
        // Held as stopping so no other thread starts it during the call.
        host.state[i] = State::kStopping;
      }
      g_aDoing[iThread] = 5;
      const BOOL bShut = module.Shutdown(i);
      std::lock_guard<std::mutex> lock(host.mutex);
      host.state[i] = State::kDead;
      if (bShut != FALSE) ++counters.lShutdownsFailed;
      ++counters.lStrayShutdowns;
    } else if (iOp < 55) {
      g_aDoing[iThread] = 3;
      const auto t0 = rel::Clock::now();
      module.ResetSensor(i);
      Spent(counters, 3, t0);
      ++counters.lResets;
    } else {
      g_aDoing[iThread] = 4;
      const auto t0 = rel::Clock::now();
      module.IsSensorHealthy(i);
      Spent(counters, 4, t0);
      ++counters.lHealth;
    }
    g_aDoing[iThread] = 0;
    ++counters.lCalls;
  }
}

std::string DescribeThreads() {
  std::ostringstream out;
  for (int t = 0; t < kHostThreads; ++t)
    out << "host thread " << t << ": " << kDoing[g_aDoing[t].load()] << "\n";
  return out.str();
}

TEST(LifecycleStressTest, EightHostThreadsOnFourIndicesDuringAFlood) {
  const unsigned short wPort = rel::FreeUdpPort();
  ASSERT_NE(wPort, 0);
  rel::WriteSettings(wPort, "lifecycle-stress");
  const int iThreadsBefore = rel::ThreadBaseline();
  const int iFdsBefore = rel::FdCount();

  Host host;
  g_pHost = &host;
  HostUtilSetRecordSink(&Sink, &host);
  Counters counters;
  rel::Flood flood(wPort);
  {
    rel::LoadedModule module;
    ASSERT_TRUE(module.Load());
    rel::Watchdog watchdog(kWatchdog, "lifecycle stress", &DescribeThreads);
    std::atomic<bool> bStop{false};
    std::vector<std::thread> threads;
    const auto start = rel::Clock::now();
    for (int t = 0; t < kHostThreads; ++t) {
      threads.emplace_back(HostThread, std::cref(module), std::ref(host), std::ref(counters), t,
                           std::cref(bStop));
    }
    while (rel::Clock::now() - start < kMaxRun &&
           (rel::Clock::now() - start < kMinRun || counters.lCalls.load() < kLeastCalls)) {
      std::this_thread::sleep_for(10ms);
    }
    bStop = true;
    for (std::thread &t : threads) t.join();
    const double dSeconds = std::chrono::duration<double>(rel::Clock::now() - start).count();

    // On a loaded machine the churn of resets may leave no quiet 25 frames for a
    // record; a quiet moment at the end shows that the flood reaches a sensor.
    {
      int iLive = -1;
      for (int i = 0; i < kIndices; ++i) {
        if (host.state[i] == State::kLive) iLive = i;
      }
      if (iLive < 0) {
        iLive = 0;
        std::unique_lock<std::mutex> lock(host.mutex);
        host.state[0] = State::kStarting;
        host.sensors[0] = std::make_unique<HostSensor>();
        tagSENSORINFO *pInfo = &host.sensors[0]->info;
        lock.unlock();
        const BOOL bStarted = module.Start(0, &CountingLog, pInfo);
        lock.lock();
        host.state[0] = bStarted == TRUE ? State::kLive : State::kDead;
        EXPECT_EQ(bStarted, TRUE);
      }
      const auto quiet = rel::Clock::now();
      while (rel::Clock::now() - quiet < 5s) {
        {
          std::lock_guard<std::mutex> lock(host.mutex);
          if (host.lRecords > 0) break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }

    // Shut down what is left, as a host does before it unloads.
    for (int i = 0; i < kIndices; ++i) {
      if (host.state[i] == State::kLive) {
        EXPECT_EQ(module.Shutdown(i), TRUE);
        std::lock_guard<std::mutex> lock(host.mutex);
        host.state[i] = State::kDead;
        host.sensors[i].reset();
      }
    }
    flood.Stop();
    EXPECT_TRUE(rel::ThreadsBackTo(iThreadsBefore + 1))
        << "threads left: " << rel::ThreadCount() << " (the watchdog's is one)";
    std::printf(
        "lifecycle stress: %.1f s, %ld calls (%ld Startup, %ld failed; %ld Shutdown; %ld Shutdown "
        "not started; %ld ResetSensor; %ld IsSensorHealthy), %ld records, %llu datagrams sent, "
        "%ld log lines\n",
        dSeconds, counters.lCalls.load(), counters.lStarts.load(), counters.lStartsFailed.load(),
        counters.lShutdowns.load(), counters.lStrayShutdowns.load(), counters.lResets.load(),
        counters.lHealth.load(), host.lRecords, static_cast<unsigned long long>(flood.Sent()),
        g_lLogLines.load());
    auto mean = [&counters](int iKind, long lCount) {
      return lCount == 0 ? 0.0
                         : static_cast<double>(counters.llNs[iKind].load()) / 1e3 /
                               static_cast<double>(lCount);
    };
    std::printf(
        "mean time per call, us: Startup %.0f, Shutdown %.0f, ResetSensor %.0f, IsSensorHealthy "
        "%.0f\n",
        mean(1, counters.lStarts), mean(2, counters.lShutdowns), mean(3, counters.lResets),
        mean(4, counters.lHealth));
    EXPECT_TRUE(module.Unload()) << "the module stayed in the process after dlclose";
  }
  HostUtilSetRecordSink(nullptr, nullptr);
  g_pHost = nullptr;
  rel::ForgetSettings();

  EXPECT_GE(counters.lCalls.load(), kLeastCalls);
  EXPECT_EQ(counters.lStartsFailed.load(), 0);
  EXPECT_EQ(counters.lShutdownsFailed.load(), 0)
      << "Shutdown of a live sensor FALSE, or of another TRUE";
  EXPECT_EQ(host.lAfterShutdown, 0) << host.strFirstProblem;
  EXPECT_EQ(host.lBroken, 0) << host.strFirstProblem;
  EXPECT_GT(host.lRecords, 0) << "the flood never made a record";
  EXPECT_EQ(rel::ThreadCount(), iThreadsBefore);
  EXPECT_EQ(rel::FdCount(), iFdsBefore);
}

}  // namespace
