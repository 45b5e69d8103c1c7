// The health verdict over the real sentinel: one sample every 5000 ms, five silent
// samples in a row turn it, so a link that never speaks is reported some 25 s
// after the start. Labelled slow for that reason, as is a run of eight periods.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ModuleHost.h"
#include "tests/support/Wine.h"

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

// Four host threads reset sensors 1 to 4 back to back while frames flow, for eight
// health periods; sensor 100 only receives, and must never be reported.
TEST_F(HealthSentinelTest, ResetsOfOtherSensorsAreNoSilenceForAReceivingOne) {
  // Each reset closes the shared socket and opens another, whose thread then reads
  // what has come. Under Wine that thread starts some 1.2 ms after its socket (on
  // Linux 0.01 ms) and a reset takes 2 ms (0.07 ms), so a socket is closed by the
  // next reset before its thread has read a datagram: the link hears next to
  // nothing, and "not responding" is the truth there.
  if (testsupport::RunsUnderWine()) {
    GTEST_SKIP() << "under Wine a socket's thread starts too late to hear anything between "
                    "back-to-back resets";
  }
  constexpr auto kRun = std::chrono::seconds(42);
  LoadDefault();
  for (int iIndex : {1, 2, 3, 4, 100}) ASSERT_EQ(Start(iIndex), TRUE);
  std::atomic<bool> bStop{false};
  // Type-2 frames (five to a record) as fast as they go, so that records complete
  // between resets that come back to back.
  std::thread vehicle([this, &bStop] {
    const it::PlainSocket socket(it::kLoopback, 0);
    for (DWORD dwSeq = 0; !bStop.load(); ++dwSeq) {
      socket.SendTo(m_wPort, testframes::MakeFrame(2, dwSeq));
    }
  });
  std::vector<std::thread> resetters;
  for (int iIndex = 1; iIndex <= 4; ++iIndex) {
    resetters.emplace_back([this, iIndex, &bStop] {
      while (!bStop.load()) Api().ResetSensor(iIndex);
    });
  }
  std::vector<std::string> health;  // level-2 lines of sensor 100
  size_t cRecords100 = 0;            // records of sensor 100 seen (the sink is emptied as it goes)
  const auto deadline = std::chrono::steady_clock::now() + kRun;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const capture::LogLine &line : capture::Log::Take()) {
      if (line.iLevel == 2 && line.strText.rfind("100,", 0) == 0) health.push_back(line.strText);
    }
    for (const capture::Record &record : m_sink.Records()) {
      if (record.header.iSensorIndex == 100) ++cRecords100;
    }
    m_sink.Clear();
  }
  bStop.store(true);
  for (std::thread &thread : resetters) thread.join();
  vehicle.join();
  EXPECT_TRUE(health.empty()) << health.front();
  EXPECT_EQ(Api().IsSensorHealthy(100), TRUE);
  EXPECT_GT(cRecords100, 0u);
}

// The health watch's check, at most one period after the first foreign datagram,
// names its sender, while the vehicle's own records keep coming.
TEST_F(HealthSentinelTest, AnotherSenderIsNamedByTheNextCheckWhileRecordsFlow) {
  if (!testsupport::SendsFromOtherLoopback()) {
    GTEST_SKIP() << "this system sends nothing from 127.0.0.2";
  }
  LoadDefault();
  ASSERT_EQ(Start(3), TRUE);
  capture::Log::Take();
  const it::PlainSocket vehicle(it::kLoopback, 0);
  const it::PlainSocket other(it::kOtherLoopback, 0);
  ASSERT_TRUE(other.SendTo(m_wPort, testframes::MakeFrame(1)));
  const std::string kLine =
      "[OrvaneVC] Datagrams from 127.0.0.2 dropped: the vehicle address is 127.0.0.1.";
  std::vector<std::string> texts;
  uint32_t dwSeq = 0;
  const bool bTold = it::WaitUntil(
      [&] {
        // A record's worth of frames from the vehicle each time round.
        vehicle.SendFrames(m_wPort, 1, it::kType1Frames, dwSeq);
        dwSeq += it::kType1Frames;
        for (const capture::LogLine &line : capture::Log::Take()) {
          if (line.iLevel == 1) texts.push_back(line.strText);
        }
        return !texts.empty();
      },
      std::chrono::milliseconds(7000));
  ASSERT_TRUE(bTold);
  EXPECT_EQ(texts, std::vector<std::string>{kLine});
  EXPECT_GT(m_sink.Count(), 0u);
}

}  // namespace
