// orvane-records --pcap: the frames of a capture as UDP datagrams, which replay
// into the same records, and which tcpdump and Wireshark's dissector of the
// frames (tools/wireshark/orvane.lua, in tshark) read as the module decided.
#include "tests/tools/CaptureFiles.h"
#include "tests/tools/PcapFiles.h"
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

constexpr uint32_t kCycles = 6;  // of the default mix: 180 frames, 12 records

std::vector<std::string> Tabbed(const std::string &strLine) {
  std::vector<std::string> fields(1);
  for (const char c : strLine) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// What the dissector says of one datagram.
struct Dissected {
  std::string strType, strChecksum, strChecksumOk, strSeq, strRefused, strInfo, strCut;
  std::string strExpert;  // Wireshark's expert notes, where a Lua error would show
};

class PcapOutTest : public ToolsTest {
 protected:
  std::string WritePcapOf(const std::string &strCapture, const std::string &strPcap) const {
    const Finished run = Run(ORVANE_RECORDS_PATH, {"--pcap", strPcap, strCapture});
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    return run.strOut;
  }

  // A host's capture of what the module took from the datagrams of a pcap file.
  std::vector<Record> ReplayIntoHost(const std::string &strPcap, const std::string &strCapture,
                                     size_t cbRecords) const {
    auto pHost = StartHost({"--out", strCapture});
    const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--replay", strPcap});
    EXPECT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
    const Finished host = StopHostAfter(*pHost, strCapture, cbRecords);
    EXPECT_EQ(host.iStatus, 0) << host.strErr;
    return ReadCapture(strCapture);
  }

#ifdef ORVANE_TSHARK
  std::vector<Dissected> Dissect(const std::string &strPcap, std::vector<std::string> extra) const {
    std::vector<std::string> args = {"-X", "lua_script:" ORVANE_DISSECTOR, "-r", strPcap};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const char *pszField :
         {"orvane.type", "orvane.checksum", "orvane.checksum_ok", "orvane.seq", "orvane.refused",
          "_ws.col.Info", "orvane.cut", "_ws.expert"}) {
      args.push_back("-e");
      args.push_back(pszField);
    }
    args.insert(args.end(), {"-T", "fields", "-E", "separator=/t"});
    const Finished run = Spawn(ORVANE_TSHARK, args, "tshark")->Wait(Ms(30000));
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    std::vector<Dissected> dissected;
    for (const std::string &strLine : Lines(run.strOut)) {
      std::vector<std::string> f = Tabbed(strLine);
      f.resize(8);
      dissected.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
    }
    return dissected;
  }
#endif
};

TEST_F(PcapOutTest, ReplayOfThePcapGivesTheSameRecordsAndFrames) {
  const std::vector<Record> live = ReadCapture(LiveRun(kCycles, Path("live.orvcap")));
  const std::string strPcap = Path("live.pcap");
  const std::string strSaid = WritePcapOf(Path("live.orvcap"), strPcap);
  EXPECT_NE(strSaid.find("180 datagrams to port " + std::to_string(m_wPort)), std::string::npos)
      << strSaid;

  // The datagrams: the frames, each once, from the vehicle's address to the port.
  const std::vector<Bytes> datagrams = ReadUdpPayloads(strPcap);
  std::multiset<Bytes> sent(datagrams.begin(), datagrams.end());
  std::multiset<Bytes> captured;
  for (const Record &r : live) {
    for (uint32_t i = 0; i < r.Frames(); ++i) captured.insert(r.Frame(i));
  }
  EXPECT_EQ(sent, captured);

  const std::vector<Record> replayed =
      ReplayIntoHost(strPcap, Path("replayed.orvcap"), kCycles * (3316 + 756));
  // Each queue's records alike; between the queues the order may differ, as the
  // capture keeps only a record's first arrival, to the millisecond.
  EXPECT_EQ(replayed.size(), live.size());
  EXPECT_EQ(ByQueue(replayed), ByQueue(live));

#ifdef ORVANE_TCPDUMP
  const Finished dump = Spawn(ORVANE_TCPDUMP, {"-n", "-r", strPcap}, "tcpdump")->Wait();
  ASSERT_EQ(dump.iStatus, 0) << dump.strErr;
  const std::vector<std::string> lines = Lines(dump.strOut);
  ASSERT_EQ(lines.size(), datagrams.size());
  // Plain UDP, from the port it goes to: no dissector of tcpdump takes it for
  // another protocol.
  const std::string strPort = std::to_string(m_wPort);
  for (const std::string &strLine : lines) {
    EXPECT_NE(
        strLine.find(" IP 127.0.0.1." + strPort + " > 127.0.0.1." + strPort + ": UDP, length 128"),
        std::string::npos)
        << strLine;
  }
#endif
}

#ifdef ORVANE_TCPDUMP
// The module's own port, where a vehicle sends: a version-1 capture names none,
// so its datagrams go to 3100, and come from it.
TEST_F(PcapOutTest, DatagramsToTheDefaultPortAreUdpToTcpdump) {
  WriteFile(Path("old.orvcap"), CaptureHeader() + RecordOf(1, {0, 1, 2, 3, 4}, 10));
  const std::string strSaid = WritePcapOf(Path("old.orvcap"), Path("old.pcap"));
  EXPECT_NE(strSaid.find("5 datagrams to port 3100"), std::string::npos) << strSaid;
  const Finished dump = Spawn(ORVANE_TCPDUMP, {"-nn", "-r", Path("old.pcap")}, "tcpdump")->Wait();
  ASSERT_EQ(dump.iStatus, 0) << dump.strErr;
  const std::vector<std::string> lines = Lines(dump.strOut);
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string &strLine : lines) {
    EXPECT_NE(strLine.find(" IP 127.0.0.1.3100 > 127.0.0.1.3100: UDP, length 128"),
              std::string::npos)
        << strLine;
  }
}
#endif

// The vehicle falls silent twice while a record of each queue is open: the first
// frame of each type after a silence closes that record by its span, so each queue
// has a short record with a record after it and, at the end, one without. The
// replay must close each of them with the same frame, not with the next record's.
TEST_F(PcapOutTest, ReplayAfterASilenceClosesEachRecordWhereTheCaptureDid) {
  // At 2000 frames/s: frames 0..99, 1.5 s of silence, frames 100..179, 1.5 s of
  // silence, frames 180..185.
  const std::string strLive = Path("silent.orvcap");
  auto pHost = StartHost({"--out", strLive});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count", "186", "--silence",
                                "0.04975:1.5", "--silence", "1.58975:1.5"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  size_t cbRecords = 0;
  const std::map<int, std::vector<std::vector<uint32_t>>> expectedSeqs = SilentRunSeqs(&cbRecords);
  const Finished host = StopHostAfter(*pHost, strLive, cbRecords);
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  const std::vector<Record> live = ReadCapture(strLive);
  ASSERT_EQ(Seqs(live), expectedSeqs) << "the live run did not close records by the span";

  const std::string strPcap = Path("silent.pcap");
  WritePcapOf(strLive, strPcap);
  const std::vector<Record> replayed = ReplayIntoHost(strPcap, Path("replayed.orvcap"), cbRecords);
  EXPECT_EQ(Seqs(replayed), Seqs(live));
  EXPECT_TRUE(ByQueue(replayed) == ByQueue(live)) << "the frames differ";
}

TEST_F(PcapOutTest, CaptureOfTwoSensorsGivesEachFrameOnce) {
  // The module hands both sensors the same records, and the host writes each of
  // them for both.
  struct Part {
    int iQueue;
    uint32_t dwFirstSeq;
    uint32_t dwFrames;
    uint32_t dwTick;
  };
  const Part parts[] = {{0, 0, 25, 1000}, {1, 0, 5, 1010}, {0, 25, 25, 1250}};
  std::string strFile = CaptureHeader();
  std::multiset<Bytes> once;
  for (const Part &part : parts) {
    std::vector<uint32_t> seqs;
    for (uint32_t i = 0; i < part.dwFrames; ++i) seqs.push_back(part.dwFirstSeq + i);
    for (const int32_t iSensor : {1, 2})
      strFile += RecordOf(part.iQueue, seqs, part.dwTick, iSensor);
    for (const uint32_t dwSeq : seqs)
      once.insert(testframes::MakeFrame(static_cast<uint32_t>(part.iQueue + 1), dwSeq));
  }
  const std::string strCapture = Path("two.orvcap");
  WriteFile(strCapture, strFile);
  const std::string strPcap = Path("two.pcap");
  const std::string strSaid = WritePcapOf(strCapture, strPcap);
  EXPECT_NE(strSaid.find("55 datagrams to port 3100, the records of sensor 1 only"),
            std::string::npos)
      << strSaid;
  const std::vector<Bytes> datagrams = ReadUdpPayloads(strPcap);
  ASSERT_EQ(datagrams.size(), once.size());
  EXPECT_EQ(std::multiset<Bytes>(datagrams.begin(), datagrams.end()), once);
}

#ifdef ORVANE_TSHARK
TEST_F(PcapOutTest, DissectorReadsTheFramesOfThePcap) {
  const std::string strPcap = Path("live.pcap");
  WritePcapOf(LiveRun(kCycles, Path("live.orvcap")), strPcap);
  const std::vector<Bytes> datagrams = ReadUdpPayloads(strPcap);
  // The test's port is not the dissector's own: "Decode As".
  const std::vector<Dissected> dissected =
      Dissect(strPcap, {"-d", "udp.port==" + std::to_string(m_wPort) + ",orvane"});
  ASSERT_EQ(dissected.size(), datagrams.size());
  for (size_t i = 0; i < datagrams.size(); ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i + 1));
    const unsigned char *p = datagrams[i].data();
    const std::string strType = std::to_string(testframes::GetLe32(p + 8));
    const std::string strSeq = std::to_string(testframes::GetLe32(p + 32));
    EXPECT_EQ(dissected[i].strType, strType);
    EXPECT_EQ(dissected[i].strSeq, strSeq);
    char szChecksum[16];
    std::snprintf(szChecksum, sizeof szChecksum, "0x%08x", testframes::GetLe32(p + 26));
    EXPECT_EQ(dissected[i].strChecksum, szChecksum);
    EXPECT_EQ(dissected[i].strChecksumOk, "1");
    EXPECT_EQ(dissected[i].strRefused, "");
    EXPECT_EQ(dissected[i].strInfo, "type " + strType + " seq " + strSeq);
  }
}

TEST_F(PcapOutTest, DissectorRefusesWhatTheModuleRefuses) {
  // Good frames around one datagram of each cause, at the end of a complete
  // record, so that the wrong length's reset of its queue loses nothing.
  struct Datagram {
    Bytes bytes;
    const char *pszRefused;  // "" for a frame the module takes
  };
  std::vector<Datagram> datagrams;
  for (uint32_t s = 0; s < 25; ++s) datagrams.push_back({testframes::MakeFrame(1, s), ""});
  Bytes badSum = testframes::MakeFrame(1, 100);
  badSum[60] ^= 0x01;
  datagrams.push_back({Bytes(), "empty"});
  datagrams.push_back({Bytes(20, 0x55), "shorter than its header"});
  datagrams.push_back({badSum, "bad checksum"});
  datagrams.push_back({testframes::MakeFrame(3, 101), "unknown type 3"});
  datagrams.push_back({testframes::MakeFrame(1, 102, 129), "wrong length 129"});
  Bytes bareHeader = testframes::MakeFrame(2, 103);
  bareHeader.resize(32);  // its empty payload sums to 0, not to the header's checksum
  datagrams.push_back({bareHeader, "bad checksum"});
  for (uint32_t s = 25; s < 50; ++s) datagrams.push_back({testframes::MakeFrame(1, s), ""});
  for (uint32_t s = 0; s < 5; ++s) datagrams.push_back({testframes::MakeFrame(2, s), ""});
  std::vector<Packet> packets;
  for (size_t i = 0; i < datagrams.size(); ++i)
    packets.push_back({i * 1000, IpPacket(datagrams[i].bytes, 3100)});
  const std::string strPcap = Path("refused.pcap");
  WritePcap(strPcap, packets);

  // What the module made of them.
  const std::vector<Record> records = ReplayIntoHost(strPcap, Path("refused.orvcap"),
                                                     2 * 3316 + 756);
  std::set<Bytes> taken;
  for (const Record &r : records) {
    for (uint32_t i = 0; i < r.Frames(); ++i) taken.insert(r.Frame(i));
  }
  ASSERT_EQ(taken.size(), 55u);
  // And why it refused the others: the link's counters by cause, as the host
  // recorded them last, before it stopped.
  const CaptureContents contents = ReadContents(Path("refused.orvcap"));
  ASSERT_FALSE(contents.statistics.empty());
  const Bytes &figures = contents.statistics.back();
  const std::vector<std::string> causes = {"empty", "shorter than its header", "bad checksum",
                                           "unknown type", "wrong length"};
  std::map<std::string, uint64_t> counted;  // by the module
  for (size_t i = 0; i < causes.size(); ++i) {
    const unsigned char *p = figures.data() + 20 + 32 + 8 * i;  // after tick, time, index
    counted[causes[i]] = testframes::GetLe32(p) | uint64_t{testframes::GetLe32(p + 4)} << 32;
  }

  // On the dissector's own port, with no "Decode As".
  const std::vector<Dissected> dissected = Dissect(strPcap, {});
  ASSERT_EQ(dissected.size(), datagrams.size());
  std::map<std::string, uint64_t> named;  // by the dissector, by the words of the cause
  for (const Dissected &d : dissected) {
    if (d.strRefused.empty()) continue;
    const std::string strCause = d.strRefused.rfind("unknown type", 0) == 0   ? "unknown type"
                                 : d.strRefused.rfind("wrong length", 0) == 0 ? "wrong length"
                                                                              : d.strRefused;
    ++named[strCause];
  }
  for (const std::string &strCause : causes) {
    EXPECT_EQ(named[strCause], counted[strCause]) << strCause;
  }
  for (size_t i = 0; i < datagrams.size(); ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i + 1));
    const bool bTaken = taken.count(datagrams[i].bytes) == 1;
    EXPECT_EQ(bTaken, *datagrams[i].pszRefused == '\0');
    EXPECT_EQ(dissected[i].strRefused, datagrams[i].pszRefused);
    if (bTaken) {
      EXPECT_EQ(dissected[i].strChecksumOk, "1");
      EXPECT_EQ(dissected[i].strInfo.rfind("type ", 0), 0u) << dissected[i].strInfo;
    } else {
      EXPECT_EQ(dissected[i].strInfo, std::string("refused: ") + datagrams[i].pszRefused);
    }
    const Bytes &b = datagrams[i].bytes;
    if (b.size() >= 32) {
      EXPECT_EQ(dissected[i].strType, std::to_string(testframes::GetLe32(b.data() + 8)));
      const bool bSumOk = testframes::ReferenceChecksum(b.data() + 32, b.size() - 32) ==
                          testframes::GetLe32(b.data() + 26);
      EXPECT_EQ(dissected[i].strChecksumOk, bSumOk ? "1" : "0");
    } else {
      EXPECT_EQ(dissected[i].strChecksumOk, "");
    }
  }
}

// A capture's snapshot length cuts packets short (tcpdump -s 64): each datagram of
// every kind, cut at every length. What was captured is read, the rest is marked
// as cut, and no verdict needs a byte that is not there; never a Lua error.
TEST_F(PcapOutTest, DissectorReadsPacketsCutAtEveryLength) {
  struct Datagram {
    Bytes bytes;
    const char *pszRefused;  // when whole
  };
  Bytes badSum = testframes::MakeFrame(1, 100);
  badSum[60] ^= 0x01;
  Bytes bareHeader = testframes::MakeFrame(2, 103);
  bareHeader.resize(32);
  const std::vector<Datagram> datagrams = {{testframes::MakeFrame(1, 17), ""},
                                           {testframes::MakeFrame(2, 4), ""},
                                           {badSum, "bad checksum"},
                                           {testframes::MakeFrame(3, 101), "unknown type 3"},
                                           {testframes::MakeFrame(1, 102, 129), "wrong length 129"},
                                           {Bytes(20, 0x55), "shorter than its header"},
                                           {bareHeader, "bad checksum"},
                                           {Bytes(), "empty"}};
  constexpr size_t kHeaders = 14 + 20 + 8;  // Ethernet, IPv4, UDP
  struct Cut {
    size_t iDatagram;
    size_t cbCaptured;  // of the whole packet
  };
  std::vector<PcapPacket> packets;
  std::vector<Cut> cuts;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const Bytes frame = EthernetFrame(IpPacket(datagrams[i].bytes, 3100));
    for (size_t cb = 0; cb <= frame.size(); ++cb) {
      packets.push_back({frame, packets.size(), cb});
      cuts.push_back({i, cb});
    }
  }
  const std::string strPcap = Path("cut.pcap");
  WritePcapFile(strPcap, DLT_EN10MB, packets);

  const std::vector<Dissected> dissected = Dissect(strPcap, {});
  ASSERT_EQ(dissected.size(), packets.size());
  for (size_t k = 0; k < cuts.size(); ++k) {
    const Bytes &b = datagrams[cuts[k].iDatagram].bytes;
    const Dissected &d = dissected[k];
    SCOPED_TRACE("datagram " + std::to_string(cuts[k].iDatagram + 1) + " cut at " +
                 std::to_string(cuts[k].cbCaptured) + " bytes: " + d.strInfo);
    EXPECT_EQ(d.strExpert.find("Lua Error"), std::string::npos) << d.strExpert;
    if (cuts[k].cbCaptured < kHeaders) {
      // UDP has no datagram to hand on; an empty one is known by its header.
      EXPECT_EQ(d.strType, "");
      EXPECT_EQ(d.strCut, "");
      continue;
    }
    const size_t cbHave = std::min(cuts[k].cbCaptured - kHeaders, b.size());
    const bool bWhole = cbHave == b.size();
    if (cbHave == 0 && !bWhole) {
      EXPECT_EQ(d.strInfo.find("refused"), std::string::npos);  // UDP keeps it
      continue;
    }
    EXPECT_EQ(d.strType, cbHave >= 12 ? std::to_string(testframes::GetLe32(b.data() + 8)) : "");
    EXPECT_EQ(d.strChecksum.empty(), cbHave < 30);
    EXPECT_EQ(d.strSeq, cbHave >= 36 ? std::to_string(testframes::GetLe32(b.data() + 32)) : "");
    EXPECT_EQ(d.strCut, bWhole ? "" : std::to_string(b.size() - cbHave));
    if (bWhole || b.size() < 32) {
      EXPECT_EQ(d.strRefused, datagrams[cuts[k].iDatagram].pszRefused);
    } else {
      EXPECT_EQ(d.strChecksumOk, "");  // the payload is not all there
      EXPECT_EQ(d.strRefused, "");
      EXPECT_EQ(d.strInfo.rfind("cut: " + std::to_string(cbHave) + " of " +
                                    std::to_string(b.size()) + " bytes captured",
                                0),
                0u);
    }
  }
}
#endif

}  // namespace
}  // namespace toolstest
