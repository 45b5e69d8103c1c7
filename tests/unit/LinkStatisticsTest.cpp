/*
 * Checks how the link counts what arrives, how the exported call hands those counters out, and
 * which log lines the periodic check makes of them. A datagram is matched against the vehicle's
 * address, checked as a frame, queued by type and gathered into records, and the counters tell
 * where it ended. Link tests use a CVehicleIF of their own, while export and report tests start
 * sensors through the module object on port 3100. Time is the fake clock, which has to be set
 * before a delivery because records can close by age. The batch check and the checksum routines
 * are compared with plain one-at-a-time results.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "LinkFixture.h"
#include "frames/Checksum.h"
#include "frames/NetworkFrame.h"
#include "link/VehicleIF.h"
#include "module/LinkReport.h"
#include "sensors/VehicleSensor.h"

namespace {

using testframes::Bytes;
using testframes::MakeFrame;

// Reads the link directly, without the export's size check, so cbSize can stay 0.
ORVANE_LINK_STATISTICS Statistics(CVehicleIF &link) {
  ORVANE_LINK_STATISTICS stats{};
  link.GetStatistics(stats);
  return stats;
}

// The counters as a list, in the structure's order, so that two snapshots can be
// compared whole and a difference named.
std::vector<uint64_t> Counters(const ORVANE_LINK_STATISTICS &s) {
  // The last foreign sender is an address, not a count, but it is listed so that a change in it
  // shows as well. Ticks, buffer size and socket state are left out, since they may differ between
  // links that saw the same traffic.
  return {s.ullDatagrams,   s.ullFrames[0],       s.ullFrames[1],          s.ullEmpty,
          s.ullShort,       s.ullBadChecksum,     s.ullUnknownType,        s.ullWrongLength,
          s.ullForeign,     s.dwLastForeignSender, s.ullKernelDrops,        s.ullRecords[0],
          s.ullRecords[1],  s.ullRecordsBySpan[0], s.ullRecordsBySpan[1],  s.ullFramesDiscarded,
          s.ullRecordsRefused};
}
// Positions in the list from Counters(), with kCounters as its length. An entry added to one must
// go in the same place in the other, or a test will look at the wrong counter.
enum Counter {
  kDatagrams, kFrames0, kFrames1, kEmpty, kShort, kBadChecksum, kUnknownType, kWrongLength,
  kForeign, kLastForeign, kKernelDrops, kRecords0, kRecords1, kBySpan0, kBySpan1, kDiscarded,
  kRefused, kCounters
};

Bytes BadChecksum() {
  Bytes frame = MakeFrame(1, 5);
  // Flips one bit beyond the 32-byte header, so type and length stay right and the checksum is
  // what fails.
  frame[60] ^= 0x40;
  return frame;
}

class LinkStatisticsTest : public LinkFixture {
 protected:
  // TearDown drops the link before this member is destroyed, so the link does not outlive a sensor
  // subscribed to it.
  CVehicleSensor m_Sensor1{1};
};

TEST_F(LinkStatisticsTest, EachDatagramMovesItsOwnCounterAndNamesItsCause) {
  struct Row {
    const char *pszName;
    Bytes datagram;
    DWORD dwFrom;                  // sender
    std::vector<Counter> moved;    // besides nothing else
    std::string strCause;          // the latest refusal's text afterwards
  };
  // The first refusals climb through the checks: nothing, 31 bytes where the header needs 32, a
  // damaged payload, an unknown type, and one byte more than a 128-byte frame. A valid frame from
  // another sender does not count as a datagram and leaves no cause.
  const Row rows[] = {
      {"empty", Bytes(), fakehost::kLoopback, {kDatagrams, kEmpty}, "empty"},
      {"short", Bytes(31, 1), fakehost::kLoopback, {kDatagrams, kShort}, "shorter than its header"},
      {"bad checksum", BadChecksum(), fakehost::kLoopback, {kDatagrams, kBadChecksum}, "bad checksum"},
      {"unknown type", MakeFrame(3), fakehost::kLoopback, {kDatagrams, kUnknownType}, "unknown type 3"},
      {"wrong length", MakeFrame(1, 0, 129), fakehost::kLoopback, {kDatagrams, kWrongLength},
       "wrong length 129"},
      {"type 1", MakeFrame(1), fakehost::kLoopback, {kDatagrams, kFrames0}, ""},
      {"type 2", MakeFrame(2), fakehost::kLoopback, {kDatagrams, kFrames1}, ""},
      {"another sender", MakeFrame(1), 0x7F000002u, {kForeign, kLastForeign}, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.pszName);
    // The old link must release the port before the new one opens it; a plain assignment would
    // build the new link first. A new link also keeps one row's cause from showing up in the next.
    m_pLink.reset();
    m_pLink = std::make_unique<CVehicleIF>(kPort, fakehost::kLoopback);
    ASSERT_TRUE(CTestAccess::HasSocket(*m_pLink));
    const std::vector<uint64_t> before = Counters(Statistics(*m_pLink));
    fakehost::DeliverBatch(kPort, {fakehost::Datagram{row.datagram, row.dwFrom}});
    const std::vector<uint64_t> after = Counters(Statistics(*m_pLink));
    for (int c = 0; c < kCounters; ++c) {
      bool bMoved = false;
      for (Counter m : row.moved) bMoved = bMoved || m == c;
      // Adding bMoved raises a listed counter by 1 and keeps the others as they were. The last
      // foreign sender is expected to be the address itself, 0x7F000002 in that row.
      const uint64_t ullExpected = c == kLastForeign && bMoved ? row.dwFrom : before[c] + bMoved;
      EXPECT_EQ(after[c], ullExpected) << "counter " << c;
    }
    EXPECT_EQ(CLinkReport::CauseText(m_pLink->LastRefusal()), row.strCause);
  }
}

// 25 type 1 frames fill one record and five type 2 frames another. The two frames at 30000 and
// 30010 would wait for more, but the one at 31100 is 1100 ms after the first and closes the record
// by its span. The sink then refuses the record made from the last five frames.
TEST_F(LinkStatisticsTest, RecordsAreCountedByQueueAndByWhatClosedThem) {
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  SendRun(1, 25, 10000);
  SendRun(2, 5, 20000);
  SendRun(2, 2, 30000);
  Send(MakeFrame(2, 9), 31100);  // 1100 ms after the record's first frame
  m_Sink.Refuse(1);
  SendRun(2, 5, 40000);
  const ORVANE_LINK_STATISTICS stats = Statistics(*m_pLink);
  EXPECT_EQ(stats.ullRecords[0], 1u);
  // The record of five, the one closed by its span, and the refused one, which is counted here as
  // well as under ullRecordsRefused.
  EXPECT_EQ(stats.ullRecords[1], 3u);
  EXPECT_EQ(stats.ullRecordsBySpan[0], 0u);
  EXPECT_EQ(stats.ullRecordsBySpan[1], 1u);
  EXPECT_EQ(stats.ullRecordsRefused, 1u);
  EXPECT_EQ(stats.ullFrames[0], 25u);
  // 5 + 2 + 1 + 5 type 2 frames; the last of them came at 40000 + 4 * 10, which gives the tick
  // below.
  EXPECT_EQ(stats.ullFrames[1], 13u);
  EXPECT_EQ(stats.dwLastDatagramTick, 40040u);
}

TEST_F(LinkStatisticsTest, PartialRecordsThrownAwayCountTheirFramesAndResetKeepsTheCounters) {
  SendRun(1, 10, 10000);
  Send(MakeFrame(1, 0, 100), 10200);  // wrong length: the 10 frames go
  SendRun(1, 3, 11000);
  SendRun(2, 2, 11000);
  ASSERT_TRUE(m_pLink->Reset());  // the 3 + 2 frames go
  ORVANE_LINK_STATISTICS stats = Statistics(*m_pLink);
  EXPECT_EQ(stats.ullFramesDiscarded, 15u);
  // 10 good frames, the one of the wrong length, then 3 + 2: refused datagrams count here too.
  EXPECT_EQ(stats.ullDatagrams, 16u);
  // The latest arrival, not the highest tick: the type 1 run reached 11020 before the type 2 run
  // ended at 11010.
  EXPECT_EQ(stats.dwLastDatagramTick, 11010u);
  fakehost::Deliver(kPort, MakeFrame(1).data(), 128, 0x0A000007u);
  EXPECT_EQ(Statistics(*m_pLink).ullForeign, 0u);  // every sender is the link's here
  // The kernel's count belongs to a socket and a reset replaces the socket, so the link must carry
  // the old figure over: 7 from the first and 2 from the next make 9.
  fakehost::SetKernelDrops(kPort, 7);
  ASSERT_TRUE(m_pLink->Reset());
  fakehost::SetKernelDrops(kPort, 2);
  stats = Statistics(*m_pLink);
  EXPECT_EQ(stats.ullKernelDrops, 9u);
  EXPECT_EQ(stats.ullDatagrams, 17u);
  EXPECT_EQ(stats.dwReceiveBuffer, fakehost::kReceiveBuffer);
}

// Gives 0 to n - 1, and n must not be 0. Rand(rng, 4) == 0 is thus true about one time in four.
uint32_t Rand(std::mt19937 &rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

// Datagrams of every kind at random, with times that close records by the span.
std::vector<Bytes> RandomDatagrams(std::mt19937 &rng, size_t n) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t dwSeq = static_cast<uint32_t>(i);
    // Cases 0 to 4 produce the odd datagrams; the other seven of the twelve values give valid
    // frames, so that records still fill.
    switch (Rand(rng, 12)) {
      case 0: out.push_back(Bytes()); break;
      case 1: out.push_back(Bytes(Rand(rng, 32), 0x11)); break;
      case 2: {
        Bytes frame = MakeFrame(1 + Rand(rng, 2), dwSeq);
        // Picks a payload byte, 32 to 127, and changes it by 1 to 255; a zero would leave the
        // frame valid.
        frame[32 + Rand(rng, 96)] ^= static_cast<unsigned char>(1 + Rand(rng, 255));
        out.push_back(frame);
        break;
      }
      case 3: out.push_back(MakeFrame(3 + Rand(rng, 5), dwSeq)); break;
      // Lengths from 32 to 231, so now and then the length is the right one and the frame counts
      // as valid.
      case 4: out.push_back(MakeFrame(1 + Rand(rng, 2), dwSeq, 32 + Rand(rng, 200))); break;
      default: out.push_back(MakeFrame(1 + Rand(rng, 2), dwSeq)); break;
    }
  }
  return out;
}

// Feeds the same datagrams to two links, one by one through ProcessFrame and in batches through
// the fake socket. Records and counters must come out equal, so handling a batch may not change
// order, closing times or what is thrown away.
TEST_F(LinkStatisticsTest, BatchesGiveWhatOneDatagramAtATimeGives) {
  ASSERT_TRUE(m_pLink->Subscribe(&m_Sensor1));
  // A port of its own, because the fixture's link already holds 3100.
  constexpr unsigned short kBatchPort = 3200;
  CVehicleIF batchLink(kBatchPort);
  CVehicleSensor batchSensor{2};
  ASSERT_TRUE(batchLink.Subscribe(&batchSensor));
  std::mt19937 rng(20261222);
  DWORD dwTick = 50000;
  for (int iBatch = 0; iBatch < 400; ++iBatch) {
    const std::vector<Bytes> batch = RandomDatagrams(rng, 1 + Rand(rng, 40));
    // About one step in four jumps 700 to 1299 ms, long enough at times to close a record by its
    // span; the others move 0 to 19 ms.
    dwTick += Rand(rng, 4) == 0 ? 700 + Rand(rng, 600) : Rand(rng, 20);
    for (const Bytes &datagram : batch) {
      Process(datagram, dwTick);
    }
    std::vector<fakehost::Datagram> delivered;
    for (const Bytes &datagram : batch) delivered.push_back({datagram, fakehost::kLoopback});
    // ProcessFrame was handed the tick directly, while the socket path reads the clock, so both
    // must show the same time.
    fakehost::SetTick(dwTick);
    ASSERT_EQ(fakehost::DeliverBatch(kBatchPort, delivered), batch.size());
  }
  std::vector<Bytes> serial;
  std::vector<Bytes> batched;
  // Both links deliver into the one sink, and the sensor index, 1 or 2, tells their records apart.
  for (const capture::Record &record : m_Sink.Records()) {
    (record.header.iSensorIndex == 1 ? serial : batched).push_back(record.bytes);
  }
  // Two empty lists would be equal as well; this makes sure that there was something to compare.
  EXPECT_GT(serial.size(), 50u);
  EXPECT_EQ(batched, serial);
  EXPECT_EQ(Counters(Statistics(batchLink)), Counters(Statistics(*m_pLink)));
}

// Random batches of 1 to 33 place good and bad datagrams side by side, so that a result written to
// a neighbour's place shows up against the single-frame check.
TEST(CheckFramesTest, AgreesWithTheFrameCheckAtEveryPlaceOfABatch) {
  std::mt19937 rng(7);
  for (int iRound = 0; iRound < 200; ++iRound) {
    const std::vector<Bytes> batch = RandomDatagrams(rng, 1 + Rand(rng, 33));
    std::vector<const unsigned char *> data;
    std::vector<DWORD> lengths;
    for (const Bytes &datagram : batch) {
      // An empty datagram is passed as a null pointer with length 0, which both checks have to
      // accept.
      data.push_back(datagram.empty() ? nullptr : datagram.data());
      lengths.push_back(static_cast<DWORD>(datagram.size()));
    }
    // Must hold a result for each datagram of the largest batch, 33 here; raise it along with the
    // batch size.
    bool abValid[64];
    CheckFrames(data.data(), lengths.data(), static_cast<DWORD>(batch.size()), abValid);
    for (size_t i = 0; i < batch.size(); ++i) {
      EXPECT_EQ(abValid[i], CNetworkFrame(data[i], lengths[i]).IsValid()) << iRound << ":" << i;
    }
  }
}

class ChecksumUnitTest : public testing::TestWithParam<orvane::EChecksumUnit> {};

// Runs once for each unit named in the instantiation below and skips a unit that the processor
// lacks, since its instructions could not run there.
TEST_P(ChecksumUnitTest, ChecksumsSideBySideEqualTheDefinitionAtAnyLengthAndCount) {
  if (!orvane::HasChecksumUnit(GetParam())) GTEST_SKIP() << "this processor lacks the unit";
  std::mt19937 rng(11);
  // Around the 16-byte columns, the 16-bit sums' fold every 256 bytes, and every
  // count of lanes in use, in full and partly filled vectors.
  for (const size_t cbData : {0, 1, 15, 16, 17, 31, 32, 96, 255, 256, 257, 513, 2000}) {
    for (const size_t nPayloads : {1, 2, 7, 8, 9, 16, 23, 24, 25, 31, 32}) {
      SCOPED_TRACE(testing::Message() << cbData << " bytes, " << nPayloads << " payloads");
      std::vector<Bytes> payloads(nPayloads, Bytes(cbData));
      // Room for kChecksumLanes pointers, so no payload count in the list above may exceed that.
      const unsigned char *apby[orvane::kChecksumLanes];
      for (size_t k = 0; k < nPayloads; ++k) {
        // The first payload is all 0xFF, the largest byte, to drive its sums as high as they go;
        // the others are random, so mixed-up lanes would give different sums.
        for (unsigned char &b : payloads[k]) b = k == 0 ? 0xFF : static_cast<unsigned char>(rng());
        apby[k] = payloads[k].data();
      }
      // One slot more than there are lanes, so the marker after the last sum has a place even when
      // all lanes are used.
      uint32_t adwSum[orvane::kChecksumLanes + 1];
      adwSum[nPayloads] = 0xA5A5A5A5;
      orvane::PayloadChecksumsOn(GetParam(), apby, nPayloads, cbData, adwSum);
      for (size_t k = 0; k < nPayloads; ++k) {
        EXPECT_EQ(adwSum[k], testframes::ReferenceChecksum(apby[k], cbData)) << "lane " << k;
      }
      EXPECT_EQ(adwSum[nPayloads], 0xA5A5A5A5u) << "written past the payloads' sums";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Units, ChecksumUnitTest,
                         testing::Values(orvane::EChecksumUnit::kBaseline,
                                         orvane::EChecksumUnit::kAvx2),
                         [](const testing::TestParamInfo<orvane::EChecksumUnit> &unit) {
                           // These become part of the test names, where googletest allows letters,
                           // digits and underscores.
                           return unit.param == orvane::EChecksumUnit::kAvx2 ? "Avx2" : "Baseline";
                         });

class LinkStatisticsExportTest : public AppFixture {
 protected:
  // The pattern marks bytes that the export did not write. cbSize is set afterwards because the
  // fill covers it too.
  static ORVANE_LINK_STATISTICS Filled(DWORD cbSize) {
    ORVANE_LINK_STATISTICS stats;
    std::memset(&stats, 0xEE, sizeof stats);
    stats.cbSize = cbSize;
    return stats;
  }
  static void SendFrames(int n) {
    for (int i = 0; i < n; ++i) {
      const Bytes frame = MakeFrame(1, static_cast<uint32_t>(i));
      fakehost::Deliver(3100, frame.data(), 128);
    }
  }
};

// The export may write from byte 8 up to the caller's size or the end of the last field, whichever
// comes first. With cbSize 60 that is bytes 8 to 59, which ends inside a counter; with 184 it is
// still bytes 8 to 163, so the padding and anything a newer caller added stay untouched. One byte
// short of the first counter, the call fails and writes nothing.
TEST_F(LinkStatisticsExportTest, FillsAsMuchAsTheCallerKnowsAndNoMore) {
  ASSERT_TRUE(Start(1));
  SendFrames(3);
  constexpr DWORD kMin = ORVANE_LINK_STATISTICS_MIN_SIZE;
  constexpr DWORD kOwn = sizeof(ORVANE_LINK_STATISTICS);
  // The end of dwTimeSource: after it the structure has padding, where a newer one
  // may keep a field of its own.
  constexpr DWORD kFields = ORVANE_LINK_STATISTICS_FIELDS_SIZE;
  static_assert(kFields == 164 && kOwn == 168, "the padding this table is about");
  struct Case {
    const char *pszName;
    DWORD cbSize;
    BOOL bResult;
    size_t cbWritten;  // bytes after cbSize that change
  };
  const Case cases[] = {
      {"one byte short of the first counter", kMin - 1, FALSE, 0},
      {"the first counter alone", kMin, TRUE, kMin - 8},
      {"half the structure", 60, TRUE, 60 - 8},
      {"an older structure, up to the end of wPort", 158, TRUE, 158 - 8},
      {"up to the end of the last field", kFields, TRUE, kFields - 8},
      {"one byte into the padding", kFields + 1, TRUE, kFields - 8},
      {"the module's own size", kOwn, TRUE, kFields - 8},
      {"a newer, larger structure", kOwn + 16, TRUE, kFields - 8},
  };
  capture::Log::Take();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    // 16 bytes longer than the structure, so that a write beyond its end lands in the buffer and
    // is noticed.
    unsigned char abyBuffer[sizeof(ORVANE_LINK_STATISTICS) + 16];
    std::memset(abyBuffer, 0xEE, sizeof abyBuffer);
    std::memcpy(abyBuffer, &c.cbSize, sizeof c.cbSize);
    auto *pStats = reinterpret_cast<ORVANE_LINK_STATISTICS *>(abyBuffer);
    EXPECT_EQ(::GetLinkStatistics(1, pStats), c.bResult);
    EXPECT_EQ(pStats->cbSize, c.cbSize);
    for (size_t i = 4; i < sizeof abyBuffer; ++i) {
      // Bytes 4 to 7, between cbSize and the first counter, have to keep the pattern as well.
      const bool bWritten = i >= 8 && i < 8 + c.cbWritten;
      if (!bWritten) {
        EXPECT_EQ(abyBuffer[i], 0xEE) << "byte " << i;
      }
    }
    if (c.bResult) {
      EXPECT_EQ(pStats->ullDatagrams, 3u);
    }
  }
  ORVANE_LINK_STATISTICS stats = Filled(kOwn);
  ASSERT_EQ(::GetLinkStatistics(1, &stats), TRUE);
  EXPECT_EQ(stats.ullFrames[0], 3u);
  EXPECT_EQ(stats.ullKernelDrops, 0u);
  EXPECT_EQ(stats.dwReceiveBuffer, fakehost::kReceiveBuffer);
  EXPECT_EQ(stats.wSocketOpen, 1u);
  EXPECT_EQ(stats.dwTimeSource, ORVANE_TIME_KERNEL) << "the fake socket dates each datagram";
  EXPECT_TRUE(capture::Log::Take().empty());
}

TEST_F(LinkStatisticsExportTest, RefusesANullPointerAndAnIndexNotStarted) {
  EXPECT_EQ(::GetLinkStatistics(1, nullptr), FALSE);
  ORVANE_LINK_STATISTICS stats = Filled(sizeof stats);
  // No sensor has been started yet; the later call with index 2 fails even though a link is
  // running by then.
  EXPECT_EQ(::GetLinkStatistics(1, &stats), FALSE);
  ASSERT_TRUE(Start(1));
  EXPECT_EQ(::GetLinkStatistics(1, nullptr), FALSE);
  EXPECT_EQ(::GetLinkStatistics(2, &stats), FALSE);
  // The failed calls left the caller's pattern in place, so a caller must look at the result
  // before using the figures.
  EXPECT_EQ(stats.ullDatagrams, 0xEEEEEEEEEEEEEEEEull);
}

// The reset goes through sensor 2 and the figures are read through sensor 1, since both share one
// link. The four frames were still waiting for a full record, so the reset discards them, but they
// stay among the 5 datagrams.
TEST_F(LinkStatisticsExportTest, CountersOutliveAResetAndStartFromZeroOnANewLink) {
  ASSERT_TRUE(Start(1));
  ASSERT_TRUE(Start(2));
  SendFrames(4);
  // Another sender's, which the socket counts: a reset replaces the socket.
  const Bytes foreign = MakeFrame(1);
  fakehost::Deliver(3100, foreign.data(), 128, 0x0A000007u);
  fakehost::Deliver(3100, foreign.data(), 128, 0x0A000009u);
  ASSERT_EQ(::ResetSensor(2), TRUE);
  SendFrames(1);
  ORVANE_LINK_STATISTICS stats = Filled(sizeof stats);
  ASSERT_EQ(::GetLinkStatistics(1, &stats), TRUE);
  EXPECT_EQ(stats.ullDatagrams, 5u);
  EXPECT_EQ(stats.ullFramesDiscarded, 4u);
  EXPECT_EQ(stats.ullForeign, 2u);
  EXPECT_EQ(stats.dwLastForeignSender, 0x0A000009u);
  ASSERT_EQ(::Shutdown(1), TRUE);
  ASSERT_EQ(::Shutdown(2), TRUE);
  // Shutting down both sensors ended the old link, so this start creates a new one and the last
  // foreign sender is 0 again too.
  ASSERT_TRUE(Start(3));
  stats = Filled(sizeof stats);
  ASSERT_EQ(::GetLinkStatistics(3, &stats), TRUE);
  EXPECT_EQ(Counters(stats), std::vector<uint64_t>(kCounters, 0));
}

class LinkReportTest : public LinkStatisticsExportTest {
 protected:
  // One check of the health watch, 5 s after the last, with these datagrams
  // delivered in the period.
  static std::vector<std::string> Check(const std::vector<fakehost::Datagram> &datagrams) {
    // The order matters: the clock moves on, the datagrams arrive, and then the check runs and
    // finds them inside its period.
    fakehost::AdvanceTick(5000);
    // Delivered one at a time in the given order, so the last element is the latest refusal the
    // check can name.
    for (const fakehost::Datagram &d : datagrams) fakehost::DeliverBatch(3100, {d});
    fakehost::TickSentinels();
    std::vector<std::string> lines;
    // Take() empties the log, so the lines returned belong to this check alone.
    for (const capture::LogLine &line : capture::Log::Take()) {
      EXPECT_EQ(line.iLevel, 1) << line.strText;
      EXPECT_EQ(line.iStatus, -1) << line.strText;
      EXPECT_EQ(line.iCode, -1) << line.strText;
      lines.push_back(line.strText);
    }
    return lines;
  }
  static std::vector<fakehost::Datagram> Repeat(const Bytes &bytes, int n, DWORD dwFrom) {
    return std::vector<fakehost::Datagram>(static_cast<size_t>(n), {bytes, dwFrom});
  }
};

TEST_F(LinkReportTest, HealthyTrafficFromTheVehicleWritesNothing) {
  ASSERT_TRUE(Start(1));
  capture::Log::Take();
  // 30 checks of 5 s cover 150 s, with the two frame types taking turns.
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(Check(Repeat(MakeFrame(1 + i % 2), 50, fakehost::kLoopback)).empty());
  }
  // Refusals among frames that are taken are no reason to speak either.
  EXPECT_TRUE(Check({{MakeFrame(1), fakehost::kLoopback}, {BadChecksum(), fakehost::kLoopback}})
                  .empty());
  // A period without any datagrams is silent as well; the line about invalid frames needs at least
  // one that arrived.
  EXPECT_TRUE(Check({}).empty());
}

TEST_F(LinkReportTest, ForeignSendersAreNamedFirstAndThenAtMostOnceAMinute) {
  ASSERT_TRUE(Start(1));
  capture::Log::Take();
  const std::string kLine =
      "[OrvaneVC] Datagrams from 10.0.0.7 dropped: the vehicle address is 127.0.0.1.";
  // A single foreign datagram among 30 good frames is enough for the line.
  std::vector<fakehost::Datagram> mixed = Repeat(MakeFrame(1), 30, fakehost::kLoopback);
  mixed.push_back({MakeFrame(1), 0x0A000007u});
  EXPECT_EQ(Check(mixed), std::vector<std::string>{kLine});
  // 11 more checks, 55 s, while they go on: silence; the 12th is a minute on.
  for (int i = 0; i < 11; ++i) EXPECT_TRUE(Check(mixed).empty()) << i;
  EXPECT_EQ(Check(mixed), std::vector<std::string>{kLine});
  // Once they stop, nothing; when one comes again after a minute, at once.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(Check(Repeat(MakeFrame(1), 5, fakehost::kLoopback)).empty());
  // These 40 bytes are no valid frame, yet just the sender is reported: a foreign datagram is not
  // judged by its content.
  EXPECT_EQ(Check({{Bytes(40, 1), 0x0A000007u}}), std::vector<std::string>{kLine});
}

TEST_F(LinkReportTest, APeriodWithoutAValidFrameIsToldWithItsLatestCauseAtMostOnceAMinute) {
  ASSERT_TRUE(Start(1));
  capture::Log::Take();
  struct Row {
    Bytes last;
    const char *pszCause;
  };
  const Row rows[] = {
      {Bytes(), "empty"},
      {Bytes(20, 1), "shorter than its header"},
      {BadChecksum(), "bad checksum"},
      {MakeFrame(3), "unknown type 3"},
      {MakeFrame(1, 0, 129), "wrong length 129"},
  };
  // The rows share one link. Each takes 12 checks, one that speaks and 11 silent, so the next row
  // begins 60 s after the last line and may speak again.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.pszCause);
    // 1249 bad checksums and one more datagram make the 1250 in the line. The cause comes from
    // that last one, not from the most frequent.
    std::vector<fakehost::Datagram> period = Repeat(BadChecksum(), 1249, fakehost::kLoopback);
    period.push_back({row.last, fakehost::kLoopback});
    EXPECT_EQ(Check(period),
              std::vector<std::string>{std::string("[OrvaneVC] 1250 datagrams in the last 5 s, "
                                                   "none a valid frame (last: ") +
                                       row.pszCause + ")."});
    for (int i = 0; i < 11; ++i) EXPECT_TRUE(Check(period).empty()) << i;
  }
}

}  // namespace
