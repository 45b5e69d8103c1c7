// The shared link's life against the real socket: resetting it, losing its port to
// another socket, and unloading the module while it still receives.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ModuleHost.h"

namespace {

using it::PlainSocket;
using it::StreamingVehicle;

class LinkLifetimeTest : public it::ModuleTest {};

TEST_F(LinkLifetimeTest, ResetOfAWorkingLinkStartsTheRecordsAfresh) {
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  const PlainSocket vehicle(it::kLoopback, 0);
  // Half a record; the reset must drop it rather than finish it with later frames.
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 1, 10, 0));
  // The witness record of type 2 shows the half record has been taken in.
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 2, it::kType2Frames, 0));
  ASSERT_TRUE(WaitForRecords(1));

  EXPECT_EQ(Api().ResetSensor(1), TRUE);
  EXPECT_EQ(Api().IsSensorHealthy(1), TRUE);
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 1, it::kType1Frames, 100));
  ASSERT_TRUE(WaitForRecords(2));
  const std::vector<capture::Record> records = m_sink.Records();
  ASSERT_EQ(records.size(), 2u);
  const std::vector<unsigned char> &record = records[1].bytes;
  ASSERT_EQ(record.size(), it::kRecordOverhead + it::kType1Frames * it::kFrameLength);
  // Its first frame is the first one sent after the reset.
  EXPECT_EQ(testframes::GetLe32(record.data() + 96 + 32), 100u);
}

TEST_F(LinkLifetimeTest, ResetFailsWhileThePortIsHeldAndSucceedsOnceItIsFree) {
  LoadDefault();
  // Another socket has the port first: the sensor starts, but without a link.
  auto pHolder = std::make_unique<PlainSocket>(0, m_wPort);
  ASSERT_TRUE(pHolder->Bound());
  ASSERT_EQ(Start(1), TRUE);
  capture::Log::Take();

  EXPECT_EQ(Api().ResetSensor(1), FALSE);
  EXPECT_EQ(Api().IsSensorHealthy(1), FALSE);
  const std::vector<std::string> texts = capture::Log::TakeTexts();
  EXPECT_EQ(texts, (std::vector<std::string>{"[OrvaneVC] ResetSensor(), Sensor: 1",
                                             "[OrvaneVC] IsSensorHealthy(), Sensor: 1",
                                             "[OrvaneVC] IsSensorHealthy(), Sensor is unhealthy"}));

  pHolder.reset();
  EXPECT_EQ(Api().ResetSensor(1), TRUE);
  EXPECT_EQ(Api().IsSensorHealthy(1), TRUE);
  EXPECT_FALSE(it::PortIsFree(m_wPort)) << "the module holds its port again";
  const PlainSocket vehicle(it::kLoopback, 0);
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 1, it::kType1Frames));
  ASSERT_TRUE(WaitForRecords(1));
  EXPECT_EQ(m_sink.Records()[0].header.iSensorIndex, 1);
}

// Why a port in use cannot be opened, as the line gives it: the system's text, or
// where the system has none (Wine's table lacks most of Winsock's), its number.
std::string PortInUseReason() {
#ifdef _WIN32
  char szText[512];
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     WSAEADDRINUSE, 0, szText, sizeof szText, nullptr) > 0) {
    std::string strText = szText;
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r')) {
      strText.pop_back();
    }
    if (!strText.empty() && strText.back() == '.') strText.pop_back();
    return strText;
  }
  return "Winsock error 10048 (WSAEADDRINUSE)";
#else
  return "Address already in use";
#endif
}

// Another program holds the port on 127.0.0.1: the start still succeeds, but says
// why there is no link and is unhealthy from the first moment.
TEST_F(LinkLifetimeTest, AStartWhoseSocketCannotOpenSaysSoAndIsUnhealthyAtOnce) {
  LoadDefault();
  const PlainSocket holder(it::kLoopback, m_wPort);
  ASSERT_TRUE(holder.Bound());
  ASSERT_EQ(Start(1), TRUE);
  const std::vector<capture::LogLine> lines = capture::Log::Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].strText, "[OrvaneVC] UDP port " + std::to_string(m_wPort) +
                                  " cannot be opened: " + PortInUseReason() + ".");
  EXPECT_EQ(lines[0].iLevel, 1);
  EXPECT_EQ(lines[0].iStatus, -1);
  EXPECT_EQ(lines[0].iCode, -1);
  EXPECT_EQ(lines[1].strText, "[OrvaneVC] Startup (Index: 1, AutoStart: 0)");
  EXPECT_EQ(Api().IsSensorHealthy(1), FALSE);
}

// The unload below: Linux.
#ifndef _WIN32
TEST_F(LinkLifetimeTest, UnloadingWithSensorsStartedClosesTheLinkAndEndsItsThreads) {
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  ASSERT_EQ(Start(2), TRUE);
  StreamingVehicle vehicle(m_wPort);
  // Records for both sensors: the receive path is busy when the module goes.
  ASSERT_TRUE(WaitForRecords(4));
  // The vehicle's thread, the module's receive thread and its health sentinel.
  EXPECT_GE(it::ThreadCount(), m_iThreadsBeforeLoad + 3);

  EXPECT_EQ(Unload(), 0);
  EXPECT_FALSE(it::LoadedModule::IsMapped());
  // At once, with the vehicle still sending: the module's socket is closed.
  EXPECT_TRUE(it::PortIsFree(m_wPort));
  vehicle.Stop();
  EXPECT_TRUE(it::WaitUntil([&] { return it::ThreadCount() == m_iThreadsBeforeLoad; }))
      << it::ThreadCount() << " threads, " << m_iThreadsBeforeLoad << " before the load";
}
#else
// Windows unloads a library under its loader lock, which the module's threads need
// to end: so a FreeLibrary with sensors started only lowers the count, and the
// module goes on until a host shuts them down; then it unloads, and loads again.
TEST_F(LinkLifetimeTest, UnloadingWithSensorsStartedKeepsTheModuleUntilTheyAreShutDown) {
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  ASSERT_EQ(Start(2), TRUE);
  StreamingVehicle vehicle(m_wPort);
  ASSERT_TRUE(WaitForRecords(4));

  EXPECT_EQ(Unload(), 0);
  EXPECT_TRUE(it::LoadedModule::IsMapped());
  const size_t cRecords = m_sink.Count();
  EXPECT_TRUE(WaitForRecords(cRecords + 2)) << "the sensors stopped with the FreeLibrary";

  LoadDefault();
  EXPECT_EQ(Api().Shutdown(1), TRUE);
  EXPECT_EQ(Api().Shutdown(2), TRUE);
  EXPECT_TRUE(it::PortIsFree(m_wPort));
  EXPECT_EQ(Unload(), 0);
  EXPECT_FALSE(it::LoadedModule::IsMapped());
  vehicle.Stop();
  EXPECT_TRUE(it::WaitUntil([&] { return it::ThreadCount() == m_iThreadsBeforeLoad; }))
      << it::ThreadCount() << " threads, " << m_iThreadsBeforeLoad << " before the load";

  LoadDefault();
  EXPECT_EQ(Api().GetModuleVersion(), 3.0);
  EXPECT_EQ(Start(3), TRUE);
  EXPECT_EQ(Api().Shutdown(3), TRUE);
}
#endif

// Host threads start, call and stop sensors of their own while a vehicle streams;
// the module serialises them. Meant above all for the sanitized builds.
TEST_F(LinkLifetimeTest, HostThreadsAndTheReceivePathRunTogether) {
  LoadDefault();
  ASSERT_EQ(Start(100), TRUE);  // keeps the link and the log for the whole test
  StreamingVehicle vehicle(m_wPort);
  constexpr int kThreads = 3;
  constexpr int kRounds = 20;
  std::atomic<int> iFailures{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const int iIndex = t * kRounds + r;
        tagSENSORINFO info = it::SensorInfo(iIndex);
        char szCommand[] = "go";
        if (Start(info) != TRUE) ++iFailures;
        if (Api().SendCommand(iIndex, 1, szCommand) != TRUE) ++iFailures;
        Api().IsSensorHealthy(iIndex);
        if (r % 5 == 0) Api().ResetSensor(iIndex);
        if (Api().Shutdown(iIndex) != TRUE) ++iFailures;
      }
    });
  }
  for (std::thread &host : hosts) host.join();
  EXPECT_EQ(iFailures.load(), 0);
  // The link still delivers to the sensor that stayed.
  m_sink.Clear();
  EXPECT_TRUE(it::WaitUntil([&] {
    for (const capture::Record &record : m_sink.Records()) {
      if (record.header.iSensorIndex == 100) return true;
    }
    return false;
  }));
  EXPECT_EQ(Api().Shutdown(100), TRUE);
}

}  // namespace
