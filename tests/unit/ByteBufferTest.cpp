/*
 * Checks how a byte buffer grows, empties and refuses an append by reading back its length,
 * capacity and storage after the calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frames/ByteBuffer.h"

// The 96 + 3200 = 3296 bytes exceed the 200 reserved, so the capacity becomes 2 * 3296 = 6592, and
// the first 96 bytes have to survive the growth.
TEST(ByteBufferTest, GrowsToTwiceTheSizeNeededAndKeepsItsBytes) {
  CByteBuffer buffer(200);
  std::vector<unsigned char> head(96);
  for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<unsigned char>(i + 1);
  ASSERT_TRUE(buffer.Append(head.data(), 96));
  const std::vector<unsigned char> more(3200, 0xEE);
  ASSERT_TRUE(buffer.Append(more.data(), 3200));
  EXPECT_EQ(buffer.GetCapacity(), 6592u);
  EXPECT_EQ(buffer.GetLength(), 3296u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), buffer.GetData()));
  EXPECT_EQ(buffer.GetData()[96], 0xEE);
}

TEST(ByteBufferTest, EmptyKeepsTheStorage) {
  CByteBuffer buffer(10);
  const std::vector<unsigned char> data(100, 1);
  ASSERT_TRUE(buffer.Append(data.data(), 100));
  const unsigned char *pStorage = buffer.GetData();
  buffer.Empty();
  EXPECT_EQ(buffer.GetLength(), 0u);
  EXPECT_EQ(buffer.GetCapacity(), 200u);
  // These 100 bytes fit the 200 kept from the first growth (2 * 100), so the pointer taken before
  // Empty() must still be the current one.
  ASSERT_TRUE(buffer.Append(data.data(), 100));
  EXPECT_EQ(buffer.GetData(), pStorage);
}

TEST(ByteBufferTest, ZeroBytesChangeNothingEvenFromNull) {
  CByteBuffer buffer(4);
  EXPECT_TRUE(buffer.Append(nullptr, 0));
  EXPECT_EQ(buffer.GetLength(), 0u);
  EXPECT_EQ(buffer.GetCapacity(), 4u);
}

TEST(ByteBufferTest, AnAppendPastFourGibibytesIsRefusedWithoutChange) {
  CByteBuffer buffer(16);
  const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(buffer.Append(data, 8));
  // The 32-bit sum 8 + 0xFFFFFFFC wraps to 4, which would fit the old capacity.
  // Read at run time: as a constant, the compiler warns of the copy it cannot
  // rule out for the inline path.
  const volatile DWORD dwHuge = 0xFFFFFFFCu;
  const DWORD dwLength = dwHuge;
  // Only eight bytes stand behind the claimed length, so the refusal has to come before any
  // copying.
  EXPECT_FALSE(buffer.Append(data, dwLength));
  EXPECT_EQ(buffer.GetLength(), 8u);
  EXPECT_EQ(buffer.GetCapacity(), 16u);
  EXPECT_EQ(buffer.GetData()[7], 8);
}
