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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocFailureDriver.h"
#include "AllocSupport.h"
#include "LoadedModule.h"
#include "link/VehicleIF.h"
#include "sensors/VehicleSensor.h"
#include "tests/support/TestAccess.h"

namespace {

using rel::Phase;
using rel::PhaseCase;

class AllocFailureRealTest : public rel::AllocFailureFixture {
 protected:
  void SetUp() override {
    m_wPort = rel::FreeUdpPort();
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
    rel::ForgetSettings();
  }

  static bool LinkHasSocket() {
    return CTestAccess::VehicleIF() != nullptr && CTestAccess::HasSocket(*CTestAccess::VehicleIF());
  }

  // Sends the 25 prepared type-1 frames from this thread (which allocates
  // nothing) and waits for a record for the index, or for a short while.
  void SendOneRecordOfFrames() {
    const sockaddr_in to = rel::SocketAddress(rel::kLoopback, m_wPort);
    for (const testframes::Bytes &frame : m_frames) {
      sendto(m_iSender, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&to),
             sizeof to);
    }
  }
  size_t RecordsFromOneRecordOfFrames(int iIndex) override {
    m_Sink.Clear();
    SendOneRecordOfFrames();
    rel::WaitUntil([this, iIndex] { return m_Sink.CountFor(iIndex) > 0; },
                   std::chrono::milliseconds(2000));
    for (size_t i = 0; i < m_Sink.Count(); ++i) EXPECT_EQ(m_Sink.Check(i), "") << "record " << i;
    return m_Sink.CountFor(iIndex);
  }

  void CheckNothingLeft() override {
    EXPECT_TRUE(rel::ThreadsBackTo(m_iThreads))
        << rel::ThreadCount() << " threads, " << m_iThreads << " before";
    EXPECT_EQ(rel::FdCount(), m_iFds) << "file descriptors left open";
  }

  void CheckNormalLifecycle() override {
    Load();
    EXPECT_EQ(Start(kIndex), TRUE);
    EXPECT_EQ(rel::ThreadCount(), m_iThreads + 2) << "receive thread and sentinel thread";
    EXPECT_EQ(RecordsFromOneRecordOfFrames(kIndex), 1u);
    EXPECT_EQ(CallExport("Shutdown", [] { return ::Shutdown(kIndex); }), TRUE);
    UnloadAndCheckNothingLeft();
  }

  void BeforeArming() override { m_Sink.Clear(); }
  // The first record is built on the receive thread, so every thread counts for
  // it; the test's thread allocates nothing meanwhile.
  bool OnlyThisThreadCounts(Phase phase) const override { return phase != Phase::kFirstRecord; }
  void FirstRecordWhileArmed() override {
    SendOneRecordOfFrames();
    for (int i = 0; i < 300 && m_Sink.CountFor(kIndex) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void CheckOutcome(const PhaseCase &c, BOOL bResult) override {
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
        for (size_t i = 0; i < m_Sink.Count(); ++i)
          EXPECT_EQ(m_Sink.Check(i), "") << "record " << i;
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
  }

  unsigned short m_wPort = 0;
  int m_iSender = -1;
  std::vector<testframes::Bytes> m_frames;
  int m_iThreads = 0;
  int m_iFds = 0;
};

TEST_P(AllocFailureRealTest, EveryAllocationPointFailsCleanly) {
  const PhaseCase &c = GetParam();
  const long n = FailEveryAllocationPointInTurn(c);
  ASSERT_LE(n, kMostPoints) << "the operation never completed";
  std::printf("%s: %ld allocation points failed in turn\n", c.pszName, n - 1);
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocFailureRealTest, ::testing::ValuesIn(rel::kPhaseCases),
                         rel::PhaseCaseName);

}  // namespace
