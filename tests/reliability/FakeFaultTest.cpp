// Faults of the platform and of the host, over the fake utility library, where the
// health checks and the sink's answers can be driven exactly:
// - the port in use at start: the sensor starts, the health checks turn it
//   unhealthy, ResetSensor is FALSE; once the port is free, TRUE and records flow;
// - a health sentinel whose thread does not start: a later start gets a working
//   health watch;
// - sinks that accept, refuse, throw or are missing: WriteRecord reports exactly
//   what the sink answered, and the receive path goes on.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "RecordCheck.h"
#include "link/VehicleIF.h"
#include "sensors/VehicleSensor.h"
#include "support/Frames.h"
#include "tests/support/TestAccess.h"
#include "unit/AppFixture.h"

namespace {

constexpr unsigned short kPort = 3100;

class FakeFaultTest : public AppFixture {
 protected:
  // One health check 5000 ms on, with no datagram since the last.
  static void SilentCheck() {
    fakehost::AdvanceTick(5000);
    fakehost::TickSentinels();
  }
  static std::vector<std::string> HealthLines() {
    std::vector<std::string> lines;
    for (const capture::LogLine &l : capture::Log::Take()) {
      if (l.iLevel == 2) lines.push_back(l.strText);
    }
    return lines;
  }
  // Delivers one record's worth of type-1 frames; the records that reached the
  // sink, each checked whole.
  std::vector<capture::Record> OneRecordOfFrames() {
    m_Sink.Clear();
    for (uint32_t i = 0; i < 25; ++i) {
      fakehost::AdvanceTick(2);
      const testframes::Bytes frame = testframes::MakeFrame(1, i);
      fakehost::Deliver(kPort, frame.data(), static_cast<DWORD>(frame.size()));
    }
    std::vector<capture::Record> records = m_Sink.Records();
    for (const capture::Record &r : records) {
      EXPECT_EQ(rel::CheckRecord(r.header, r.bytes.data(), r.bytes.size()), "");
    }
    return records;
  }

  capture::RecordSink m_Sink;
};

TEST_F(FakeFaultTest, APortInUseAtStartTurnsTheSensorUnhealthyUntilAResetOpensIt) {
  fakehost::BlockPort(kPort, true);
  ASSERT_EQ(Start(1), TRUE) << "a port in use does not stop the start";
  EXPECT_FALSE(fakehost::HasSocket(kPort));
  EXPECT_EQ(::IsSensorHealthy(1), FALSE) << "unhealthy from the start, not after five checks";
  capture::Log::Take();
  for (int i = 0; i < 5; ++i) SilentCheck();
  EXPECT_TRUE(HealthLines().empty()) << "the verdict did not change";
  EXPECT_EQ(::IsSensorHealthy(1), FALSE);
  EXPECT_EQ(::ResetSensor(1), FALSE) << "the port is still in use";
  EXPECT_EQ(::IsSensorHealthy(1), FALSE);
  EXPECT_TRUE(OneRecordOfFrames().empty());

  fakehost::BlockPort(kPort, false);
  EXPECT_EQ(::ResetSensor(1), TRUE);
  EXPECT_EQ(::IsSensorHealthy(1), TRUE) << "the verdict follows the reset at once";
  const std::vector<capture::Record> records = OneRecordOfFrames();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.iSensorIndex, 1);
  EXPECT_EQ(::Shutdown(1), TRUE);
}

TEST_F(FakeFaultTest, ASentinelWithoutAThreadIsNotKeptAsTheHealthWatch) {
  fakehost::FailNextSentinelThread();
  ASSERT_EQ(Start(1), TRUE);
  EXPECT_FALSE(CTestAccess::IsHealthWatchOn(*m_pApp))
      << "a sentinel that cannot call back is no watch";
  // The next start switches a working watch on: silence turns both sensors.
  ASSERT_EQ(Start(2), TRUE);
  EXPECT_TRUE(CTestAccess::IsHealthWatchOn(*m_pApp));
  capture::Log::Take();
  for (int i = 0; i < 5; ++i) SilentCheck();
  EXPECT_EQ(HealthLines(),
            (std::vector<std::string>{"1, Sensor not responding.", "2, Sensor not responding."}));
  EXPECT_EQ(::IsSensorHealthy(1), FALSE);
  EXPECT_EQ(::Shutdown(1), TRUE);
  EXPECT_EQ(::Shutdown(2), TRUE);
  EXPECT_EQ(fakehost::SentinelCount(), 0u);
}

// A sink that answers as the row says.
enum class SinkKind { kAccepts, kRefuses, kThrows, kMissing };
struct SinkRow {
  const char *pszName;
  SinkKind kind;
  bool bWritten;  // what WriteRecord reports
};

int g_iSinkCalls = 0;
int AnsweringSink(void *pContext, const tagRECORDHEADER *, const unsigned char *, uint32_t) {
  ++g_iSinkCalls;
  switch (*static_cast<const SinkKind *>(pContext)) {
    case SinkKind::kAccepts:
      return 1;
    case SinkKind::kRefuses:
      return 0;
    case SinkKind::kThrows:
      throw std::runtime_error("sink failed");
    case SinkKind::kMissing:
      break;
  }
  return 0;
}

TEST_F(FakeFaultTest, WriteRecordReportsWhatTheSinkAnswered) {
  const SinkRow rows[] = {
      {"accepts", SinkKind::kAccepts, true},
      {"refuses", SinkKind::kRefuses, false},
      {"throws", SinkKind::kThrows, false},
      {"missing", SinkKind::kMissing, false},
  };
  ASSERT_EQ(Start(1), TRUE);
  ASSERT_EQ(Start(2), TRUE);
  auto *pSensor = static_cast<CVehicleSensor *>(m_pApp->SensorList()->Lookup(1));
  ASSERT_NE(pSensor, nullptr);
  CVehicleIF *pLink = CTestAccess::VehicleIF();
  ASSERT_NE(pLink, nullptr);
  const std::vector<unsigned char> record(3300, 0);
  for (const SinkRow &row : rows) {
    SCOPED_TRACE(row.pszName);
    SinkKind kind = row.kind;
    HostUtilSetRecordSink(row.kind == SinkKind::kMissing ? nullptr : &AnsweringSink, &kind);
    g_iSinkCalls = 0;
    EXPECT_EQ(pSensor->WriteRecord(record.data(), static_cast<DWORD>(record.size()), 7), row.bWritten);
    EXPECT_EQ(g_iSinkCalls, row.kind == SinkKind::kMissing ? 0 : 1);
    // Through the receive path: both sensors are handed the record, and the
    // datagram's result is false as soon as one write was refused.
    g_iSinkCalls = 0;
    bool bLast = true;
    for (uint32_t i = 0; i < 25; ++i) {
      const testframes::Bytes frame = testframes::MakeFrame(1, i);
      bLast = pLink->ProcessFrame(frame.data(), static_cast<DWORD>(frame.size()), 100 + i);
    }
    EXPECT_EQ(bLast, row.bWritten);
    EXPECT_EQ(g_iSinkCalls, row.kind == SinkKind::kMissing ? 0 : 2);
    EXPECT_EQ(CTestAccess::FrameQueue(*pLink, 0).GetFrameCount(), 0u) << "the queue starts afresh";
    EXPECT_EQ(CTestAccess::RecordBuffer(*pLink)->GetLength(), 0u);
  }
  HostUtilSetRecordSink(nullptr, nullptr);
  // A refusing host does not stop the module: with the sink back, records flow.
  capture::RecordSink sink;
  for (uint32_t i = 0; i < 25; ++i) {
    const testframes::Bytes frame = testframes::MakeFrame(1, i);
    pLink->ProcessFrame(frame.data(), static_cast<DWORD>(frame.size()), 200 + i);
  }
  EXPECT_EQ(sink.Count(), 2u);
}

}  // namespace
