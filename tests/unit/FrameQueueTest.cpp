/*
 * Checks how a queue gathers fixed-length frames into one record and when it calls the record
 * complete. SetParameters must come first, with the frames per record, the frame length and the
 * queue number. AddFrame then stores frames back to back, and the time given with the first one
 * starts the span. A record is complete when the frame count is reached or a frame comes more than
 * 1000 ms after the first; Reset starts the next record.
 */
#include <gtest/gtest.h>

#include "frames/FrameQueue.h"
#include "support/Frames.h"

using testframes::Bytes;
using testframes::MakeFrame;

namespace {

class FrameQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { m_Queue.SetParameters(25, 128, 0); }
  bool Add(const Bytes &frame, DWORD dwTime) {
    return m_Queue.AddFrame(frame.data(), static_cast<DWORD>(frame.size()), dwTime);
  }
  CFrameQueue m_Queue;
};

TEST(FrameQueueUnparametrised, RefusesEveryNonEmptyFrame) {
  CFrameQueue queue;
  const Bytes frame = MakeFrame(1);
  EXPECT_FALSE(queue.AddFrame(frame.data(), 128, 5));
  EXPECT_EQ(queue.GetQueueNumber(), -1);
  EXPECT_EQ(queue.GetFrameCount(), 0u);
}

TEST_F(FrameQueueTest, WrongLengthsAreRefusedWithoutChange) {
  ASSERT_TRUE(Add(MakeFrame(1, 0), 500));
  // A zero length is refused here too, although the byte buffer accepts an empty append.
  for (size_t cb : {127u, 129u, 0u, 32u}) {
    const Bytes frame = MakeFrame(1, 1, cb);
    EXPECT_FALSE(m_Queue.AddFrame(frame.data(), static_cast<DWORD>(cb), 900)) << cb;
  }
  EXPECT_EQ(m_Queue.GetFrameCount(), 1u);
  // Still 500 and not 900: a refused frame must not touch the time.
  EXPECT_EQ(m_Queue.GetFirstFrameTime(), 500u);
  EXPECT_EQ(m_Queue.GetDataLength(), 128u);
  EXPECT_FALSE(m_Queue.IsComplete());
}

TEST_F(FrameQueueTest, TwentyFifthFrameCompletesTheRecord) {
  for (DWORD i = 0; i < 25; ++i) {
    EXPECT_FALSE(m_Queue.IsComplete()) << i;
    // The frames span only 240 ms, so it is the count that completes the record.
    ASSERT_TRUE(Add(MakeFrame(1, i), 1000 + 10 * i));
  }
  EXPECT_TRUE(m_Queue.IsComplete());
  EXPECT_EQ(m_Queue.GetFrameCount(), 25u);
  EXPECT_EQ(m_Queue.GetDataLength(), 3200u);
  // Frame 24 starts at byte 24 * 128 = 3072 and carries its number at offset 32.
  EXPECT_EQ(testframes::GetLe32(m_Queue.GetData() + 24 * 128 + 32), 24u);
}

struct SpanCase {
  DWORD dwFirst;
  DWORD dwSecond;
  bool bComplete;
};

TEST_F(FrameQueueTest, SpanRule) {
  const SpanCase cases[] = {
      {5000, 6001, true},              // 1001 ms: closes the record
      {5000, 6000, false},             // exactly 1000 ms: does not
      {0xFFFFFF00u, 0x00000010u, false},  // 272 ms across the wrap
      {0xFFFFFF00u, 0x000002F0u, true},   // 1008 ms across the wrap
      {0, 1001, true},                 // a first frame at tick 0 still sets the time
  };
  for (const SpanCase &c : cases) {
    // The cases share one queue, so the previous record has to be cleared first.
    m_Queue.Reset();
    ASSERT_TRUE(Add(MakeFrame(1, 0), c.dwFirst));
    ASSERT_TRUE(Add(MakeFrame(1, 1), c.dwSecond));
    EXPECT_EQ(m_Queue.IsComplete(), c.bComplete) << c.dwFirst << " -> " << c.dwSecond;
    EXPECT_EQ(m_Queue.GetFirstFrameTime(), c.dwFirst);
    // The frame that closes the record by its time still belongs to it: 2 * 128 = 256 bytes.
    EXPECT_EQ(m_Queue.GetDataLength(), 256u);
  }
}

TEST_F(FrameQueueTest, ResetKeepsParametersAndTheNextFrameSetsTheTime) {
  ASSERT_TRUE(Add(MakeFrame(1, 0), 7000));
  m_Queue.Reset();
  EXPECT_EQ(m_Queue.GetFrameCount(), 0u);
  EXPECT_EQ(m_Queue.GetDataLength(), 0u);
  EXPECT_EQ(m_Queue.GetFirstFrameTime(), 0u);
  EXPECT_FALSE(m_Queue.IsComplete());
  EXPECT_EQ(m_Queue.GetFrameLength(), 128u);
  EXPECT_EQ(m_Queue.GetQueueNumber(), 0);
  // Tick 0 is a valid first time, so the queue cannot use a zero time to mean that no frame has
  // come.
  ASSERT_TRUE(Add(MakeFrame(1, 1), 0));
  ASSERT_TRUE(Add(MakeFrame(1, 2), 1001));
  EXPECT_EQ(m_Queue.GetFirstFrameTime(), 0u);
  EXPECT_TRUE(m_Queue.IsComplete());
}

TEST_F(FrameQueueTest, DuplicatesAreStoredTwice) {
  const Bytes frame = MakeFrame(1, 3);
  ASSERT_TRUE(Add(frame, 10));
  ASSERT_TRUE(Add(frame, 10));
  EXPECT_EQ(m_Queue.GetFrameCount(), 2u);
  // Nothing filters repeats; the second copy follows at byte 128.
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), m_Queue.GetData() + 128));
}

TEST(FrameQueueFive, FifthFrameCompletesWithinOneMillisecond) {
  CFrameQueue queue;
  queue.SetParameters(5, 128, 1);
  for (DWORD i = 0; i < 5; ++i) {
    const Bytes frame = MakeFrame(2, i);
    // All five frames carry tick 42, a span of 0 ms, so only the count can complete this record.
    ASSERT_TRUE(queue.AddFrame(frame.data(), 128, 42));
    EXPECT_EQ(queue.IsComplete(), i == 4);
  }
}

}  // namespace
