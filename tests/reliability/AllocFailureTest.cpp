// Allocation failure, SQLite style, over the fake utility library: for each of
// Startup, the first record, ResetSensor and Shutdown, the n-th allocation of the
// operation fails, for n = 1, 2, ... until the operation runs through without
// reaching n; once failing that one allocation alone, once failing it and every
// later one. For every n: no exception crosses an export, the result is one the
// exports document, the module's state agrees with it, nothing leaks
// (LeakSanitizer, in the sanitizer builds), no socket, sentinel or thread is left
// once the module object is gone, and the next normal Startup works.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AllocHook.h"
#include "FakeHostUtil.h"
#include "LoadedModule.h"
#include "AllocSupport.h"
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

constexpr unsigned short kPort = 3100;  // the default port: no settings file
constexpr int kIndex = 1;
constexpr int kOtherIndex = 2;
constexpr long kMostPoints = 5000;      // a bound on n, far above any operation's count

enum class Phase { kStartup, kFirstRecord, kReset, kShutdown };

struct PhaseCase {
  const char *pszName;
  Phase phase;
  bool bFromNOn;
};

class AllocFailureTest : public ::testing::TestWithParam<PhaseCase> {
 protected:
  void SetUp() override {
    setenv("ORVANE_REGISTRY", "/nonexistent/orvane-alloc.reg", 1);
    m_iThreads = rel::ThreadBaseline();
  }
  void TearDown() override { unsetenv("ORVANE_REGISTRY"); }

  void Load() {
    fakehost::ResetAll();
    fakehost::SetTick(100000);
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

  // Delivers the 25 type-1 frames of one record (made beforehand, so that the
  // delivery itself allocates nothing of the test's) and returns how many records
  // reached the sink for the index; each must be whole.
  size_t RecordsFromOneRecordOfFrames(int iIndex) {
    std::vector<testframes::Bytes> frames;
    for (uint32_t i = 0; i < 25; ++i) frames.push_back(testframes::MakeFrame(1, m_dwSeq++));
    const size_t cRecords = Deliver(frames, iIndex);
    CheckEveryRecordWhole();
    return cRecords;
  }
  // Allocates (the texts), so it runs only while the hook is disarmed.
  void CheckEveryRecordWhole() {
    for (size_t i = 0; i < m_Sink.Count(); ++i) EXPECT_EQ(m_Sink.Check(i), "") << "record " << i;
  }
  size_t Deliver(const std::vector<testframes::Bytes> &frames, int iIndex) {
    m_Sink.Clear();
    for (const testframes::Bytes &frame : frames) {
      fakehost::AdvanceTick(2);
      fakehost::Deliver(kPort, frame.data(), static_cast<DWORD>(frame.size()));
    }
    return m_Sink.CountFor(iIndex);
  }

  // Leaves nothing registered, unloads, and checks that nothing is left over.
  void UnloadAndCheckNothingLeft() {
    for (int iGuard = 0; iGuard < 4 && Registered(kIndex); ++iGuard) {
      EXPECT_EQ(CallExport("Shutdown", [] { return ::Shutdown(kIndex); }), TRUE);
    }
    Unload();
    EXPECT_EQ(fakehost::SocketCount(), 0u) << "a socket outlived the module object";
    EXPECT_EQ(fakehost::SentinelCount(), 0u) << "a sentinel outlived the module object";
    EXPECT_EQ(rel::ThreadCount(), m_iThreads);
#ifdef ORVANE_HAVE_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leak (report above)";
#endif
  }

  // The next normal lifecycle works: start, a record, shut down.
  void CheckNormalLifecycle() {
    Load();
    ASSERT_EQ(Start(kIndex), TRUE);
    EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u);
    EXPECT_EQ(CallExport("Shutdown", [] { return ::Shutdown(kIndex); }), TRUE);
    UnloadAndCheckNothingLeft();
  }

  // Runs the phase with allocation n failing; checks what it left. Returns whether
  // the n-th allocation was reached.
  bool RunWithFailure(const PhaseCase &c, long n) {
    Load();
    if (c.phase != Phase::kStartup) {
      if (Start(kIndex) != TRUE) {
        ADD_FAILURE() << "the start before the phase failed";
        return false;
      }
    }
    if (c.phase == Phase::kReset || c.phase == Phase::kShutdown) {
      EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u);
    }
    BOOL bResult = -1;
    size_t cRecords = 0;
    std::vector<testframes::Bytes> frames;
    for (uint32_t i = 0; i < 25; ++i) frames.push_back(testframes::MakeFrame(1, m_dwSeq++));
    allochook::Armed armed(n, c.bFromNOn);
    switch (c.phase) {
      case Phase::kStartup:
        bResult = Start(kIndex);
        break;
      case Phase::kFirstRecord:
        cRecords = Deliver(frames, kIndex);
        break;
      case Phase::kReset:
        bResult = CallExport("ResetSensor", [] { return ::ResetSensor(kIndex); });
        break;
      case Phase::kShutdown:
        bResult = CallExport("Shutdown", [] { return ::Shutdown(kIndex); });
        break;
    }
    const long lCount = allochook::Disarm();
    const bool bReached = lCount >= n;
    ++m_lOutcomes[c.phase == Phase::kFirstRecord ? (cRecords == 1 ? 1 : 0) : (bResult == TRUE ? 1 : 0)];

    switch (c.phase) {
      case Phase::kStartup:
        EXPECT_TRUE(bResult == TRUE || bResult == FALSE) << bResult;
        if (bResult == TRUE) {
          EXPECT_TRUE(Registered(kIndex));
          if (fakehost::SentinelCount() == 0) {
            // The health watch could not be had: the sensor runs, and the next
            // successful start switches the watch on.
            EXPECT_EQ(Start(kOtherIndex), TRUE);
            EXPECT_EQ(fakehost::SentinelCount(), 1u) << "a later start left the watch off";
            EXPECT_EQ(CallExport("Shutdown", [] { return ::Shutdown(kOtherIndex); }), TRUE);
          }
          if (fakehost::SocketCount() == 0) {
            // The socket could not be had: the sensor starts all the same, as with a
            // port in use, and a reset opens the link.
            EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 0u);
            EXPECT_EQ(CallExport("ResetSensor", [] { return ::ResetSensor(kIndex); }), TRUE);
          }
          EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u) << "started, but no record";
        } else {
          // FALSE: the host holds no sensor for the index, so the module may not.
          EXPECT_FALSE(Registered(kIndex)) << "Startup FALSE left the sensor registered";
          EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 0u) << "records for a failed start";
          // The next normal Startup of the index works.
          EXPECT_EQ(Start(kIndex), TRUE);
          EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u);
        }
        break;
      case Phase::kFirstRecord:
        EXPECT_LE(cRecords, 1u);
        CheckEveryRecordWhole();
        EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u) << "no record after the failure";
        break;
      case Phase::kReset:
        EXPECT_TRUE(bResult == TRUE || bResult == FALSE) << bResult;
        // The verdict follows the result at once.
        EXPECT_EQ(CallExport("IsSensorHealthy", [] { return ::IsSensorHealthy(kIndex); }), bResult);
        if (bResult == TRUE) {
          EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u) << "reset TRUE, but no record";
        } else {
          EXPECT_EQ(CallExport("ResetSensor", [] { return ::ResetSensor(kIndex); }), TRUE);
          EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u) << "no record after a later reset";
        }
        break;
      case Phase::kShutdown:
        // Shutting a registered sensor down needs nothing that can run out.
        EXPECT_EQ(bResult, TRUE);
        EXPECT_FALSE(Registered(kIndex));
        EXPECT_EQ(fakehost::SocketCount(), 0u) << "the last Shutdown left the socket open";
        EXPECT_EQ(fakehost::SentinelCount(), 0u) << "the last Shutdown left the sentinel";
        break;
    }
    UnloadAndCheckNothingLeft();
    CheckNormalLifecycle();
    return bReached;
  }

  StillSink m_Sink;
  std::unique_ptr<CDriverApp> m_pApp;
  std::unique_ptr<CModuleLifetime> m_pLifetime;
  int m_iThreads = 0;
  uint32_t m_dwSeq = 0;
  long m_lOutcomes[2] = {0, 0};  // failure result, success result
};

TEST_P(AllocFailureTest, EveryAllocationPointFailsCleanly) {
  const PhaseCase &c = GetParam();
  long n = 1;
  for (; n <= kMostPoints; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const bool bReached = RunWithFailure(c, n);
    // One failing n is enough to show the fault; the rest would repeat it.
    if (::testing::Test::HasFailure() || !bReached) break;
  }
  ASSERT_LE(n, kMostPoints) << "the operation never completed";
  // The last run reached no failure: the operation has n - 1 allocation points.
  std::printf("%s: %ld allocation points failed in turn (%ld runs ended in the failure result, "
              "%ld in success)\n",
              c.pszName, n - 1, m_lOutcomes[0], m_lOutcomes[1]);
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

INSTANTIATE_TEST_SUITE_P(Operations, AllocFailureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PhaseCase> &param) {
                           return std::string(param.param.pszName);
                         });

}  // namespace
