// The latest arrival time is written by the receive thread and read by the health
// watch and the silence test on other threads. Over the real utility library, in
// process: the link is flooded while health checks run back to back on one thread
// and the silence test and IsSensorHealthy on another, long enough for them to
// meet on it. ThreadSanitizer (the tsan build) reports an access without the lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "OrvaneVC.h"
#include "hostutil/SensorData.h"
#include "link/VehicleIF.h"
#include "module/DriverApp.h"
#include "platform/WinApp.h"
#include "sensors/VehicleSensor.h"
#include "support/Frames.h"
#include "support/Loopback.h"
#include "support/Settings.h"
#include "support/TestAccess.h"
#include "support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int QuietLog(int, int, int, const char *) { return 1; }

std::atomic<int> g_iRecords{0};

int CountRecord(void *, const tagRECORDHEADER *, const unsigned char *, uint32_t) {
  ++g_iRecords;
  return 1;
}

TEST(SharedArrivalTest, HealthChecksAndTheSilenceTestWhileTheLinkIsFlooded) {
  const unsigned short wPort = testsupport::FreeUdpPort();
  ASSERT_NE(wPort, 0);
  const std::string strSettings =
      testing::TempDir() + "shared-arrival-" + std::to_string(getpid()) + ".reg";
  testsupport::WriteSettings(strSettings,
                             testsupport::AddressLine("127.0.0.1") + testsupport::PortLine(wPort));
  setenv("ORVANE_REGISTRY", strSettings.c_str(), 1);
  CDriverApp app;
  CModuleLifetime lifetime(app);
  HostUtilSetRecordSink(&CountRecord, nullptr);
  tagSENSORINFO info{};
  info.iIndex = 1;
  ASSERT_EQ(::Startup(&info, 7, 100, 101, &QuietLog, 0), TRUE);
  CVehicleIF *pLink = CTestAccess::VehicleIF();
  ASSERT_NE(pLink, nullptr);

  // Stopped and joined on every way out of the test.
  struct Threads {
    std::atomic<bool> bStop{false};
    std::thread vehicle;
    std::thread watch;
    ~Threads() {
      bStop.store(true);
      if (watch.joinable()) watch.join();
      if (vehicle.joinable()) vehicle.join();
    }
  } threads;
  threads.vehicle = std::thread([&] {
    const testsupport::PlainSocket socket(testsupport::kLoopback, 0);
    for (uint32_t dwSeq = 0; !threads.bStop.load(); ++dwSeq) {
      socket.SendTo(wPort, testframes::MakeFrame(1, dwSeq));
      // Short pauses, so that a sanitized receive thread keeps up.
      if (dwSeq % 25 == 24) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // Health checks only once the link speaks: before, they would rightly count silence.
  ASSERT_TRUE(testsupport::PollUntil([] { return g_iRecords.load() > 0; }, milliseconds(5000),
                                     milliseconds(1)));
  std::atomic<long> lChecks{0};
  threads.watch = std::thread([&] {
    while (!threads.bStop.load()) {
      app.RunHealthCheck(-1);
      ++lChecks;
    }
  });

  long lSilent = 0;
  long lUnhealthy = 0;
  long lAsked = 0;
  const auto end = Clock::now() + milliseconds(300);
  while (Clock::now() < end) {
    if (pLink->IsSilent()) ++lSilent;
    if (::IsSensorHealthy(1) != TRUE) ++lUnhealthy;
    ++lAsked;
  }
  threads.bStop.store(true);
  threads.watch.join();
  threads.vehicle.join();
  EXPECT_EQ(::Shutdown(1), TRUE);
  HostUtilSetRecordSink(nullptr, nullptr);
  unsetenv("ORVANE_REGISTRY");
  std::remove(strSettings.c_str());

  EXPECT_GT(lChecks.load(), 0);
  EXPECT_GT(lAsked, 0);
  EXPECT_EQ(lSilent, 0) << "of " << lAsked << " silence tests while the link carried traffic";
  EXPECT_EQ(lUnhealthy, 0) << "of " << lAsked << " health queries";
}

}  // namespace
