// Records end to end from a sender outside this process: the port comes from
// ORVANE_SENDER_PORT, and a vehicle (under Wine: the Linux build's orvane-vehicle,
// started beside this program by native_sender.sh) sends its 25:5 mix to it.
// Without the variable there is no sender, and the test is skipped.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ModuleHost.h"

namespace {

using testframes::GetLe32;
using testframes::ReferenceChecksum;

constexpr size_t kRecords = 20;  // records waited for: several of each type
constexpr std::chrono::seconds kSenderPatience{20};  // the sender may still be starting

class NativeSenderTest : public it::ModuleTest {};

TEST_F(NativeSenderTest, RecordsOfTheOtherProcessArriveWholeAndInOrder) {
  const char *pszPort = std::getenv("ORVANE_SENDER_PORT");
  if (pszPort == nullptr) GTEST_SKIP() << "no sender: ORVANE_SENDER_PORT is not set";
  m_wPort = static_cast<unsigned short>(std::atoi(pszPort));
  ASSERT_NE(m_wPort, 0);
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  ASSERT_TRUE(it::WaitUntil([&] { return m_sink.Count() >= kRecords; }, kSenderPatience))
      << m_sink.Count() << " records";
  Api().Shutdown(1);

  std::map<DWORD, DWORD> nextSeq;  // per frame type: the sequence number the next record starts at
  const std::vector<capture::Record> records = m_sink.Records();
  for (size_t r = 0; r < records.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const capture::Record &record = records[r];
    ASSERT_GE(record.bytes.size(), it::kRecordOverhead);
    const unsigned char *pby = record.bytes.data();
    const DWORD dwType = GetLe32(pby + 76) + 1;  // frame-set header: queue number
    ASSERT_TRUE(dwType == 1 || dwType == 2) << dwType;
    const size_t cFrames = dwType == 1 ? it::kType1Frames : it::kType2Frames;
    const size_t cbRecord = it::kRecordOverhead + cFrames * it::kFrameLength;
    EXPECT_EQ(record.header.iSensorIndex, 1);
    EXPECT_EQ(record.header.dwLength, cbRecord);
    ASSERT_EQ(record.bytes.size(), cbRecord);
    EXPECT_EQ(GetLe32(pby + 8), cbRecord);
    EXPECT_EQ(GetLe32(pby + 36), 11100u);
    EXPECT_EQ(GetLe32(pby + 68), cFrames);
    const DWORD dwFirstSeq = GetLe32(pby + 96 + 32);
    // Loopback loses nothing at the sender's rate: each type's numbers run on
    // from record to record, the first record aside (the sender began earlier).
    if (nextSeq.count(dwType) != 0) {
      EXPECT_EQ(dwFirstSeq, nextSeq[dwType]);
    }
    for (size_t i = 0; i < cFrames; ++i) {
      const unsigned char *pbyFrame = pby + 96 + i * it::kFrameLength;
      EXPECT_EQ(GetLe32(pbyFrame + 8), dwType) << "frame " << i;
      EXPECT_EQ(GetLe32(pbyFrame + 32), dwFirstSeq + i) << "frame " << i;
      EXPECT_EQ(GetLe32(pbyFrame + 26), ReferenceChecksum(pbyFrame + 32, it::kFrameLength - 32))
          << "frame " << i;
    }
    nextSeq[dwType] = dwFirstSeq + static_cast<DWORD>(cFrames);
  }
  EXPECT_EQ(nextSeq.size(), 2u) << "records of both types";
}

}  // namespace
