// The run that both allocation-failure suites make, over the fake and over the
// real utility library: the operations an allocation failure is put into, the
// loop over allocation points n = 1, 2, ..., and the way through one run with
// allocation n failing. What differs is left to the suite: how frames reach the
// module, the first record under the failure, what the results must be, and
// what "nothing left over" means with its utility library.
//
// Threads: the fixture runs on the test's thread; the records reach the sink on
// the module's receive thread (over the real library) or on the test's (fake).
#ifndef ORVANE_TESTS_RELIABILITY_ALLOCFAILUREDRIVER_H
#define ORVANE_TESTS_RELIABILITY_ALLOCFAILUREDRIVER_H

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "AllocHook.h"
#include "AllocSupport.h"
#include "module/DriverApp.h"
#include "platform/WinApp.h"
#include "support/LeakCheck.h"

namespace rel {

enum class Phase { kStartup, kFirstRecord, kReset, kShutdown };

struct PhaseCase {
  const char *pszName;
  Phase phase;
  bool bFromNOn;  // every allocation from n on fails, not n alone
};

inline constexpr PhaseCase kPhaseCases[] = {
    {"Startup_once", Phase::kStartup, false},
    {"Startup_from_n_on", Phase::kStartup, true},
    {"FirstRecord_once", Phase::kFirstRecord, false},
    {"FirstRecord_from_n_on", Phase::kFirstRecord, true},
    {"ResetSensor_once", Phase::kReset, false},
    {"ResetSensor_from_n_on", Phase::kReset, true},
    {"Shutdown_once", Phase::kShutdown, false},
    {"Shutdown_from_n_on", Phase::kShutdown, true},
};

inline std::string PhaseCaseName(const ::testing::TestParamInfo<PhaseCase> &param) {
  return std::string(param.param.pszName);
}

class AllocFailureFixture : public ::testing::TestWithParam<PhaseCase> {
 protected:
  static constexpr int kIndex = 1;
  static constexpr int kOtherIndex = 2;
  static constexpr long kMostPoints = 5000;  // a bound on n, far above any operation's count

  // Fails allocation n = 1, 2, ... of the phase in turn until a run no longer
  // reaches n; returns that n, so the operation has n - 1 allocation points.
  long FailEveryAllocationPointInTurn(const PhaseCase &c) {
    long n = 1;
    for (; n <= kMostPoints; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      const bool bReached = RunWithFailure(c, n);
      // One failing n is enough to show the fault; the rest would repeat it.
      if (::testing::Test::HasFailure() || !bReached) break;
    }
    return n;
  }

  void Load() {
    BeforeLoad();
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

  // Leaves nothing registered, unloads, and checks that nothing is left over.
  void UnloadAndCheckNothingLeft() {
    for (int iGuard = 0; iGuard < 4 && Registered(kIndex); ++iGuard) {
      EXPECT_EQ(CallExport("Shutdown", [] { return ::Shutdown(kIndex); }), TRUE);
    }
    Unload();
    CheckNothingLeft();
#if ORVANE_TEST_HAS_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leak (report above)";
#endif
  }

  // Runs the phase with allocation n failing; checks what it left. Returns whether
  // the n-th allocation was reached.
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
    BeforeArming();
    {
      allochook::Armed armed(n, c.bFromNOn, OnlyThisThreadCounts(c.phase));
      switch (c.phase) {
        case Phase::kStartup:
          bResult = Start(kIndex);
          break;
        case Phase::kFirstRecord:
          FirstRecordWhileArmed();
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
    CheckOutcome(c, bResult);
    UnloadAndCheckNothingLeft();
    CheckNormalLifecycle();
    return bReached;
  }

  // What the suite's utility library needs before each module object.
  virtual void BeforeLoad() {}
  // Sends one record's worth of type-1 frames and returns how many records reached
  // the sink for the index; each must be whole.
  virtual size_t RecordsFromOneRecordOfFrames(int iIndex) = 0;
  // Runs just before the hook is armed, for every phase: what the armed part
  // needs is made here, so that none of its allocations are the test's.
  virtual void BeforeArming() {}
  // Whether only the test thread's allocations are numbered in the phase.
  virtual bool OnlyThisThreadCounts(Phase) const { return true; }
  // The first record while the hook is armed.
  virtual void FirstRecordWhileArmed() = 0;
  // Checks the phase's result (-1 for the first record) and what the module is left in.
  virtual void CheckOutcome(const PhaseCase &c, BOOL bResult) = 0;
  // After the module object is gone: nothing of it is left over.
  virtual void CheckNothingLeft() = 0;
  // The next normal lifecycle works: start, a record, shut down.
  virtual void CheckNormalLifecycle() = 0;

  StillSink m_Sink;
  std::unique_ptr<CDriverApp> m_pApp;
  std::unique_ptr<CModuleLifetime> m_pLifetime;
};

}  // namespace rel

#endif  // ORVANE_TESTS_RELIABILITY_ALLOCFAILUREDRIVER_H
