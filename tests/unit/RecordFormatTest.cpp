/*
 * Sends frames through a link to a subscribed sensor and compares the finished records with the
 * expected layout byte by byte. The fixture subscribes sensor 7, the tests feed frames with chosen
 * ticks, and m_Sink hands back each record with its header. A record is 96 bytes of fields, then n
 * frames of 128 bytes, then 4 zero bytes, so its size is 100 + n * 128.
 */
#include <vector>

#include "LinkFixture.h"
#include "tests/support/TestAccess.h"

using testframes::Bytes;
using testframes::GetLe32;

namespace {

class RecordFormatTest : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor));
  }
  CVehicleSensor m_Sensor{7};
};

Bytes Slice(const std::vector<unsigned char> &v, size_t off, size_t n) {
  return Bytes(v.begin() + static_cast<long>(off), v.begin() + static_cast<long>(off + n));
}

TEST_F(RecordFormatTest, TwentyFiveTypeOneFramesGiveThe3300ByteRecord) {
  std::vector<Bytes> frames;
  for (uint32_t i = 0; i < 25; ++i) frames.push_back(testframes::MakeFrame(1, i));
  // The ticks run from 123456 to 123696, so the checks on 123456 below prove that the record
  // carries the first frame's tick and not the last one's.
  for (size_t i = 0; i < frames.size(); ++i) Send(frames[i], 123456 + 10 * static_cast<DWORD>(i));
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 1u);
  const auto &rec = records[0].bytes;
  ASSERT_EQ(rec.size(), 3300u);
  // The word at byte 8 is 0x0CE4 = 3300, the record's own length.
  EXPECT_EQ(Slice(rec, 0, 12),
            (Bytes{0x04, 0x00, 0x3C, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xE4, 0x0C, 0x00, 0x00}));
  EXPECT_EQ(Slice(rec, 12, 8), Bytes(8, 0));
  EXPECT_EQ(Slice(rec, 32, 8), (Bytes{0x1C, 0x0C, 0x00, 0x00, 0x5C, 0x2B, 0x00, 0x00}));
  EXPECT_EQ(Slice(rec, 40, 24), Bytes(24, 0));
  EXPECT_EQ(GetLe32(&rec[64]), 123456u);
  EXPECT_EQ(Slice(rec, 68, 12),
            (Bytes{0x19, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Slice(rec, 80, 16), Bytes(16, 0));
  for (size_t i = 0; i < 25; ++i) EXPECT_EQ(Slice(rec, 96 + 128 * i, 128), frames[i]) << i;
  EXPECT_EQ(Slice(rec, 3296, 4), Bytes(4, 0));
  // The time area holds the wall-clock time of the first frame's tick.
  tagTIMEZQ expected{};
  CSystemTime::TimeStampToZqTime(123456, &expected);
  // The time area fills bytes 20 to 31 and the next field starts at 32, so 12 bytes are compared.
  EXPECT_EQ(std::memcmp(&rec[20], &expected, 12), 0);

  const tagRECORDHEADER &h = records[0].header;
  EXPECT_EQ(h.dwReserved, 0u);
  EXPECT_EQ(h.dwTime, 123456u);
  EXPECT_EQ(h.iSensorIndex, 7);
  EXPECT_EQ(h.dwLength, 3300u);
}

TEST_F(RecordFormatTest, FiveTypeTwoFramesGiveThe740ByteRecord) {
  SendRun(2, 5, 9000);
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 1u);
  const auto &rec = records[0].bytes;
  ASSERT_EQ(rec.size(), 740u);
  EXPECT_EQ(Slice(rec, 8, 4), (Bytes{0xE4, 0x02, 0x00, 0x00}));
  EXPECT_EQ(Slice(rec, 76, 4), (Bytes{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(GetLe32(&rec[68]), 5u);
  EXPECT_EQ(records[0].header.dwLength, 740u);
  EXPECT_EQ(records[0].header.dwTime, 9000u);
}

TEST_F(RecordFormatTest, ASpanClosedRecordOfThreeFramesIs484Bytes) {
  Send(testframes::MakeFrame(1, 0), 20000);
  Send(testframes::MakeFrame(1, 1), 20500);
  // A gap of 500 from the first tick leaves the record open, a gap of 1001 closes it. The closing
  // frame still belongs to it: 100 + 3 * 128 = 484.
  Send(testframes::MakeFrame(1, 2), 21001);
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes.size(), 484u);
  EXPECT_EQ(GetLe32(&records[0].bytes[68]), 3u);
  EXPECT_EQ(GetLe32(&records[0].bytes[8]), 484u);
  EXPECT_EQ(records[0].header.dwTime, 20000u);
}

TEST_F(RecordFormatTest, TwoRecordsInARowShareNoByteAndTheBufferGrowsOnce) {
  SendRun(1, 25, 1000, 0);
  const DWORD dwCapacity = CTestAccess::RecordBuffer(*m_pLink)->GetCapacity();
  // 6592 is twice 3296, the 96 bytes of fields plus 25 * 128.
  EXPECT_EQ(dwCapacity, 6592u);
  SendRun(2, 5, 2000, 500);
  // Sequence numbers start at 100 here, so bytes left over from the first record, numbered 0 to
  // 24, would show up in the comparison below.
  SendRun(1, 25, 3000, 100);
  EXPECT_EQ(CTestAccess::RecordBuffer(*m_pLink)->GetCapacity(), dwCapacity);
  EXPECT_EQ(CTestAccess::RecordBuffer(*m_pLink)->GetLength(), 0u);
  const auto records = m_Sink.Records();
  ASSERT_EQ(records.size(), 3u);
  ASSERT_EQ(records[2].bytes.size(), 3300u);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(Slice(records[2].bytes, 96 + 128 * i, 128), testframes::MakeFrame(1, 100 + static_cast<uint32_t>(i)));
  }
}

TEST_F(RecordFormatTest, AFirstTypeTwoRecordGrowsTheBufferTo1472) {
  SendRun(2, 5, 1000);
  // 1472 = 2 * (96 + 5 * 128).
  EXPECT_EQ(CTestAccess::RecordBuffer(*m_pLink)->GetCapacity(), 1472u);
}

TEST_F(RecordFormatTest, NullQueueGivesFalse) { EXPECT_FALSE(m_pLink->FormatRecord(nullptr)); }

}  // namespace
