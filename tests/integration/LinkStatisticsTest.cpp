// The link's statistics over the real socket: other senders counted and named
// while the vehicle's records flow, and the kernel's drops when the receive
// thread stalls.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ModuleHost.h"
#include "hostutil/SensorData.h"

namespace {

using it::PlainSocket;
using testframes::MakeFrame;

class LinkStatisticsTest : public it::ModuleTest {
 protected:
  ORVANE_LINK_STATISTICS Statistics(int iIndex) const {
    ORVANE_LINK_STATISTICS stats{};
    stats.cbSize = sizeof stats;
    EXPECT_EQ(Api().GetLinkStatistics(iIndex, &stats), TRUE);
    return stats;
  }
};

TEST_F(LinkStatisticsTest, OtherSendersAreCountedAndNamedWhileTheVehiclesRecordsFlow) {
  if (!testsupport::SendsFromOtherLoopback()) {
    GTEST_SKIP() << "this system sends nothing from 127.0.0.2";
  }
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  const PlainSocket vehicle(it::kLoopback, 0);
  const PlainSocket other(it::kOtherLoopback, 0);
  ASSERT_TRUE(vehicle.Bound() && other.Bound());
  for (uint32_t i = 0; i < it::kType1Frames; ++i) {
    ASSERT_TRUE(vehicle.SendTo(m_wPort, MakeFrame(1, i)));
    if (i % 5 == 0) {
      ASSERT_TRUE(other.SendTo(m_wPort, MakeFrame(1, 1000 + i)));
    }
  }
  ASSERT_TRUE(WaitForRecords(1));
  ORVANE_LINK_STATISTICS stats{};
  EXPECT_TRUE(it::WaitUntil([&] {
    stats = Statistics(1);
    return stats.ullForeign >= 5;
  }));
  EXPECT_EQ(stats.ullForeign, 5u);
  EXPECT_EQ(stats.dwLastForeignSender, it::kOtherLoopback);
  EXPECT_EQ(stats.ullDatagrams, it::kType1Frames);
  EXPECT_EQ(stats.ullFrames[0], it::kType1Frames);
  EXPECT_EQ(stats.ullRecords[0], 1u);
  EXPECT_EQ(stats.ullKernelDrops, 0u);
  EXPECT_GT(stats.dwReceiveBuffer, 0u);
  EXPECT_EQ(stats.wSocketOpen, 1u);
#ifdef _WIN32
  // Winsock's timestamps where the system has them (not Wine), else the precise
  // system time at each read.
  EXPECT_TRUE(stats.dwTimeSource == ORVANE_TIME_KERNEL || stats.dwTimeSource == ORVANE_TIME_READ)
      << stats.dwTimeSource;
#else
  EXPECT_EQ(stats.dwTimeSource, ORVANE_TIME_KERNEL);  // the kernel dates each datagram
#endif
  EXPECT_EQ(m_sink.Count(), 1u);
}

// A record sink that holds the receive thread in its first call until opened.
class StallingSink {
 public:
  StallingSink() { HostUtilSetRecordSink(&StallingSink::Sink, this); }
  ~StallingSink() {
    Open();
    HostUtilSetRecordSink(nullptr, nullptr);
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, it::kPatience, [&] { return m_bHeld; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpen = true;
    m_cv.notify_all();
  }

 private:
  static int Sink(void *pContext, const tagRECORDHEADER *, const unsigned char *, uint32_t) {
    auto *self = static_cast<StallingSink *>(pContext);
    std::unique_lock<std::mutex> lock(self->m_mutex);
    self->m_bHeld = true;
    self->m_cv.notify_all();
    self->m_cv.wait_for(lock, it::kPatience, [&] { return self->m_bOpen; });
    return 1;
  }

  std::mutex m_mutex;            // guards the two flags
  std::condition_variable m_cv;  // signals each of them
  bool m_bHeld = false;          // the receive thread waits in the sink
  bool m_bOpen = false;          // it may go on
};

TEST_F(LinkStatisticsTest, AStalledReceiveThreadShowsAsKernelDrops) {
#ifdef _WIN32
  GTEST_SKIP() << "Winsock does not count the datagrams it drops";
#endif
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  StallingSink sink;
  const PlainSocket vehicle(it::kLoopback, 0);
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 1, it::kType1Frames));
  ASSERT_TRUE(sink.WaitHeld());
  // Far more than the granted buffer holds: each datagram takes several hundred
  // bytes of it.
  const size_t cFlood = Statistics(1).dwReceiveBuffer / 256 + 1000;
  const auto frame = MakeFrame(2);
  for (size_t i = 0; i < cFlood; ++i) ASSERT_TRUE(vehicle.SendTo(m_wPort, frame));
  const uint64_t ullDrops = Statistics(1).ullKernelDrops;
  EXPECT_GT(ullDrops, 0u);
  sink.Open();
  const uint64_t ullSent = it::kType1Frames + cFlood;
  ORVANE_LINK_STATISTICS stats{};
  EXPECT_TRUE(it::WaitUntil([&] {
    stats = Statistics(1);
    return stats.ullDatagrams + stats.ullKernelDrops >= ullSent;
  }));
  // Every datagram sent is either read or counted as dropped, once.
  EXPECT_EQ(stats.ullDatagrams + stats.ullKernelDrops, ullSent);
  EXPECT_EQ(stats.ullKernelDrops, ullDrops);
}

}  // namespace
