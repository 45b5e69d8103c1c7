// Allocation failure over the real utility library (real sockets, receive thread
// and sentinel thread), in process: for Startup, ResetSensor and Shutdown the n-th
// allocation on the calling thread fails, and for the first record the n-th
// allocation of the process, for n = 1, 2, ... until the operation runs through;
// once that one alone, once it and every later one. For every n: no exception
// crosses an export, the result agrees with the module's state, the threads and
// file descriptors are back to their count once the module object is gone,
// nothing leaks (LeakSanitizer, in the sanitizer builds), and the next normal
// Startup works.
//
// Thread counts tell the pieces apart: a started link has its receive thread, a
// working health watch its sentinel thread.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AllocHook.h"
#include "AllocSupport.h"
#include "LoadedModule.h"
#include "link/VehicleIF.h"
#include "module/DriverApp.h"
#include "platform/WinApp.h"
#include "sensors/VehicleSensor.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_HAVE_LSAN 1
#endif
#endif
#ifdef ORVANE_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr int kIndex = 1;
constexpr int kOtherIndex = 2;
constexpr long kMostPoints = 5000;

enum class Phase { kStartup, kFirstRecord, kReset, kShutdown };

struct PhaseCase {
  const char *pszName;
  Phase phase;
  bool bFromNOn;
};

class AllocFailureRealTest : public ::testing::TestWithParam<PhaseCase> {
 protected:
  void SetUp() override {
    m_wPort = rel::FreePort();
    ASSERT_NE(m_wPort, 0);
    rel::WriteSettings(m_wPort, "alloc-failure-real");
    m_iSender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_iSender, 0);
    for (uint32_t i = 0; i < 25; ++i) m_frames.push_back(testframes::MakeFrame(1, i));
    m_iThreads = rel::ThreadBaseline();
    m_iFds = rel::FdCount();
  }
  void TearDown() override {
    if (m_iSender >= 0) close(m_iSender);
    unsetenv("ORVANE_REGISTRY");
  }

  void Load() {
    m_pApp = std::make_unique<CDriverApp>();
    m_pLifetime = std::make_unique<CModuleLifetime>(*m_pApp);
  }
  void Unload() {
    m_pLifetime.reset();
    m_pApp.reset();
  }
  static BOOL Start(int iIndex) {
    tagSENSORINFO info{};
    info.iIndex = iIndex;
    return CallExport("Startup", [&info] { return ::Startup(&info, 7, 100, 101, &QuietLog, 0); });
  }
  bool Registered(int iIndex) { return m_pApp->SensorList()->Lookup(iIndex) != nullptr; }
  static bool LinkHasSocket() {
    return CVehicleSensor::VehicleIF() != nullptr && CVehicleSensor::VehicleIF()->HasSocket();
  }

  // Sends the 25 prepared type-1 frames from this thread (which allocates
  // nothing) and waits for a record for the index, or for a short while.
  void SendOneRecordOfFrames() {
    const sockaddr_in to = rel::Address(rel::kLoopback, m_wPort);
    for (const testframes::Bytes &frame : m_frames) {
      sendto(m_iSender, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
  }
  size_t RecordsFromOneRecordOfFrames(int iIndex, std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
    m_Sink.Clear();
    SendOneRecordOfFrames();
    rel::WaitUntil([this, iIndex] { return m_Sink.CountFor(iIndex) > 0; }, wait);
    for (size_t i = 0; i < m_Sink.Count(); ++i) EXPECT_EQ(m_Sink.Check(i), "") << "record " << i;
    return m_Sink.CountFor(iIndex);
  }

  void UnloadAndCheckNothingLeft() {
    for (int iGuard = 0; iGuard < 4 && Registered(kIndex); ++iGuard) {
      EXPECT_EQ(CallExport("Shutdown", [] { return ::Shutdown(kIndex); }), TRUE);
    }
    Unload();
    EXPECT_TRUE(rel::ThreadsBackTo(m_iThreads)) << rel::ThreadCount() << " threads, " << m_iThreads << " before";
    EXPECT_EQ(rel::FdCount(), m_iFds) << "file descriptors left open";
#ifdef ORVANE_HAVE_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leak (report above)";
#endif
  }

  void CheckNormalLifecycle() {
    Load();
    EXPECT_EQ(Start(kIndex), TRUE);
    EXPECT_EQ(rel::ThreadCount(), m_iThreads + 2) << "receive thread and sentinel thread";
    EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u);
    EXPECT_EQ(CallExport("Shutdown", [] { return ::Shutdown(kIndex); }), TRUE);
    UnloadAndCheckNothingLeft();
  }

  bool RunWithFailure(const PhaseCase &c, long n) {
    Load();
    if (c.phase != Phase::kStartup && Start(kIndex) != TRUE) {
      ADD_FAILURE() << "the start before the phase failed";
      return false;
    }
    if (c.phase == Phase::kReset || c.phase == Phase::kShutdown) {
      EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u);
    }
    BOOL bResult = -1;
    long lCount = 0;
    {
      m_Sink.Clear();
      // The first record is built on the receive thread, so every thread counts
      // for it; the test's thread allocates nothing meanwhile.
      allochook::Armed armed(n, c.bFromNOn, c.phase != Phase::kFirstRecord);
      switch (c.phase) {
        case Phase::kStartup:
          bResult = Start(kIndex);
          break;
        case Phase::kFirstRecord:
          SendOneRecordOfFrames();
          for (int i = 0; i < 300 && m_Sink.CountFor(kIndex) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          break;
        case Phase::kReset:
          bResult = CallExport("ResetSensor", [] { return ::ResetSensor(kIndex); });
          break;
        case Phase::kShutdown:
          bResult = CallExport("Shutdown", [] { return ::Shutdown(kIndex); });
          break;
      }
      lCount = allochook::Disarm();
    }
    const bool bReached = lCount >= n;

    switch (c.phase) {
      case Phase::kStartup:
        EXPECT_TRUE(bResult == TRUE || bResult == FALSE) << bResult;
        if (bResult == TRUE) {
          EXPECT_TRUE(Registered(kIndex));
          if (!LinkHasSocket()) {
            // No socket could be had: the sensor starts, a reset opens the link.
            EXPECT_EQ(CallExport("ResetSensor", [] { return ::ResetSensor(kIndex); }), TRUE);
          }
          if (rel::ThreadCount() != m_iThreads + 2) {
            // The health watch could not be had: the next start switches it on.
            EXPECT_EQ(Start(kOtherIndex), TRUE);
            EXPECT_EQ(rel::ThreadCount(), m_iThreads + 2) << "a later start left the watch off";
            EXPECT_EQ(CallExport("Shutdown", [] { return ::Shutdown(kOtherIndex); }), TRUE);
          }
          EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u) << "started, but no record";
        } else {
          EXPECT_FALSE(Registered(kIndex)) << "Startup FALSE left the sensor registered";
          EXPECT_TRUE(rel::ThreadsBackTo(m_iThreads)) << "a failed start left a thread";
          EXPECT_EQ(Start(kIndex), TRUE);
          EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u);
        }
        break;
      case Phase::kFirstRecord:
        for (size_t i = 0; i < m_Sink.Count(); ++i) EXPECT_EQ(m_Sink.Check(i), "") << "record " << i;
        EXPECT_LE(m_Sink.CountFor(kIndex), 1u);
        EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u) << "no record after the failure";
        break;
      case Phase::kReset:
        EXPECT_TRUE(bResult == TRUE || bResult == FALSE) << bResult;
        EXPECT_EQ(CallExport("IsSensorHealthy", [] { return ::IsSensorHealthy(kIndex); }), bResult);
        if (bResult != TRUE) {
          EXPECT_EQ(CallExport("ResetSensor", [] { return ::ResetSensor(kIndex); }), TRUE);
        }
        EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u) << "no record after the reset";
        break;
      case Phase::kShutdown:
        EXPECT_EQ(bResult, TRUE);
        EXPECT_FALSE(Registered(kIndex));
        EXPECT_TRUE(rel::ThreadsBackTo(m_iThreads)) << "the last Shutdown left a thread";
        EXPECT_EQ(rel::FdCount(), m_iFds) << "the last Shutdown left the socket open";
        break;
    }
    UnloadAndCheckNothingLeft();
    CheckNormalLifecycle();
    return bReached;
  }

  StillSink m_Sink;
  std::unique_ptr<CDriverApp> m_pApp;
  std::unique_ptr<CModuleLifetime> m_pLifetime;
  unsigned short m_wPort = 0;
  int m_iSender = -1;
  std::vector<testframes::Bytes> m_frames;
  int m_iThreads = 0;
  int m_iFds = 0;
};

TEST_P(AllocFailureRealTest, EveryAllocationPointFailsCleanly) {
  const PhaseCase &c = GetParam();
  long n = 1;
  for (; n <= kMostPoints; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const bool bReached = RunWithFailure(c, n);
    if (::testing::Test::HasFailure() || !bReached) break;
  }
  ASSERT_LE(n, kMostPoints) << "the operation never completed";
  std::printf("%s: %ld allocation points failed in turn\n", c.pszName, n - 1);
}

const PhaseCase kCases[] = {
    {"Startup_once", Phase::kStartup, false},
    {"Startup_from_n_on", Phase::kStartup, true},
    {"FirstRecord_once", Phase::kFirstRecord, false},
    {"FirstRecord_from_n_on", Phase::kFirstRecord, true},
    {"ResetSensor_once", Phase::kReset, false},
    {"ResetSensor_from_n_on", Phase::kReset, true},
    {"Shutdown_once", Phase::kShutdown, false},
    {"Shutdown_from_n_on", Phase::kShutdown, true},
};

INSTANTIATE_TEST_SUITE_P(Operations, AllocFailureRealTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PhaseCase> &param) {
                           return std::string(param.param.pszName);
                         });

}  // namespace
