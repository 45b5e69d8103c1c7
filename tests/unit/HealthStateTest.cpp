/*
 * Checks the counter behind a sensor's health verdict. A silent sample raises it and a responding
 * one lowers it, within 0 to 5; the verdict turns unhealthy at 5 and healthy again at 0. Update
 * returns true only for the sample that turns the verdict, while a forced update sets both at once
 * and returns false.
 */
#include <gtest/gtest.h>

#include "sensors/HealthState.h"
#include "tests/support/TestAccess.h"

namespace {
constexpr bool kSilent = false;
constexpr bool kResponding = true;
constexpr bool kForce = true;
constexpr bool kSample = false;
}  // namespace

TEST(HealthStateTest, FiveSilentSamplesTurnItAndOnlyTheFifthReports) {
  CHealthState state;
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(state.Update(kSilent, kSample), i == 5) << i;
    EXPECT_EQ(state.IsHealthy(), i < 5) << i;
    EXPECT_LE(CTestAccess::HealthCount(state), 5);
  }
}

TEST(HealthStateTest, FiveRespondingSamplesTurnItBack) {
  CHealthState state;
  // Forcing puts the counter at 5 directly, so five responding samples are needed to bring it to
  // 0.
  state.Update(kSilent, kForce);
  ASSERT_FALSE(state.IsHealthy());
  ASSERT_EQ(CTestAccess::HealthCount(state), 5);
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(state.Update(kResponding, kSample), i == 5) << i;
    EXPECT_EQ(state.IsHealthy(), i >= 5) << i;
    EXPECT_GE(CTestAccess::HealthCount(state), 0);
  }
  EXPECT_EQ(CTestAccess::HealthCount(state), 0);
}

// A counter, not a run: one responding sample among silent ones only delays the
// turn, as the README and the header say.
TEST(HealthStateTest, SamplesNeedNotComeInARowToTurnIt) {
  CHealthState state;
  // The counter runs 1, 2, 3, 4, 3, 4, 5, so the seventh sample turns the verdict.
  const bool samples[] = {kSilent, kSilent, kSilent, kSilent, kResponding, kSilent, kSilent};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(state.Update(samples[i], kSample), i == 6) << i;
  }
  EXPECT_FALSE(state.IsHealthy());
}

TEST(HealthStateTest, AlternatingSamplesNeverTurnIt) {
  for (const bool bFirst : {kSilent, kResponding}) {
    CHealthState state;
    // A new state is healthy, so only the run that begins with a responding sample needs forcing.
    // The counter then swings between 5 and 4, and in the other run between 0 and 1.
    if (bFirst == kResponding) state.Update(kSilent, kForce);
    const bool bHealthy = state.IsHealthy();
    for (int i = 0; i < 40; ++i) {
      EXPECT_FALSE(state.Update(i % 2 == 0 ? bFirst : !bFirst, kSample));
      EXPECT_EQ(state.IsHealthy(), bHealthy);
    }
  }
}

TEST(HealthStateTest, ForcedUpdatesSetVerdictAndCounterButReportNoChange) {
  CHealthState state;
  EXPECT_FALSE(state.Update(kSilent, kForce));
  EXPECT_FALSE(state.IsHealthy());
  EXPECT_EQ(CTestAccess::HealthCount(state), 5);
  EXPECT_FALSE(state.Update(kResponding, kForce));
  EXPECT_TRUE(state.IsHealthy());
  EXPECT_EQ(CTestAccess::HealthCount(state), 0);
}
