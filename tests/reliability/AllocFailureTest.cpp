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

#include "AllocFailureDriver.h"
#include "AllocSupport.h"
#include "FakeHostUtil.h"
#include "LoadedModule.h"
#include "sensors/VehicleSensor.h"

namespace {

using rel::Phase;
using rel::PhaseCase;

constexpr unsigned short kPort = 3100;  // the default port: no settings file

class AllocFailureTest : public rel::AllocFailureFixture {
 protected:
  void SetUp() override {
    setenv("ORVANE_REGISTRY", "/nonexistent/orvane-alloc.reg", 1);
    m_iThreads = rel::ThreadBaseline();
  }
  void TearDown() override { unsetenv("ORVANE_REGISTRY"); }

  void BeforeLoad() override {
    fakehost::ResetAll();
    fakehost::SetTick(100000);
  }

  // Delivers the 25 type-1 frames of one record (made beforehand, so that the
  // delivery itself allocates nothing of the test's) and returns how many records
  // reached the sink for the index; each must be whole.
  size_t RecordsFromOneRecordOfFrames(int iIndex) override {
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

  // No socket, sentinel or thread outlives the module object.
  void CheckNothingLeft() override {
    EXPECT_EQ(fakehost::SocketCount(), 0u) << "a socket outlived the module object";
    EXPECT_EQ(fakehost::SentinelCount(), 0u) << "a sentinel outlived the module object";
    EXPECT_EQ(rel::ThreadCount(), m_iThreads);
  }

  // The next normal lifecycle works: start, a record, shut down.
  void CheckNormalLifecycle() override {
    Load();
    ASSERT_EQ(Start(kIndex), TRUE);
    EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u);
    EXPECT_EQ(CallExport("Shutdown", [] { return ::Shutdown(kIndex); }), TRUE);
    UnloadAndCheckNothingLeft();
  }

  // The frames of the first record, made before the hook is armed; they use up
  // their sequence numbers in every phase.
  void BeforeArming() override {
    m_armedFrames.clear();
    for (uint32_t i = 0; i < 25; ++i) m_armedFrames.push_back(testframes::MakeFrame(1, m_dwSeq++));
    m_cArmedRecords = 0;
  }
  void FirstRecordWhileArmed() override { m_cArmedRecords = Deliver(m_armedFrames, kIndex); }

  void CheckOutcome(const PhaseCase &c, BOOL bResult) override {
    const size_t cRecords = m_cArmedRecords;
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
  }

  int m_iThreads = 0;
  uint32_t m_dwSeq = 0;
  std::vector<testframes::Bytes> m_armedFrames;  // the first record's, while armed
  size_t m_cArmedRecords = 0;                    // records of the index while armed
  long m_lOutcomes[2] = {0, 0};                  // failure result, success result
};

TEST_P(AllocFailureTest, EveryAllocationPointFailsCleanly) {
  const PhaseCase &c = GetParam();
  const long n = FailEveryAllocationPointInTurn(c);
  ASSERT_LE(n, kMostPoints) << "the operation never completed";
  // The last run reached no failure: the operation has n - 1 allocation points.
  std::printf("%s: %ld allocation points failed in turn (%ld runs ended in the failure result, "
              "%ld in success)\n",
              c.pszName, n - 1, m_lOutcomes[0], m_lOutcomes[1]);
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocFailureTest, ::testing::ValuesIn(rel::kPhaseCases),
                         rel::PhaseCaseName);

}  // namespace
