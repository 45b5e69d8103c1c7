// The health verdict over the real sentinel: one sample every 5000 ms, five silent
// samples in a row turn it, so a link that never speaks is reported some 25 s
// after the start. Labelled slow for that reason.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ModuleHost.h"

namespace {

// Five periods of 5000 ms and room for the sentinel's own timing, not more.
constexpr std::chrono::milliseconds kVerdictPatience{30000};

class HealthSentinelTest : public it::ModuleTest {};

TEST_F(HealthSentinelTest, ASilentLinkIsReportedNotResponding) {
  LoadDefault();
  ASSERT_EQ(Start(3), TRUE);
  capture::Log::Take();

  std::vector<capture::LogLine> health;  // level-2 lines, in order
  const bool bReported = it::WaitUntil(
      [&] {
        for (capture::LogLine &line : capture::Log::Take()) {
          if (line.iLevel == 2) health.push_back(line);
        }
        return !health.empty();
      },
      kVerdictPatience);
  ASSERT_TRUE(bReported) << "no health report within " << kVerdictPatience.count() << " ms";
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].strText, "3, Sensor not responding.");
  EXPECT_EQ(health[0].iStatus, 0);
  EXPECT_EQ(health[0].iCode, 2);

  // The host sees the same verdict when it asks.
  EXPECT_EQ(Api().IsSensorHealthy(3), FALSE);
  EXPECT_EQ(capture::Log::TakeTexts(),
            (std::vector<std::string>{"[OrvaneVC] IsSensorHealthy(), Sensor: 3",
                                      "[OrvaneVC] IsSensorHealthy(), Sensor is unhealthy"}));
}

}  // namespace
