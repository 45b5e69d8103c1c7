// orvane-vehicle --replay of a capture of orvane-host: its frames sent again at
// their estimated arrivals, into a real host, give the capture's records, those
// its span closed after a silence included.
#include "tests/tools/CaptureFiles.h"
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

bool Contains(const std::string &strText, const std::string &strPart) {
  return strText.find(strPart) != std::string::npos;
}

class CaptureReplayTest : public ToolsTest {
 protected:
  // A host's capture of what the module took from a replay of strFile.
  std::vector<Record> ReplayIntoHost(const std::vector<std::string> &replay,
                                     const std::string &strCapture, size_t cbRecords,
                                     Finished *pVehicle) const {
    auto pHost = StartHost({"--out", strCapture});
    std::vector<std::string> args = {"--to", To()};
    args.insert(args.end(), replay.begin(), replay.end());
    *pVehicle = Run(ORVANE_VEHICLE_PATH, args);
    EXPECT_EQ(pVehicle->iStatus, 0) << pVehicle->strErr;
    const Finished host = StopHostAfter(*pHost, strCapture, cbRecords);
    EXPECT_EQ(host.iStatus, 0) << host.strErr;
    return ReadCapture(strCapture);
  }
};

// Two sensors, and the vehicle falls silent twice while a record of each queue
// is open: the first frame of each type after a silence closes that record by
// its span, so each queue has a short record with a record after it and, at the
// end, one without. The replay closes each where the capture did, and sends each
// frame once, though the capture holds every record twice.
TEST_F(CaptureReplayTest, ReplayAfterSilencesGivesTheRecordsOfTheCapture) {
  // At 2000 frames/s: frames 0..99, 1.5 s of silence, frames 100..179, 1.5 s of
  // silence, frames 180..185.
  const std::string strLive = Path("silent.orvcap");
  auto pHost = StartHost({"--out", strLive, "--sensor", "1", "--sensor", "2"});
  const Finished live =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "186", "--silence",
                                "0.04975:1.5", "--silence", "1.58975:1.5"});
  ASSERT_EQ(live.iStatus, 0) << live.strErr;
  size_t cbRecords = 0;
  const std::map<int, std::vector<std::vector<uint32_t>>> expectedSeqs = SilentRunSeqs(&cbRecords);
  const Finished host = StopHostAfter(*pHost, strLive, 2 * cbRecords);
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  std::vector<Record> first;  // the records of sensor 1
  for (const Record &r : ReadCapture(strLive)) {
    if (r.iSensor == 1) first.push_back(r);
  }
  ASSERT_EQ(Seqs(first), expectedSeqs) << "the live run did not close records by the span";

  Finished vehicle;
  const std::vector<Record> replayed =
      ReplayIntoHost({"--replay", strLive}, Path("replayed.orvcap"), cbRecords, &vehicle);
  EXPECT_TRUE(
      Contains(vehicle.strOut, "replayed 182 datagrams from " + strLive + " to " + To() + " in "))
      << vehicle.strOut;
  EXPECT_TRUE(Contains(vehicle.strOut,
                       " s: the frames of 14 records of sensor 1 (left out: 0 "
                       "malformed, 14 of other sensors)\n"))
      << vehicle.strOut;
  // The short records again: only the span closes a record early.
  EXPECT_EQ(Seqs(replayed), Seqs(first));
  EXPECT_TRUE(ByQueue(replayed) == ByQueue(first)) << "the frames differ";
}

// Records that the count closes, as fast as the socket takes them: the same
// records, byte for byte but for their times.
TEST_F(CaptureReplayTest, FastReplayGivesTheRecordsOfTheCapture) {
  const std::string strLive = LiveRun(6, Path("live.orvcap"));
  Finished vehicle;
  const std::vector<Record> replayed = ReplayIntoHost(
      {"--replay", strLive, "--fast"}, Path("fast.orvcap"), 6 * (3316 + 756), &vehicle);
  // Each queue's records alike; between the queues the order may differ, as the
  // capture keeps only a record's first arrival.
  EXPECT_EQ(replayed.size(), 12u);
  EXPECT_TRUE(ByQueue(replayed) == ByQueue(ReadCapture(strLive)));
}

// What the file holds beside the records: a malformed record, left out and
// counted; a capture that ends inside an entry, replayed up to it and failed; a
// port filter that is not the capture's own.
TEST_F(CaptureReplayTest, MalformedRecordsAndAFileCutShortAreSaid) {
  std::string strBad = RecordOf(0, {25, 26, 27}, 20);
  strBad[kRecordHeader + 32] ^= 0x01;  // record type 3101
  std::vector<uint32_t> first(25), last(25);
  for (uint32_t i = 0; i < 25; ++i) {
    first[i] = i;
    last[i] = 50 + i;
  }
  const std::string strFile =
      CaptureHeader() + RecordOf(0, first, 10) + strBad + RecordOf(0, last, 30);
  const std::string strCapture = Path("bad.orvcap");
  WriteFile(strCapture, strFile);
  Finished vehicle;
  const std::vector<Record> replayed =
      ReplayIntoHost({"--replay", strCapture, "--fast"}, Path("one.orvcap"), 2 * 3316, &vehicle);
  EXPECT_TRUE(Contains(vehicle.strOut, "replayed 50 datagrams from "));
  EXPECT_TRUE(Contains(vehicle.strOut,
                       " s: the frames of 2 records of sensor 1 (left out: 1 "
                       "malformed, 0 of other sensors)\n"))
      << vehicle.strOut;
  ExpectRecords(replayed, {{0, 0, 25}, {0, 50, 25}}, 1);

  // Cut inside the last record: the two before it go out, and the run fails.
  const std::string strCut = Path("cut.orvcap");
  WriteFile(strCut, strFile.substr(0, strFile.size() - 100));
  const testsupport::PlainSocket sink(testsupport::kLoopback, m_wPort);
  const Finished cut = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--replay", strCut, "--fast"});
  EXPECT_EQ(cut.iStatus, 1);
  EXPECT_TRUE(Contains(cut.strOut, "replayed 25 datagrams from ")) << cut.strOut;
  EXPECT_TRUE(Contains(cut.strOut, "the frames of 1 record of sensor 1 (left out: 1 malformed"))
      << cut.strOut;
  EXPECT_TRUE(Contains(cut.strErr, "orvane-vehicle: " + strCut + ": record 3, byte " +
                                       std::to_string(16 + 3316 + 500) + ": truncated: "))
      << cut.strErr;
  EXPECT_TRUE(Contains(cut.strErr, "; the records before it were replayed\n")) << cut.strErr;

  // A version-1 capture's datagrams went to 3100.
  const Finished filtered =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--replay", strCapture, "--filter-port", "4"});
  EXPECT_EQ(filtered.iStatus, 0) << filtered.strErr;
  EXPECT_TRUE(Contains(filtered.strErr,
                       "orvane-vehicle: warning: --filter-port 4 matched none of "
                       "the 50 datagrams (the capture's port is 3100): 0 sent\n"))
      << filtered.strErr;
  EXPECT_TRUE(Contains(filtered.strOut, "replayed 0 datagrams")) << filtered.strOut;
}

}  // namespace
}  // namespace toolstest
