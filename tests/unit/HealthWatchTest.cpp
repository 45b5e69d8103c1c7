/*
 * Runs the periodic health check from the fake sentinel through to the log lines a host sees. The
 * first start creates one sentinel with a 5000 ms period, and each tick samples the registered
 * sensors, judging the link by how recently a datagram arrived. A sensor logs a level 2 line only
 * when its verdict turns. The fake clock moves only when a test advances it, so a test must
 * advance it before ticking for silence to count.
 */
#include "AppFixture.h"
#include "support/Frames.h"

namespace {

class HealthWatchTest : public AppFixture {
 protected:
  // One check with a link that is silent, or that has just had a datagram.
  static void Check(bool bResponding) {
    fakehost::AdvanceTick(5000);
    if (bResponding) {
      // 20 bytes are too short for a 128-byte frame, yet any such datagram counts as a sign of
      // life. It must arrive after the clock moves and before the tick.
      const auto frame = testframes::MakeFrame(9, 0, 20);
      fakehost::Deliver(3100, frame.data(), 20);
    }
    fakehost::TickSentinels();
  }
  // Taking the log empties it, so each call sees only what was logged since the last one; lines of
  // other levels are discarded.
  static std::vector<capture::LogLine> Level2() {
    std::vector<capture::LogLine> out;
    for (const auto &l : capture::Log::Take()) {
      if (l.iLevel == 2) out.push_back(l);
    }
    return out;
  }
};

TEST_F(HealthWatchTest, FiveSilentChecksReportNotRespondingAndFiveRespondingOnesReportBack) {
  ASSERT_TRUE(Start(3));
  ASSERT_EQ(fakehost::SentinelCount(), 1u);
  EXPECT_EQ(fakehost::SentinelPeriod(), 5000u);
  Check(true);
  EXPECT_TRUE(Level2().empty());
  for (int i = 1; i <= 4; ++i) Check(false);
  EXPECT_TRUE(Level2().empty());
  Check(false);
  auto lines = Level2();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].strText, "3, Sensor not responding.");
  EXPECT_EQ(lines[0].iStatus, 0);
  EXPECT_EQ(lines[0].iCode, 2);
  EXPECT_FALSE(::IsSensorHealthy(3));
  // A sixth silent check must not push the counter past 5, or the five responding checks below
  // would not be enough to bring it back to 0.
  Check(false);
  for (int i = 1; i <= 4; ++i) Check(true);
  EXPECT_TRUE(Level2().empty());
  Check(true);
  lines = Level2();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].strText, "3, Sensor responding.");
  EXPECT_EQ(lines[0].iStatus, 1);
  EXPECT_EQ(lines[0].iCode, 2);
  EXPECT_TRUE(::IsSensorHealthy(3));
}

// Each check comes right after another sensor's reset, with the latest datagram
// 100 ms before it: the reset must not count as silence for sensor 100.
TEST_F(HealthWatchTest, AResetOfOneSensorIsNoSilenceForTheOthers) {
  ASSERT_TRUE(Start(1));
  ASSERT_TRUE(Start(100));
  const auto frame = testframes::MakeFrame(9, 0, 20);
  // Seven rounds are more than the five silent samples that would turn the verdict. The steps of
  // 4900 and 100 ms add up to one check period.
  for (int i = 0; i < 7; ++i) {
    fakehost::AdvanceTick(4900);
    ASSERT_TRUE(fakehost::Deliver(3100, frame.data(), 20));
    fakehost::AdvanceTick(100);
    ASSERT_EQ(::ResetSensor(1), TRUE);
    fakehost::TickSentinels();
  }
  EXPECT_TRUE(Level2().empty());
  EXPECT_EQ(::IsSensorHealthy(100), TRUE);
}

TEST_F(HealthWatchTest, AlternatingChecksNeverTurnTheVerdict) {
  ASSERT_TRUE(Start(1));
  for (int i = 0; i < 20; ++i) Check(i % 2 == 0);
  EXPECT_TRUE(Level2().empty());
}

TEST_F(HealthWatchTest, TwoSensorsEachLogTheirOwnLine) {
  ASSERT_TRUE(Start(2));
  ASSERT_TRUE(Start(5));
  for (int i = 0; i < 5; ++i) Check(false);
  const auto lines = Level2();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].strText, "2, Sensor not responding.");
  EXPECT_EQ(lines[1].strText, "5, Sensor not responding.");
}

// Five calls at one clock time count as five samples, so index 2 turns. If -2 or 9 reached other
// sensors, sensor 1 would log a line as well.
TEST_F(HealthWatchTest, ChecksOfOneIndexOrOfNoneSampleOnlyThat) {
  ASSERT_TRUE(Start(1));
  ASSERT_TRUE(Start(2));
  fakehost::AdvanceTick(5000);
  for (int i = 0; i < 5; ++i) m_pApp->RunHealthCheck(2);
  for (int i = 0; i < 5; ++i) m_pApp->RunHealthCheck(-2);
  for (int i = 0; i < 5; ++i) m_pApp->RunHealthCheck(9);
  const auto lines = Level2();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].strText, "2, Sensor not responding.");
  HealthCheckCallback(nullptr, -1);
}

TEST_F(HealthWatchTest, SwitchingOnTwiceKeepsTheSentinelAndOffTwiceIsTrue) {
  EXPECT_TRUE(m_pApp->SetHealthWatch(true, 5000));
  // The second call succeeds but changes nothing: the period stays 5000, not 100.
  EXPECT_TRUE(m_pApp->SetHealthWatch(true, 100));
  EXPECT_EQ(fakehost::SentinelCount(), 1u);
  EXPECT_EQ(fakehost::SentinelPeriod(), 5000u);
  EXPECT_TRUE(m_pApp->SetHealthWatch(false, 5000));
  EXPECT_TRUE(m_pApp->SetHealthWatch(false, 5000));
  EXPECT_EQ(fakehost::SentinelCount(), 0u);
}

TEST_F(HealthWatchTest, TheLastShutdownSwitchesTheWatchOff) {
  ASSERT_TRUE(Start(1));
  ASSERT_TRUE(Start(2));
  ASSERT_TRUE(::Shutdown(1));
  // The sensors share one sentinel, so it must outlive the first shutdown.
  EXPECT_EQ(fakehost::SentinelCount(), 1u);
  ASSERT_TRUE(::Shutdown(2));
  EXPECT_EQ(fakehost::SentinelCount(), 0u);
}

TEST_F(HealthWatchTest, ALaterStartSwitchesOnAWatchThatTheFirstCouldNotCreate) {
  fakehost::FailNextSentinel();
  // A watch that cannot be created does not fail the start; the next start tries again.
  ASSERT_TRUE(Start(1));
  EXPECT_EQ(fakehost::SentinelCount(), 0u);
  ASSERT_TRUE(Start(2));
  EXPECT_EQ(fakehost::SentinelCount(), 1u);
}

}  // namespace
