#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Wait.h"
#include "hostutil/WatchSentinel.h"

namespace {

using hostutil_test::WaitUntil;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Notes when each call came and with which index; optionally runs a hook.
class Calls {
 public:
  static void Callback(void *pContext, const int &iSensorIndex) {
    auto *self = static_cast<Calls *>(pContext);
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(self->m_mutex);
      self->m_times.push_back(Clock::now());
      self->m_indexes.push_back(iSensorIndex);
      hook = self->m_hook;
    }
    if (hook) {
      hook();
    }
  }

  void SetHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_times.size();
  }
  std::vector<Clock::time_point> Times() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_times;
  }
  std::vector<int> Indexes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_indexes;
  }
  bool WaitForCount(size_t n) {
    return WaitUntil([&] { return Count() >= n; });
  }

 private:
  std::mutex m_mutex;                      // guards the members below
  std::vector<Clock::time_point> m_times;  // when each call began
  std::vector<int> m_indexes;              // each call's sensor index
  std::function<void()> m_hook;            // run inside every call, outside m_mutex
};

TEST(CWatchSentinelTest, CallsWithEverySensorOncePerPeriodWithoutDrift) {
  constexpr milliseconds kPeriod{20};
  constexpr int kCalls = 10;
  CWatchSentinel sentinel(kPeriod.count());
  Calls calls;
  // Half a period per call: a timer that waits a period after each call drifts
  // by half a period every time.
  calls.SetHook([&] { std::this_thread::sleep_for(kPeriod / 2); });
  const auto set = Clock::now();
  ASSERT_TRUE(sentinel.SetHealthCheckCallback(&Calls::Callback, &calls));
  ASSERT_TRUE(calls.WaitForCount(kCalls));
  const std::vector<Clock::time_point> times = calls.Times();
  const auto seen = Clock::now();

  for (int k = 0; k < kCalls; ++k) {
    EXPECT_GE(times[k] - set, kPeriod * (k + 1)) << "call " << k << " came early";
  }
  EXPECT_LT(times[kCalls - 1] - set, kPeriod * kCalls * 14 / 10) << "the period drifts";
  EXPECT_LE(times.size(), static_cast<size_t>((seen - set) / kPeriod));
  for (int iIndex : calls.Indexes()) {
    EXPECT_EQ(iIndex, -1);
  }
}

// Each wake-up comes a little after its deadline (timer slack, scheduling). A
// timer that kept its phase calls at the deadlines set + k periods, each plus
// that delay; one that took its next deadline from the wake-up rather than from
// the last deadline drifts by the delay every period (some 7 % at 1 ms) and its
// calls wander across the whole period. Counting the calls alone cannot tell
// the two apart on a busy machine, where a wake-up later than a period skips one.
TEST(CWatchSentinelTest, KeepsItsPhaseOverManyShortPeriods) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows thread library waits in whole milliseconds, too coarse for 1 ms periods";
#endif
  constexpr std::chrono::microseconds kPeriod{1000};
  constexpr int kPeriods = 500;
  CWatchSentinel sentinel(1);
  Calls calls;
  const auto set = Clock::now();
  ASSERT_TRUE(sentinel.SetHealthCheckCallback(&Calls::Callback, &calls));
  std::this_thread::sleep_until(set + kPeriod * kPeriods + kPeriod / 2);
  ASSERT_TRUE(sentinel.SetHealthCheckCallback(nullptr, nullptr));
  int iCalls = 0;
  int iOnTime = 0;  // in the first half of their period
  for (const Clock::time_point &t : calls.Times()) {
    if (t - set > kPeriod * kPeriods) break;
    ++iCalls;
    if ((t - set) % kPeriod < kPeriod / 2) ++iOnTime;
  }
  std::printf("%d calls in %d periods, %d in the first half of their period\n", iCalls, kPeriods, iOnTime);
  EXPECT_LE(iCalls, kPeriods);
  EXPECT_GE(iCalls, kPeriods / 2);
  EXPECT_GE(iOnTime, iCalls * 3 / 4) << "the calls drift off their deadlines";
}

TEST(CWatchSentinelTest, StoppedCallsStayStopped) {
  struct Case {
    const char *name;
    bool bDestroy;     // destroy the sentinel rather than set a NULL callback
    size_t cInFlight;  // calls that may still start after the stop returned
  };
  constexpr milliseconds kPeriod{20};
  for (const Case &c : {Case{"NULL callback", false, 1}, Case{"destroyed", true, 0}}) {
    SCOPED_TRACE(c.name);
    auto sentinel = std::make_unique<CWatchSentinel>(kPeriod.count());
    Calls calls;
    ASSERT_TRUE(sentinel->SetHealthCheckCallback(&Calls::Callback, &calls));
    ASSERT_TRUE(calls.WaitForCount(2));
    if (c.bDestroy) {
      sentinel.reset();
    } else {
      ASSERT_TRUE(sentinel->SetHealthCheckCallback(nullptr, nullptr));
    }
    const size_t cStopped = calls.Count();
    std::this_thread::sleep_for(kPeriod * 5);
    EXPECT_LE(calls.Count(), cStopped + c.cInFlight);
  }
}

TEST(CWatchSentinelTest, ZeroPeriodIsOneMillisecond) {
  CWatchSentinel sentinel(0);
  Calls calls;
  const auto set = Clock::now();
  ASSERT_TRUE(sentinel.SetHealthCheckCallback(&Calls::Callback, &calls));
  ASSERT_TRUE(calls.WaitForCount(5));
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - set);
  EXPECT_LE(calls.Count(), static_cast<size_t>(elapsed.count()) + 1);
}

TEST(CWatchSentinelTest, ThrowingCallbackKeepsTheTimerRunning) {
  CWatchSentinel sentinel(5);
  Calls calls;
  calls.SetHook([] { throw std::runtime_error("refused"); });
  ASSERT_TRUE(sentinel.SetHealthCheckCallback(&Calls::Callback, &calls));
  EXPECT_TRUE(calls.WaitForCount(3));
}

TEST(CWatchSentinelTest, CallbackMayChangeTheCallback) {
  CWatchSentinel sentinel(5);
  Calls first;
  Calls second;
  // Would deadlock if the sentinel held its lock during the call.
  first.SetHook([&] { sentinel.SetHealthCheckCallback(&Calls::Callback, &second); });
  ASSERT_TRUE(sentinel.SetHealthCheckCallback(&Calls::Callback, &first));
  ASSERT_TRUE(second.WaitForCount(2));
  EXPECT_EQ(first.Count(), 1u);
}

TEST(CWatchSentinelTest, DestroyedFromItsOwnCallbackItStops) {
  std::atomic<CWatchSentinel *> pSentinel{new CWatchSentinel(5)};  // owned; the callback deletes it
  Calls calls;
  calls.SetHook([&] { delete pSentinel.exchange(nullptr); });
  ASSERT_TRUE(pSentinel.load()->SetHealthCheckCallback(&Calls::Callback, &calls));
  ASSERT_TRUE(WaitUntil([&] { return pSentinel.load() == nullptr; }));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(calls.Count(), 1u);
}

}  // namespace
