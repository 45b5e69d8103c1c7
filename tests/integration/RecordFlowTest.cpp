// End to end over loopback: a host starts sensors, a vehicle sends real UDP
// datagrams, and the records arrive through the utility library's record sink.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ModuleHost.h"

namespace {

using it::Bytes;
using it::PlainSocket;
using testframes::GetLe32;
using testframes::MakeFrame;

class RecordFlowTest : public it::ModuleTest {};

TEST_F(RecordFlowTest, StartupFillsTheHostRecordAndLogsItsLine) {
  LoadDefault();
  tagSENSORINFO info = it::SensorInfo(4, 1);
  // Everything the module must overwrite, and must leave, starts out non-zero.
  std::memset(info.szDescription, 'x', sizeof info.szDescription);
  std::memset(info.byReserved88, 0xAB, sizeof info.byReserved88);
  std::memset(info.byReserved168, 0xCD, sizeof info.byReserved168);
  info.dwHostCode68 = 77;
  info.dwHostCode164 = 78;
  ASSERT_EQ(Start(info), TRUE);

  const auto *pby = reinterpret_cast<const unsigned char *>(&info);
  EXPECT_EQ(std::memcmp(pby, "Orvane VC", 9), 0);
  for (size_t i = 9; i < 64; ++i) EXPECT_EQ(pby[i], 0) << "description byte " << i;
  EXPECT_EQ(GetLe32(pby + 64), 1u);
  EXPECT_EQ(GetLe32(pby + 68), 0u);
  EXPECT_EQ(GetLe32(pby + 72), 3u);
  EXPECT_EQ(GetLe32(pby + 76), 4u);
  EXPECT_EQ(GetLe32(pby + 80), 5u);
  EXPECT_EQ(GetLe32(pby + 84), 2u);
  for (size_t i = 88; i < 160; ++i) EXPECT_EQ(pby[i], 0xAB) << "reserved byte " << i;
  EXPECT_EQ(GetLe32(pby + 160), 1u);
  EXPECT_EQ(GetLe32(pby + 164), 0u);
  for (size_t i = 168; i < 172; ++i) EXPECT_EQ(pby[i], 0xCD) << "reserved byte " << i;
  EXPECT_EQ(GetLe32(pby + 172), 11100u);

  const std::vector<capture::LogLine> lines = capture::Log::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].strText, "[OrvaneVC] Startup (Index: 4, AutoStart: 1)");
  EXPECT_EQ(lines[0].iLevel, 1);
  EXPECT_EQ(lines[0].iStatus, -1);
  EXPECT_EQ(lines[0].iCode, -1);
}

// Checks one record built from cFrames frames of the type, sequence numbers from
// dwFirstSeq on: its size field, device, frame-set header, the frames whole and in
// order, and the trailer.
void ExpectRecordOfFrames(const Bytes &record, DWORD dwType, size_t cFrames, DWORD dwFirstSeq) {
  const size_t cbExpected = it::kRecordOverhead + cFrames * it::kFrameLength;
  ASSERT_EQ(record.size(), cbExpected);
  const unsigned char *pby = record.data();
  EXPECT_EQ(GetLe32(pby + 8), cbExpected);  // record frame: size of the whole record
  EXPECT_EQ(GetLe32(pby + 36), 11100u);     // record frame: device
  EXPECT_EQ(GetLe32(pby + 68), cFrames);    // frame-set header: frame count
  EXPECT_EQ(GetLe32(pby + 72), it::kFrameLength);
  EXPECT_EQ(GetLe32(pby + 76), dwType - 1);  // frame-set header: queue number
  for (size_t i = 0; i < cFrames; ++i) {
    const Bytes frame = MakeFrame(dwType, dwFirstSeq + static_cast<DWORD>(i));
    EXPECT_EQ(std::memcmp(pby + 96 + i * it::kFrameLength, frame.data(), frame.size()), 0)
        << "frame " << i;
  }
  EXPECT_EQ(GetLe32(pby + cbExpected - 4), 0u);
}

struct RecordCase {
  const char *pszName;
  DWORD dwType;    // frame type sent
  size_t cFrames;  // frames that make one record of that type
};
void PrintTo(const RecordCase &c, std::ostream *pOut) { it::PrintCaseName(c, pOut); }

class RecordPerTypeTest : public it::ModuleTest,
                          public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordPerTypeTest, EveryStartedSensorGetsTheRecordInOrderOfIndex) {
  const RecordCase &c = GetParam();
  LoadDefault();
  for (const int iIndex : {3, 1, 2}) ASSERT_EQ(Start(iIndex), TRUE);
  const PlainSocket vehicle(it::kLoopback, 0);
  // A damaged frame first: refused, so it neither joins nor starts the record.
  Bytes damaged = MakeFrame(c.dwType, 999);
  damaged[100] ^= 0xFF;
  ASSERT_TRUE(vehicle.SendTo(m_wPort, damaged));
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, c.dwType, c.cFrames));
  ASSERT_TRUE(WaitForRecords(3));

  const std::vector<capture::Record> records = m_sink.Records();
  ASSERT_EQ(records.size(), 3u);
  const size_t cbRecord = it::kRecordOverhead + c.cFrames * it::kFrameLength;
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const capture::Record &record = records[i];
    EXPECT_EQ(record.header.iSensorIndex, static_cast<int>(i) + 1);
    EXPECT_EQ(record.header.dwReserved, 0u);
    EXPECT_EQ(record.header.dwLength, cbRecord);
    ASSERT_EQ(record.bytes.size(), cbRecord);
    // The header's time is the record's own: its first frame's arrival.
    EXPECT_EQ(record.header.dwTime, GetLe32(record.bytes.data() + 64));
    EXPECT_EQ(record.bytes, records[0].bytes);
  }
  ExpectRecordOfFrames(records[0].bytes, c.dwType, c.cFrames, 0);
}

INSTANTIATE_TEST_SUITE_P(Types, RecordPerTypeTest,
                         ::testing::Values(RecordCase{"Type1Makes3300Bytes", 1, it::kType1Frames},
                                           RecordCase{"Type2Makes740Bytes", 2, it::kType2Frames}),
                         it::CaseName<RecordCase>);

// A record is dated by its first frame's arrival, to the nanosecond: never before
// that frame was sent, and soon after it. The bound after is generous, for a loaded
// machine; what matters is the bound before, which a time rounded down to its
// millisecond, or read before the datagram, breaks.
TEST_F(RecordFlowTest, ARecordIsNeverDatedBeforeItsFirstFrameWasSent) {
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  const PlainSocket vehicle(it::kLoopback, 0);
  constexpr int kRecords = 40;
  std::vector<int64_t> sent;
  for (int r = 0; r < kRecords; ++r) {
    sent.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
    ASSERT_TRUE(vehicle.SendFrames(m_wPort, 2, it::kType2Frames, static_cast<DWORD>(r * 5)));
    // Apart in time, so that the records do not all come from one read.
    std::this_thread::sleep_for(std::chrono::microseconds(300 + 97 * (r % 7)));
  }
  ASSERT_TRUE(WaitForRecords(kRecords));
  const std::vector<capture::Record> records = m_sink.Records();
  ASSERT_EQ(records.size(), static_cast<size_t>(kRecords));
  for (int r = 0; r < kRecords; ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const unsigned char *pby = records[r].bytes.data();
    int64_t llSeconds = 0;
    std::memcpy(&llSeconds, pby + 20, sizeof llSeconds);
    const int64_t llTime = llSeconds * 1000000000 + GetLe32(pby + 28);
    EXPECT_GE(llTime - sent[r], 0) << "dated before its first frame was sent";
    EXPECT_LT(llTime - sent[r], 2000000000) << "dated long after its first frame";
  }
}

TEST_F(RecordFlowTest, TheTwoFrameTypesAreCollectedApart) {
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  const PlainSocket vehicle(it::kLoopback, 0);
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 1, it::kType1Frames - 1, 0));
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 2, it::kType2Frames, 500));
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 1, 1, static_cast<DWORD>(it::kType1Frames - 1)));
  ASSERT_TRUE(WaitForRecords(2));

  const std::vector<capture::Record> records = m_sink.Records();
  ASSERT_EQ(records.size(), 2u);
  ExpectRecordOfFrames(records[0].bytes, 2, it::kType2Frames, 500);
  ExpectRecordOfFrames(records[1].bytes, 1, it::kType1Frames, 0);
}

struct SenderCase {
  const char *pszName;
  const char *pszAddress;  // the configured "Address"
  DWORD dwProbe;           // sends first: its frames are taken or dropped
  bool bProbeAccepted;
  DWORD dwWitness;  // a sender always taken; its record shows that everything
                    // the probe sent before it has been dealt with
};
void PrintTo(const SenderCase &c, std::ostream *pOut) { it::PrintCaseName(c, pOut); }

class SenderFilterTest : public it::ModuleTest, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(SenderFilterTest, OnlyTheConfiguredSenderIsHeard) {
  if (!testsupport::SendsFromOtherLoopback()) {
    GTEST_SKIP() << "this system sends nothing from 127.0.0.2";
  }
  const SenderCase &c = GetParam();
  LoadWith(it::AddressLine(c.pszAddress) + it::PortLine(m_wPort));
  ASSERT_EQ(Start(1), TRUE);
  const PlainSocket probe(c.dwProbe, 0);
  const PlainSocket witness(c.dwWitness, 0);
  ASSERT_TRUE(probe.Bound());
  ASSERT_TRUE(witness.Bound());
  ASSERT_TRUE(probe.SendFrames(m_wPort, 1, it::kType1Frames, 0));
  ASSERT_TRUE(witness.SendFrames(m_wPort, 1, it::kType1Frames, 100));
  const size_t cExpected = c.bProbeAccepted ? 2 : 1;
  ASSERT_TRUE(WaitForRecords(cExpected));

  const std::vector<capture::Record> records = m_sink.Records();
  ASSERT_EQ(records.size(), cExpected);
  if (c.bProbeAccepted) ExpectRecordOfFrames(records.front().bytes, 1, it::kType1Frames, 0);
  ExpectRecordOfFrames(records.back().bytes, 1, it::kType1Frames, 100);
}

// Needs no second sender, so it runs where 127.0.0.2 cannot send (Wine).
TEST_F(RecordFlowTest, AnotherSenderIsNotHeard) {
  LoadWith(it::AddressLine("127.0.0.2") + it::PortLine(m_wPort));
  ASSERT_EQ(Start(1), TRUE);
  const PlainSocket sender(it::kLoopback, 0);
  ASSERT_TRUE(sender.SendFrames(m_wPort, 1, it::kType1Frames, 0));
  EXPECT_FALSE(it::WaitUntil([&] { return m_sink.Count() > 0; }, std::chrono::milliseconds(300)));
}

INSTANTIATE_TEST_SUITE_P(Senders, SenderFilterTest,
                         ::testing::Values(SenderCase{"OtherSourceDroppedForLoopback", "127.0.0.1",
                                                      it::kOtherLoopback, false, it::kLoopback},
                                           SenderCase{"OtherSourceTakenForAny", "0.0.0.0",
                                                      it::kOtherLoopback, true, it::kLoopback},
                                           SenderCase{"LoopbackDroppedForOtherSource", "127.0.0.2",
                                                      it::kLoopback, false, it::kOtherLoopback}),
                         it::CaseName<SenderCase>);

// Reads the machine's addresses with getifaddrs, and needs 127.0.0.2 to send: Linux.
#ifndef _WIN32
// The other tests send to 127.0.0.1, which a socket bound to loopback alone would
// hear as well. Here the vehicle sends from and to another address of this
// machine: 127.0.0.2, and an address outside loopback where there is one.
// A sink that counts, and at its 10th record hands over to the next sink from
// inside its own call.
struct HandingOverSink {
  std::atomic<int> iCalls{0};         // records this sink was handed
  HOSTUTIL_RECORD_SINK pfnNext = nullptr;  // the sink it hands over to
  void *pNextContext = nullptr;       // that sink's context

  static int Callback(void *pContext, const tagRECORDHEADER *, const unsigned char *, uint32_t) {
    auto *self = static_cast<HandingOverSink *>(pContext);
    if (++self->iCalls == 10) HostUtilSetRecordSink(self->pfnNext, self->pNextContext);
    return 1;
  }
};

TEST_F(RecordFlowTest, ASinkThatHandsOverFromInsideItsCallHangsNothing) {
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  HandingOverSink first;
  HandingOverSink second;  // never reaches 10 here
  first.pfnNext = &HandingOverSink::Callback;
  first.pNextContext = &second;
  HostUtilSetRecordSink(&HandingOverSink::Callback, &first);
  const PlainSocket vehicle(it::kLoopback, 0);
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 2, 9 * it::kType2Frames, 0));
  ASSERT_TRUE(it::WaitUntil([&] { return first.iCalls.load() == 9; }));
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 2, 6 * it::kType2Frames, 100));
  ASSERT_TRUE(it::WaitUntil([&] { return second.iCalls.load() == 5; }))
      << "the later records did not reach the new sink";
  EXPECT_EQ(first.iCalls.load(), 10);

  // A receive thread stuck in the sink would hold these for good.
  auto calls = std::async(std::launch::async, [this] {
    return Api().ResetSensor(1) == TRUE && Api().Shutdown(1) == TRUE;
  });
  if (calls.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    std::fprintf(stderr, "ResetSensor and Shutdown did not return: the receive thread hangs\n");
    std::abort();
  }
  EXPECT_TRUE(calls.get());
}

TEST_F(RecordFlowTest, TheLinkListensOnEveryLocalAddress) {
  std::vector<DWORD> addresses = {it::kOtherLoopback};
  ifaddrs *pList = nullptr;
  ASSERT_EQ(getifaddrs(&pList), 0);
  for (const ifaddrs *p = pList; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
    if ((p->ifa_flags & IFF_UP) == 0 || (p->ifa_flags & IFF_LOOPBACK) != 0) continue;
    addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr));
    break;
  }
  freeifaddrs(pList);
  if (addresses.size() == 1) std::printf("no address outside loopback: 127.0.0.2 only\n");
  for (const DWORD dwAddress : addresses) {
    in_addr addr{htonl(dwAddress)};
    const std::string strAddress = inet_ntoa(addr);
    SCOPED_TRACE(strAddress);
    m_sink.Clear();
    LoadWith(it::AddressLine(strAddress) + it::PortLine(m_wPort));
    ASSERT_EQ(Start(1), TRUE);
    const PlainSocket vehicle(dwAddress, 0);
    ASSERT_TRUE(vehicle.Bound());
    for (DWORD i = 0; i < it::kType1Frames; ++i) {
      ASSERT_TRUE(vehicle.SendTo(dwAddress, m_wPort, MakeFrame(1, i)));
    }
    ASSERT_TRUE(WaitForRecords(1));
    ExpectRecordOfFrames(m_sink.Records().front().bytes, 1, it::kType1Frames, 0);
    EXPECT_EQ(Api().Shutdown(1), TRUE);
  }
}

#endif  // _WIN32

}  // namespace
