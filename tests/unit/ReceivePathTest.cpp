#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "LinkFixture.h"
#include "tests/support/TestAccess.h"

using testframes::Bytes;
using testframes::MakeFrame;

// Counts every allocation of this test program, so a test can show that a path
// allocates nothing.
namespace {
// Atomic because any thread of the program may allocate. Relaxed order is enough, as only the
// total matters.
std::atomic<long> g_lAllocations{0};
}

__attribute__((noinline)) void *operator new(std::size_t cb) {
  g_lAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(cb == 0 ? 1 : cb)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void *operator new[](std::size_t cb) { return operator new(cb); }
__attribute__((noinline)) void *operator new(std::size_t cb, const std::nothrow_t &) noexcept {
  g_lAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(cb == 0 ? 1 : cb);
}
__attribute__((noinline)) void *operator new[](std::size_t cb, const std::nothrow_t &t) noexcept {
  return operator new(cb, t);
}
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

class FrameDispatchTest : public LinkFixture {
 protected:
  void Fill(int iQueue, int n, DWORD dwTick) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(
          Process(MakeFrame(static_cast<uint32_t>(iQueue + 1), static_cast<uint32_t>(i)), dwTick));
    }
  }
  CVehicleSensor m_Sensor1{1};
  CVehicleSensor m_Sensor2{2};
  CVehicleSensor m_Sensor3{3};
};

struct Row {
  const char *pszName;
  Bytes datagram;
  bool bNullBytes;
  bool bResult;
  DWORD dwQueue0After;  // frames in queue 0 after it, with 10 collected before
  DWORD dwQueue1After;  // frames in queue 1 after it, with 2 collected before
};

TEST_F(FrameDispatchTest, EveryDatagramIsASignOfLifeAndGoesWhereTheTableSays) {
  Bytes badChecksum = MakeFrame(1, 99);
  badChecksum[40] ^= 1;
  // Only a valid frame of a known type with the wrong length clears a queue, and only its own:
  // type 1 with 100 bytes takes queue 0 from 10 to 0 and leaves the 2 in queue 1. A bad checksum
  // or an unknown type costs no collected frames.
  const Row rows[] = {
      {"empty", Bytes(), false, true, 10, 2},
      {"null bytes", Bytes(128, 0), true, false, 10, 2},
      {"20 bytes", Bytes(20, 0), false, false, 10, 2},
      {"bad checksum", badChecksum, false, false, 10, 2},
      {"unknown type", MakeFrame(3, 1), false, false, 10, 2},
      {"type 1, 100 bytes", MakeFrame(1, 1, 100), false, false, 0, 2},
      {"type 2, 129 bytes", MakeFrame(2, 1, 129), false, false, 10, 0},
      {"type 1 accepted", MakeFrame(1, 50), false, true, 11, 2},
      {"type 2 accepted", MakeFrame(2, 50), false, true, 10, 3},
  };
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  DWORD dwTick = 40000;
  for (const Row &row : rows) {
    // Empties both queues, so each row starts from the same 10 and 2 frames.
    m_pLink->Reset();
    dwTick += 7;
    Fill(0, 10, dwTick);
    Fill(1, 2, dwTick);
    // Process would pass null only for an empty datagram, but the null row needs null bytes with a
    // length of 128.
    const bool bResult = m_pLink->ProcessFrame(row.bNullBytes ? nullptr : row.datagram.data(),
                                               static_cast<DWORD>(row.datagram.size()), dwTick);
    EXPECT_EQ(bResult, row.bResult) << row.pszName;
    EXPECT_EQ(CTestAccess::LastReceive(*m_pLink), dwTick) << row.pszName;
    EXPECT_EQ(CTestAccess::FrameQueue(*m_pLink, 0).GetFrameCount(), row.dwQueue0After)
        << row.pszName;
    EXPECT_EQ(CTestAccess::FrameQueue(*m_pLink, 1).GetFrameCount(), row.dwQueue1After)
        << row.pszName;
    EXPECT_EQ(CTestAccess::RecordBuffer(*m_pLink)->GetLength(), 0u) << row.pszName;
  }
  EXPECT_EQ(m_Sink.Count(), 0u);
}

TEST_F(FrameDispatchTest, CompleteRecordGoesToEverySubscriberInAscendingOrder) {
  // Subscribed as 3, 1, 2 and then -4, delivered as -4, 1, 2, 3: the order follows the signed
  // index, not the time of subscribing.
  for (CVehicleSensor *p : {&m_Sensor3, &m_Sensor1, &m_Sensor2}) ASSERT_TRUE(m_pLink->Subscribe(p));
  CVehicleSensor negative(-4);
  ASSERT_TRUE(m_pLink->Subscribe(&negative));
  SendRun(1, 25, 60000);
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 4u);
  const int expected[] = {-4, 1, 2, 3};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].header.iSensorIndex, expected[i]);
    // The record carries the tick of its first frame, not of the 25th, which came at 60240.
    EXPECT_EQ(records[i].header.dwTime, 60000u);
    EXPECT_EQ(records[i].bytes, records[0].bytes);
  }
  EXPECT_EQ(CTestAccess::FrameQueue(*m_pLink, 0).GetFrameCount(), 0u);
  // This sensor is a local and would be destroyed before TearDown destroys the link, so it has to
  // leave the list first.
  m_pLink->Unsubscribe(&negative);
}

TEST_F(FrameDispatchTest, InterleavedTypesAreCollectedApart) {
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  for (uint32_t i = 0; i < 25; ++i) {
    Send(MakeFrame(1, i), 1000 + i);
    // Type 2 frames 100 to 104 go in at i = 0, 5, 10, 15 and 20. Their record is complete before
    // the 25th type 1 frame at i = 24 and so reaches the sink first.
    if (i % 5 == 0) Send(MakeFrame(2, 100 + i / 5), 1000 + i);
  }
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 2u);
  // 96 bytes ahead of the frames, 5 * 128 of frames and 4 more make 740; with 25 frames it is
  // 3300.
  EXPECT_EQ(records[0].bytes.size(), 740u);
  EXPECT_EQ(testframes::GetLe32(&records[0].bytes[96 + 32]), 100u);
  EXPECT_EQ(records[1].bytes.size(), 3300u);
  // Skips the 96 bytes, 24 whole frames and the last frame's header to reach its sequence number.
  EXPECT_EQ(testframes::GetLe32(&records[1].bytes[96 + 24 * 128 + 32]), 24u);
}

TEST_F(FrameDispatchTest, AFailedWriteDoesNotStopTheWalk) {
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor2));
  m_Sink.Refuse(1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Process(MakeFrame(2, static_cast<uint32_t>(i)), 10));
  // The fifth frame completes the record. One failed write makes the result false, though sensor 2
  // still gets its copy and the queue is emptied.
  EXPECT_FALSE(Process(MakeFrame(2, 4), 10));
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.iSensorIndex, 2);
  EXPECT_EQ(CTestAccess::FrameQueue(*m_pLink, 1).GetFrameCount(), 0u);
}

TEST_F(FrameDispatchTest, WithoutSubscribersTheRecordIsDroppedAndTheQueueStartsAgain) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Process(MakeFrame(2, static_cast<uint32_t>(i)), 10));
  // The frame is valid, but its record has nobody to go to, and that too is reported as false.
  EXPECT_FALSE(Process(MakeFrame(2, 4), 10));
  EXPECT_EQ(CTestAccess::FrameQueue(*m_pLink, 1).GetFrameCount(), 0u);
  EXPECT_EQ(CTestAccess::RecordBuffer(*m_pLink)->GetLength(), 0u);
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  SendRun(2, 5, 20);
  EXPECT_EQ(m_Sink.Count(), 1u);
}

TEST_F(FrameDispatchTest, UnsubscribedSensorsGetNothing) {
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor2));
  CVehicleSensor never(99);
  m_pLink->Unsubscribe(&m_Sensor1);
  // Removing a sensor that was never subscribed changes nothing.
  m_pLink->Unsubscribe(&never);
  SendRun(2, 5, 20);
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.iSensorIndex, 2);
}

TEST_F(FrameDispatchTest, SubscribeKeepsOneEntryPerSensor) {
  EXPECT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  // Repeating a subscription succeeds without a second entry, so the sensor gets each record once.
  EXPECT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  EXPECT_FALSE(m_pLink->Subscribe(nullptr));
  EXPECT_EQ(CTestAccess::SubscriberIndices(*m_pLink), std::vector<int>{1});
  SendRun(2, 5, 20);
  EXPECT_EQ(m_Sink.Count(), 1u);
}

// A second sensor of an index stands by while the first is subscribed (each record
// once per index), takes over when the first goes, and the first's going, or a
// stranger's, leaves it in place.
TEST_F(FrameDispatchTest, ASecondSensorOfAnIndexTakesOverWhenTheFirstGoes) {
  CVehicleSensor second(1);
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor2));
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  ASSERT_TRUE(m_pLink->Subscribe(&second));
  // Both sensors of index 1 stay on the list, although just one of them is given the records.
  EXPECT_EQ(CTestAccess::SubscriberIndices(*m_pLink), (std::vector<int>{1, 1, 2}));
  SendRun(2, 5, 20);
  EXPECT_EQ(m_Sink.Count(), 2u);
  m_pLink->Unsubscribe(&m_Sensor1);
  CVehicleSensor stranger(1);
  // The entry is matched by object, not by index, so another sensor numbered 1 cannot remove it.
  m_pLink->Unsubscribe(&stranger);
  m_Sink.Clear();
  SendRun(2, 5, 200);
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].header.iSensorIndex, 1);
  EXPECT_EQ(records[1].header.iSensorIndex, 2);
  m_pLink->Unsubscribe(&second);
  m_Sink.Clear();
  SendRun(2, 5, 400);
  EXPECT_EQ(m_Sink.Count(), 1u);
}

TEST_F(FrameDispatchTest, ANullContextTouchesNothing) {
  const Bytes frame = MakeFrame(1);
  EXPECT_FALSE(CVehicleIF::ReceiveCallback(nullptr, frame.data(), 128, 777));
  EXPECT_EQ(CTestAccess::LastReceive(*m_pLink), 0u);
  // The callback returns true even for 20 bytes, which ProcessFrame itself refuses. Its result
  // does not tell whether the frame was good.
  EXPECT_TRUE(CVehicleIF::ReceiveCallback(m_pLink.get(), frame.data(), 20, 777));
  EXPECT_EQ(CTestAccess::LastReceive(*m_pLink), 777u);
}

TEST_F(FrameDispatchTest, SilenceFollowsTheLatestDatagram) {
  // The last arrival starts at 0, so a link that has had nothing counts its silence from tick 0
  // and turns silent at 1000.
  fakehost::SetTick(999);
  EXPECT_FALSE(m_pLink->IsSilent());  // nothing yet, but the tick is below 1000
  fakehost::SetTick(1000);
  EXPECT_TRUE(m_pLink->IsSilent());
  // Even a datagram too short to be a frame ends the silence.
  Send(Bytes(20, 0), 50000);
  EXPECT_FALSE(m_pLink->IsSilent());
  fakehost::SetTick(50999);
  EXPECT_FALSE(m_pLink->IsSilent());
  fakehost::SetTick(51000);
  EXPECT_TRUE(m_pLink->IsSilent());
  Send(Bytes(), 0xFFFFFF00u);
  fakehost::SetTick(0x00000100u);  // 512 ms later, across the wrap
  EXPECT_FALSE(m_pLink->IsSilent());
  fakehost::SetTick(0x000002E8u);  // 1000 ms later
  EXPECT_TRUE(m_pLink->IsSilent());
}

// The distance from the latest arrival is unsigned: compared as a signed number
// it would keep a link that has had nothing silent forever once the tick has
// passed 2^31 ms (24.8 days).
TEST_F(FrameDispatchTest, SilenceHoldsForEveryTickUpToTheWrap) {
  enum class Before { kNothing, kReset, kDatagram };
  struct Case {
    const char *pszName;
    Before before;
    DWORD dwArrival;  // tick of the datagram, with kDatagram
    DWORD dwTick;     // tick at which the link is asked
    bool bSilent;
  };
  // Ticks are 32 bits and the subtraction wraps: 0x000001E7 - 0xFFFFFE00 is 0x3E7, or 999 ms,
  // still not silent, and one tick more makes 1000. From 0x10000000 to 0x0FFFFFFF is the longest
  // distance there is, 2^32 - 1.
  const Case kCases[] = {
      {"nothing yet, tick at 2^31", Before::kNothing, 0, 0x80000000u, true},
      {"nothing yet, tick at the wrap", Before::kNothing, 0, 0xFFFFFFFFu, true},
      {"reset, 999 ms after the datagram before it, past 2^31", Before::kReset, 0, 0x800002E7u,
       false},
      {"reset, 1000 ms after the datagram before it, past 2^31", Before::kReset, 0, 0x800002E8u,
       true},
      {"past 2^31, 999 ms after", Before::kDatagram, 0x90000000u, 0x900003E7u, false},
      {"past 2^31, 1000 ms after", Before::kDatagram, 0x90000000u, 0x900003E8u, true},
      {"2^31 ms after", Before::kDatagram, 0x10000000u, 0x90000000u, true},
      {"2^32 - 1 ms after", Before::kDatagram, 0x10000000u, 0x0FFFFFFFu, true},
      {"across the wrap, 999 ms after", Before::kDatagram, 0xFFFFFE00u, 0x000001E7u, false},
      {"across the wrap, 1000 ms after", Before::kDatagram, 0xFFFFFE00u, 0x000001E8u, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszName);
    m_pLink.reset();
    m_pLink = std::make_unique<CVehicleIF>(kPort);
    if (c.before == Before::kReset) {
      // A reset keeps the tick of the last arrival, so silence goes on counting from 0x7FFFFF00
      // and reaches 1000 ms at 0x800002E8.
      Send(Bytes(20, 0), 0x7FFFFF00u);
      ASSERT_TRUE(m_pLink->Reset());
    }
    if (c.before == Before::kDatagram) Send(Bytes(20, 0), c.dwArrival);
    fakehost::SetTick(c.dwTick);
    EXPECT_EQ(m_pLink->IsSilent(), c.bSilent);
  }
}

TEST_F(FrameDispatchTest, ResetStartsTheLinkAfresh) {
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  SendRun(1, 10, 100);
  const int iOpened = fakehost::SocketsOpened();
  EXPECT_TRUE(m_pLink->Reset());
  EXPECT_EQ(fakehost::SocketsOpened(), iOpened + 1);
  EXPECT_EQ(CTestAccess::FrameQueue(*m_pLink, 0).GetFrameCount(), 0u);
  // The ten frames came at 100, 110 and so on up to 190.
  EXPECT_EQ(CTestAccess::LastReceive(*m_pLink), 190u) << "the arrival before the reset stays";
  EXPECT_EQ(CTestAccess::SubscriberIndices(*m_pLink), std::vector<int>{1});
  // Numbering from 1000 tells the new frames from the ten before the reset, so the check below
  // shows that none of those got into the record.
  SendRun(1, 25, 5000, 1000);
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(testframes::GetLe32(&records[0].bytes[96 + 32]), 1000u);
}

TEST_F(FrameDispatchTest, AResetWhileThePortIsTakenFailsAndALaterOneSucceeds) {
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  fakehost::BlockPort(kPort, true);
  EXPECT_FALSE(m_pLink->Reset());
  // A failed reset leaves the link with no socket at all; the old one is not kept.
  EXPECT_FALSE(CTestAccess::HasSocket(*m_pLink));
  fakehost::BlockPort(kPort, false);
  EXPECT_TRUE(m_pLink->Reset());
  SendRun(2, 5, 100);
  EXPECT_EQ(m_Sink.Count(), 1u);
}

TEST_F(FrameDispatchTest, AnInterfaceWhoseSocketFailedWorksAfterAReset) {
  m_pLink.reset();
  fakehost::BlockPort(kPort, true);
  // A port that cannot be opened does not make the constructor fail. The link exists without a
  // socket and still accepts subscribers.
  m_pLink = std::make_unique<CVehicleIF>(kPort);
  EXPECT_FALSE(CTestAccess::HasSocket(*m_pLink));
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  fakehost::BlockPort(kPort, false);
  ASSERT_TRUE(m_pLink->Reset());
  SendRun(2, 5, 100);
  EXPECT_EQ(m_Sink.Count(), 1u);
}

TEST_F(FrameDispatchTest, TheSenderAddressReachesTheSocket) {
  m_pLink.reset();
  m_pLink = std::make_unique<CVehicleIF>(kPort, 0x0A000001u);
  EXPECT_EQ(fakehost::SocketSender(kPort), 0x0A000001u);
}

TEST_F(FrameDispatchTest, SteadyStateAllocatesNothing) {
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor2));
  HostUtilSetRecordSink(
      [](void *, const tagRECORDHEADER *, const unsigned char *, uint32_t) { return 1; }, nullptr);
  std::vector<Bytes> frames;
  for (uint32_t i = 0; i < 30; ++i) frames.push_back(MakeFrame(i % 6 == 5 ? 2 : 1, i));
  Bytes bad = MakeFrame(1, 0);
  bad[50] ^= 1;
  DWORD dwTick = 1000;
  for (const Bytes &f : frames) Process(f, dwTick++);  // first records grow the buffer
  const long lBefore = g_lAllocations.load();
  for (int round = 0; round < 200; ++round) {
    for (const Bytes &f : frames) Process(f, dwTick++);
    Process(bad, dwTick);
    Process(MakeFrame(1, 0, 0), dwTick);
  }
  EXPECT_EQ(g_lAllocations.load() - lBefore, 0);
}

// Each record is dated by its own first frame's arrival, not by the read it
// completes in, nor by a frame of another record that shares the read.
TEST_F(FrameDispatchTest, EachRecordCarriesItsFirstFramesArrival) {
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  std::vector<fakehost::Datagram> read1, read2;
  for (uint32_t i = 0; i < 3; ++i)
    read1.push_back({MakeFrame(2, i), fakehost::kLoopback, 7000 + i, 250000 + i});
  for (uint32_t i = 3; i < 8; ++i)
    read2.push_back({MakeFrame(2, i), fakehost::kLoopback, 7100 + i, 125000 * (i - 2)});
  fakehost::SetTick(7200);
  ASSERT_EQ(fakehost::DeliverBatch(kPort, read1), 3u);
  ASSERT_EQ(fakehost::DeliverBatch(kPort, read2), 5u);
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 1u);
  // The record of frames 0 to 4 began in the first read: 7000 ms and 250000 ns.
  tagTIMEZQ expected{};
  CSystemTime::TimeStampToZqTime(7000, &expected);
  int64_t llSeconds = 0;
  std::memcpy(&llSeconds, &records[0].bytes[20], sizeof llSeconds);
  EXPECT_EQ(llSeconds, expected.llSeconds);
  EXPECT_EQ(testframes::GetLe32(&records[0].bytes[28]), expected.dwNanoseconds + 250000u);
  EXPECT_EQ(testframes::GetLe32(&records[0].bytes[64]), 7000u) << "the tick of the same arrival";
  EXPECT_EQ(records[0].header.dwTime, 7000u);
  // Frames 5 to 7 wait for two more; completed in a later read, their record is dated
  // by frame 5's arrival.
  m_Sink.Clear();
  std::vector<fakehost::Datagram> read3;
  for (uint32_t i = 8; i < 10; ++i)
    read3.push_back({MakeFrame(2, i), fakehost::kLoopback, 7300, 0});
  ASSERT_EQ(fakehost::DeliverBatch(kPort, read3), 2u);
  const auto later = m_Sink.Records();
  ASSERT_EQ(later.size(), 1u);
  CSystemTime::TimeStampToZqTime(7105, &expected);
  std::memcpy(&llSeconds, &later[0].bytes[20], sizeof llSeconds);
  EXPECT_EQ(llSeconds, expected.llSeconds);
  EXPECT_EQ(testframes::GetLe32(&later[0].bytes[28]), expected.dwNanoseconds + 375000u);
  EXPECT_EQ(later[0].header.dwTime, 7105u);
}

// The path on its own, with no interface or socket: what it hands out, what it
// counts, and that the frames it holds when it goes count as discarded.
struct PathOut {
  std::vector<std::pair<DWORD, DWORD>> records;  // length, time
  bool bAccept = true;
  static bool Take(void *pContext, const unsigned char *, const DWORD &dwLength,
                   const DWORD &dwTime) {
    auto *pOut = static_cast<PathOut *>(pContext);
    pOut->records.emplace_back(dwLength, dwTime);
    return pOut->bAccept;
  }
};

TEST(ReceivePathAloneTest, AReadBecomesRecordsAndEveryDatagramIsCounted) {
  CLinkCounters counters;
  PathOut out;
  const DWORD adwFrames[2] = {25, 5};
  {
    CReceivePath path(adwFrames, 128, 200, counters, &PathOut::Take, &out);
    std::vector<Bytes> read;
    for (uint32_t i = 0; i < 5; ++i) read.push_back(MakeFrame(2, i));
    read.push_back(Bytes(20, 0));
    read.push_back(MakeFrame(1, 7));
    read.push_back(MakeFrame(3, 1));
    std::vector<const unsigned char *> pointers;
    std::vector<DWORD> lengths;
    for (const Bytes &b : read) {
      pointers.push_back(b.data());
      lengths.push_back(static_cast<DWORD>(b.size()));
    }
    std::vector<tagUDPARRIVAL> arrivals(read.size());
    for (tagUDPARRIVAL &arrival : arrivals) arrival.dwTick = 4321;
    path.ProcessRead(pointers.data(), lengths.data(), arrivals.data(),
                     static_cast<DWORD>(read.size()));
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.records[0], std::make_pair(DWORD{740}, DWORD{4321}));
    EXPECT_EQ(CTestAccess::FrameQueue(path, 0).GetFrameCount(), 1u);
    EXPECT_EQ(CTestAccess::RecordBuffer(path)->GetLength(), 0u);

    // A record that does not get out starts its queue afresh; its frames count as lost.
    out.bAccept = false;
    for (uint32_t i = 0; i < 5; ++i) path.ProcessFrame(MakeFrame(2, i).data(), 128, 5000);
    EXPECT_EQ(CTestAccess::FrameQueue(path, 1).GetFrameCount(), 0u);
  }
  ORVANE_LINK_STATISTICS stats{};
  counters.Read(stats);
  EXPECT_EQ(stats.ullDatagrams, 13u);
  EXPECT_EQ(stats.ullShort, 1u);
  EXPECT_EQ(stats.ullUnknownType, 1u);
  EXPECT_EQ(stats.ullRecords[1], 2u);
  EXPECT_EQ(stats.ullFramesDiscarded, 5u + 1u)
      << "the refused record, and the frame left in queue 0";
}

}  // namespace
