#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostutil/SystemTime.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

int64_t ZqNs(const tagTIMEZQ &time) {
  return time.llSeconds * kNsPerSecond + static_cast<int64_t>(time.dwNanoseconds);
}

// An age (ms, negative: ahead) whose tick lies on the other side of the
// counter's wrap from now, or nothing when no such tick is within 24.8 days.
std::optional<int64_t> AgeAcrossWrap(DWORD dwNow) {
  constexpr int64_t kWindow = INT32_MAX - 2000;
  const int64_t now = dwNow;
  if (now + 1000 <= kWindow) {
    return now + 1000;  // 1000 ms before tick 0
  }
  if ((int64_t{1} << 32) - now + 1000 <= kWindow) {
    return -((int64_t{1} << 32) - now + 1000);  // tick 1000 of the next round
  }
  return std::nullopt;
}

TEST(CSystemTimeTest, TickIsMonotonicMillisecondsTruncatedTo32Bits) {
  const int64_t beforeMs = ClockNs(CLOCK_MONOTONIC) / kNsPerMs;
  const DWORD dwTick = CSystemTime::GetTickCount();
  const int64_t afterMs = ClockNs(CLOCK_MONOTONIC) / kNsPerMs;
  EXPECT_LE(static_cast<DWORD>(dwTick - static_cast<DWORD>(beforeMs)),
            static_cast<DWORD>(afterMs - beforeMs));
}

TEST(CSystemTimeTest, TickConvertsToTheWallClockTimeItOccurredAt) {
  struct Case {
    std::string name;
    int64_t llAgeMs;  // how long ago the tick was; negative: ahead
  };
  std::vector<Case> cases = {
      {"now", 0},
      {"one second ago", 1000},
      {"one second ahead", -1000},
      {"ten days ago", 10LL * 86400 * 1000},
      {"twenty days ahead", -20LL * 86400 * 1000},
  };
  if (const auto age = AgeAcrossWrap(CSystemTime::GetTickCount())) {
    cases.push_back({"across the wrap of the counter", *age});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t beforeNs = ClockNs(CLOCK_REALTIME);
    const DWORD dwTick = static_cast<DWORD>(CSystemTime::GetTickCount() - c.llAgeMs);
    tagTIMEZQ time{-1, 0xFFFFFFFF};
    ASSERT_TRUE(CSystemTime::TimeStampToZqTime(dwTick, &time));
    const int64_t afterNs = ClockNs(CLOCK_REALTIME);
    EXPECT_LT(time.dwNanoseconds, 1000000000u);
    // The tick names a whole millisecond, read somewhere inside it.
    const int64_t ageNs = c.llAgeMs * kNsPerMs;
    EXPECT_GE(ZqNs(time), beforeNs - ageNs - 2 * kNsPerMs);
    EXPECT_LE(ZqNs(time), afterNs - ageNs + kNsPerMs);
  }
}

TEST(CSystemTimeTest, NullTargetIsRefused) {
  EXPECT_FALSE(CSystemTime::TimeStampToZqTime(CSystemTime::GetTickCount(), nullptr));
}

}  // namespace
