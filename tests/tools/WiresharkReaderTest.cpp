// Wireshark opens a capture of orvane-host through its file reader
// (tools/wireshark/orvcap_reader.lua, in tshark): every entry a packet, at the
// entry's time, with the fields that orvane-records and the test's own reading
// of the file find there.
#include <algorithm>
#include <regex>

#include "tests/tools/CaptureFiles.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/common/LinkFields.h"

namespace toolstest {
namespace {

#ifdef ORVANE_TSHARK

constexpr uint32_t kCycles = 6;  // of the default mix: 180 frames, 12 records per sensor

// Where an entry lies in a capture, by the file's framing.
struct EntrySpan {
  uint32_t dwType;  // a version-1 record counts as a record entry
  size_t cbOffset;
  size_t cbLength;  // with its entry header (the record header in version 1)
};

// The whole entries of a capture file, in order, to its end entry.
std::vector<EntrySpan> Entries(const std::string &strFile) {
  const auto *p = reinterpret_cast<const unsigned char *>(strFile.data());
  const uint32_t dwVersion = testframes::GetLe32(p + 8);
  std::vector<EntrySpan> entries;
  const size_t cbHeader = dwVersion == 1 ? kRecordHeader : 8;
  for (size_t at = testframes::GetLe32(p + 12); at + cbHeader <= strFile.size();) {
    const size_t cbBody = testframes::GetLe32(p + at + (dwVersion == 1 ? 12 : 4));
    if (at + cbHeader + cbBody > strFile.size()) break;
    const uint32_t dwType = dwVersion == 1 ? 1 : testframes::GetLe32(p + at);
    entries.push_back({dwType, at, cbHeader + cbBody});
    at += cbHeader + cbBody;
    if (dwType == 4) break;
  }
  return entries;
}

uint64_t GetLe64(const unsigned char *p) {
  return testframes::GetLe32(p) | uint64_t{testframes::GetLe32(p + 4)} << 32;
}

// A time as tshark's frame.time_epoch prints it.
std::string EpochText(uint64_t qwSeconds, uint32_t dwNanoseconds) {
  char szText[40];
  std::snprintf(szText, sizeof szText, "%llu.%09u", static_cast<unsigned long long>(qwSeconds),
                dwNanoseconds);
  return szText;
}

std::string Dotted(uint32_t dwAddress) {
  return std::to_string(dwAddress >> 24) + "." + std::to_string(dwAddress >> 16 & 0xFF) + "." +
         std::to_string(dwAddress >> 8 & 0xFF) + "." + std::to_string(dwAddress & 0xFF);
}

// ORVANE_LINK_STATISTICS field by field, as the reader names them.
using Counter = orvtools::LinkFieldLayout;

// The statistics' fields the reader names: the structure's size, then the link's
// fields as the tools read them (LinkFieldsTest holds those against the module's
// structure).
const std::vector<Counter> &Counters() {
  static const std::vector<Counter> counters = [] {
    std::vector<Counter> all = {{"size", 0, 4, false}};
    all.insert(all.end(), std::begin(orvtools::kLinkFieldLayout),
               std::end(orvtools::kLinkFieldLayout));
    return all;
  }();
  return counters;
}

std::string CounterText(const unsigned char *p, const Counter &c) {
  if (c.cbSize == 8) return std::to_string(GetLe64(p));
  const uint32_t dwValue = c.cbSize == 4 ? testframes::GetLe32(p) : (p[0] | p[1] << 8);
  return c.bAddress ? Dotted(dwValue) : std::to_string(dwValue);
}

// The fields each packet is asked for.
std::vector<std::string> PacketFields() {
  std::vector<std::string> fields = {
      "frame.len",           "frame.cap_len",        "frame.time_epoch",   "_ws.col.Protocol",
      "_ws.col.Info",        "_ws.expert",           "orvcap.type",        "orvcap.length",
      "orvcap.cut",          "orvcap.record.sensor", "orvcap.record.tick", "orvcap.record.frames",
      "orvcap.record.queue", "orvane.seq",           "orvane.checksum_ok", "orvcap.log.level",
      "orvcap.log.status",   "orvcap.log.code",      "orvcap.log.text",    "orvcap.stats.sensor",
      "orvcap.stats.later"};
  for (const Counter &c : Counters()) fields.push_back(std::string("orvcap.stats.") + c.pszName);
  return fields;
}

// One packet as tshark shows it: each field's text, "" when absent; several
// occurrences are joined by commas.
using Packet = std::map<std::string, std::string>;

struct Read {
  Finished run;
  std::vector<Packet> packets;
};

// The text of a JSON field of orvane-records: a number, an array without its
// brackets, or a string without its quotes (one without escapes).
std::string JsonField(const std::string &strLine, const std::string &strName) {
  std::smatch match;
  const std::regex field("\"" + strName + "\":(\\[([^\\]]*)\\]|-?[0-9]+|\"([^\"\\\\]*)\")");
  if (!std::regex_search(strLine, match, field)) return "<absent>";
  if (match[2].matched) return match[2].str();
  return match[3].matched ? match[3].str() : match[1].str();
}

std::string Le64(uint64_t qwValue) {
  return Le32(static_cast<uint32_t>(qwValue)) + Le32(static_cast<uint32_t>(qwValue >> 32));
}

std::string Entry(uint32_t dwType, const std::string &strBody) {
  return Le32(dwType) + Le32(static_cast<uint32_t>(strBody.size())) + strBody;
}

std::string LogLine(int32_t iLevel, const std::string &strText) {
  return Entry(2, Le32(5000) + Le64(1700000000) + Le32(250) + Le32(static_cast<uint32_t>(iLevel)) +
                      Le32(0) + Le32(0) + strText);
}

// A pcap file of packets of this link type, each with the bytes captured and
// the length it had.
struct PcapPacket {
  std::string strBytes;
  size_t cbLength;
};
std::string Pcap(uint32_t dwLinkType, const std::vector<PcapPacket> &packets) {
  std::string strFile = Le32(0xA1B2C3D4) + std::string("\x02\0\x04\0", 4) + Le32(0) + Le32(0) +
                        Le32(262144) + Le32(dwLinkType);
  for (size_t i = 0; i < packets.size(); ++i) {
    strFile += Le32(1700000000) + Le32(static_cast<uint32_t>(i)) +
               Le32(static_cast<uint32_t>(packets[i].strBytes.size())) +
               Le32(static_cast<uint32_t>(packets[i].cbLength)) + packets[i].strBytes;
  }
  return strFile;
}

class WiresharkReaderTest : public ToolsTest {
 protected:
  // tshark with the frame dissector and the reader named on its command line, and
  // a home of the test's own, so that no copy in the user's plugin folder loads
  // beside them. In two passes, the second reads each packet again by its offset,
  // as Wireshark does for the packet one clicks.
  Read TShark(const std::string &strFile, bool bTwoPasses = false) const {
    std::vector<std::string> args = {"-X", "lua_script:" ORVANE_DISSECTOR,
                                     "-X", "lua_script:" ORVANE_CAPTURE_READER,
                                     "-r", strFile};
    if (bTwoPasses) args.push_back("-2");
    const std::string strHome = Path("home-without-plugins");
    return TSharkWith(args, {{"HOME", strHome}, {"XDG_CONFIG_HOME", strHome + "/.config"}});
  }

  Read TSharkWith(std::vector<std::string> args,
                  const std::map<std::string, std::string> &env) const {
    const std::vector<std::string> fields = PacketFields();
    for (const std::string &strField : fields) args.insert(args.end(), {"-e", strField});
    args.insert(args.end(), {"-T", "fields", "-E", "separator=/t"});
    args.insert(args.begin(), ORVANE_TSHARK);
    std::map<std::string, std::string> all = Env();
    all.insert(env.begin(), env.end());
    Process tshark(args, all, Path("tshark-" + std::to_string(m_cSpawned++)));
    Read read{tshark.Wait(Ms(30000)), {}};
    for (const std::string &strLine : Lines(read.run.strOut)) {
      Packet packet;
      size_t at = 0;
      for (const std::string &strField : fields) {
        const size_t end = std::min(strLine.find('\t', at), strLine.size());
        packet[strField] = at <= strLine.size() ? strLine.substr(at, end - at) : "";
        at = end + 1;
      }
      read.packets.push_back(std::move(packet));
    }
    return read;
  }

  // The reader read the file without a Lua error, and tshark ended well.
  static void ExpectCleanRun(const Read &read) {
    EXPECT_EQ(read.run.iStatus, 0) << read.run.strErr;
    EXPECT_EQ(read.run.strErr.find("Lua"), std::string::npos) << read.run.strErr;
    for (const Packet &packet : read.packets)
      EXPECT_EQ(packet.at("_ws.expert").find("Lua"), std::string::npos) << packet.at("_ws.expert");
  }

  // Every entry of a capture as a packet: its type and length, its time, and
  // what orvane-records --json and the test's own reading of the file find in it.
  void ExpectReadAsTheToolsRead(const std::string &strCapture) const {
    const std::string strFile = ReadFile(strCapture);
    const std::vector<EntrySpan> entries = Entries(strFile);
    const CaptureContents contents = ParseCapture(strFile);
    const Finished json = Run(ORVANE_RECORDS_PATH, {"--json", strCapture});
    ASSERT_EQ(json.iStatus, 0) << json.strErr;
    // One JSON object per entry, in the file's order.
    const std::vector<std::string> jsonEntries = Lines(json.strOut);
    const size_t cExpected = contents.records.size() + contents.logLines.size() +
                             contents.statistics.size() + (contents.bEnded ? 1 : 0);
    ASSERT_EQ(entries.size(), cExpected);
    ASSERT_EQ(jsonEntries.size(), entries.size()) << json.strOut;

    const Read read = TShark(strCapture);
    ExpectCleanRun(read);
    ASSERT_EQ(read.packets.size(), entries.size()) << read.run.strOut;
    const size_t cbPrefix = contents.dwVersion == 1 ? 8 : 0;  // the entry header it is given
    size_t iRecord = 0, iLog = 0, iStatistics = 0;
    std::string strTime;  // of the packet before
    for (size_t i = 0; i < entries.size(); ++i) {
      const EntrySpan &e = entries[i];
      const Packet &packet = read.packets[i];
      SCOPED_TRACE("packet " + std::to_string(i + 1) + ": " + packet.at("_ws.col.Info"));
      EXPECT_EQ(packet.at("_ws.col.Protocol"), "ORVCAP");
      EXPECT_EQ(packet.at("orvcap.type"), std::to_string(e.dwType));
      EXPECT_EQ(packet.at("orvcap.length"), std::to_string(e.cbLength + cbPrefix - 8));
      EXPECT_EQ(packet.at("frame.len"), std::to_string(e.cbLength + cbPrefix));
      EXPECT_EQ(packet.at("frame.cap_len"), packet.at("frame.len"));
      EXPECT_EQ(packet.at("orvcap.cut"), "");
      EXPECT_EQ(packet.at("_ws.expert"), "");  // a well-formed capture gives no warning
      const std::string &strJson = jsonEntries[i];
      const char *const kTypes[] = {"", "record", "log", "statistics", "end"};
      ASSERT_LT(e.dwType, 5u);
      EXPECT_EQ(strJson.rfind(std::string("{\"type\":\"") + kTypes[e.dwType] + "\",", 0), 0u)
          << strJson;
      // A record's offset is its record header's, which follows the entry header.
      const size_t cbEntryHeader = e.dwType == 1 && contents.dwVersion == 2 ? 8 : 0;
      EXPECT_EQ(JsonField(strJson, "offset"), std::to_string(e.cbOffset + cbEntryHeader))
          << strJson;
      if (e.dwType == 1) {
        const Record &r = contents.records[iRecord++];
        EXPECT_EQ(packet.at("orvcap.record.sensor"), JsonField(strJson, "sensor"));
        EXPECT_EQ(packet.at("orvcap.record.tick"), JsonField(strJson, "tick"));
        EXPECT_EQ(packet.at("orvcap.record.frames"), JsonField(strJson, "frames"));
        EXPECT_EQ(packet.at("orvcap.record.queue"), JsonField(strJson, "queue"));
        // The frames, each through the frame dissector.
        EXPECT_EQ(packet.at("orvane.seq"), JsonField(strJson, "seq"));
        EXPECT_EQ(packet.at("orvane.checksum_ok"),
                  std::regex_replace(JsonField(strJson, "checksums_ok"), std::regex("true"), "1"));
        strTime = EpochText(GetLe64(r.bytes.data() + 20), testframes::GetLe32(r.bytes.data() + 28));
      } else if (e.dwType == 2) {
        const LogEntry &log = contents.logLines[iLog++];
        EXPECT_EQ(packet.at("orvcap.log.text"), log.strText);
        EXPECT_EQ(packet.at("orvcap.log.level"), std::to_string(log.iLevel));
        EXPECT_EQ(packet.at("orvcap.log.status"), std::to_string(log.iStatus));
        EXPECT_EQ(packet.at("orvcap.log.code"), std::to_string(log.iCode));
        EXPECT_EQ(JsonField(strJson, "level"), packet.at("orvcap.log.level"));
        EXPECT_EQ(JsonField(strJson, "status"), packet.at("orvcap.log.status"));
        EXPECT_EQ(JsonField(strJson, "code"), packet.at("orvcap.log.code"));
        EXPECT_EQ(JsonField(strJson, "text"), log.strText);
        strTime = EpochText(static_cast<uint64_t>(log.llSeconds), log.dwNanoseconds);
      } else if (e.dwType == 3) {
        const Bytes &body = contents.statistics[iStatistics++];
        ASSERT_GE(body.size(), 20u + 158u);
        EXPECT_EQ(packet.at("orvcap.stats.sensor"), std::to_string(testframes::GetLe32(&body[16])));
        for (const Counter &c : Counters()) {
          EXPECT_EQ(packet.at(std::string("orvcap.stats.") + c.pszName),
                    CounterText(&body[20 + c.cbAt], c))
              << c.pszName;
          EXPECT_EQ(JsonField(strJson, c.pszName), CounterText(&body[20 + c.cbAt], c)) << c.pszName;
        }
        strTime = EpochText(GetLe64(&body[4]), testframes::GetLe32(&body[12]));
      }
      // The end holds no time: it takes the one before it.
      EXPECT_EQ(packet.at("frame.time_epoch"), strTime);
    }
    const Read again = TShark(strCapture, true);
    ExpectCleanRun(again);
    EXPECT_TRUE(again.packets == read.packets) << "read by offset, the packets differ";
  }

  // The live capture of a host with two sensors while the vehicle sends its
  // default mix.
  std::string TwoSensorCapture() const {
    const std::string strCapture = Path("live.orvcap");
    auto pHost = StartHost({"--out", strCapture, "--sensor", "1", "--sensor", "2"});
    const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count",
                                                       std::to_string(kCycles * 30)});
    EXPECT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
    const Finished host = StopHostAfter(*pHost, strCapture, 2 * kCycles * (3316 + 756));
    EXPECT_EQ(host.iStatus, 0) << host.strErr;
    return strCapture;
  }
};

TEST_F(WiresharkReaderTest, EveryEntryOfAHostsCaptureIsAPacketWithItsFields) {
  const std::string strCapture = TwoSensorCapture();
  const CaptureContents contents = ReadContents(strCapture);
  ASSERT_EQ(contents.records.size(), 4 * kCycles);
  ASSERT_FALSE(contents.logLines.empty());
  ASSERT_FALSE(contents.statistics.empty());
  ASSERT_TRUE(contents.bEnded);
  ExpectReadAsTheToolsRead(strCapture);
}

TEST_F(WiresharkReaderTest, AVersionOneCaptureReadsToo) {
  const CaptureContents contents = ReadContents(TwoSensorCapture());
  const std::string strOld = Path("old.orvcap");
  WriteFile(strOld, AsVersion1(contents));
  ExpectReadAsTheToolsRead(strOld);
}

// As Wireshark finds it when it is installed: both files in the personal plugin
// folder, nothing on the command line.
TEST_F(WiresharkReaderTest, ReadsFromThePersonalPluginFolder) {
  const std::string strCapture = LiveRun(1, Path("live.orvcap"));
  const std::string strHome = Path("home");
  const std::string strPlugins = strHome + "/.local/lib/wireshark/plugins";
  std::filesystem::create_directories(strPlugins);
  for (const char *pszScript : {ORVANE_DISSECTOR, ORVANE_CAPTURE_READER}) {
    std::filesystem::copy_file(
        pszScript, strPlugins + "/" + std::filesystem::path(pszScript).filename().string());
  }
  const Read read = TSharkWith({"-r", strCapture},
                               {{"HOME", strHome}, {"XDG_CONFIG_HOME", strHome + "/.config"}});
  ExpectCleanRun(read);
  ASSERT_EQ(read.packets.size(), Entries(ReadFile(strCapture)).size());
  EXPECT_EQ(read.packets[1].at("orvcap.record.frames"), "25");
  EXPECT_EQ(read.packets[1].at("orvane.seq"),
            "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,"
            "20,21,22,23,24");
}

// A capture cut inside an entry (a host killed mid-write, a copy cut short) reads
// to the entry cut: that one is the last packet, with the bytes the file has
// and the length its header gives.
TEST_F(WiresharkReaderTest, AFileEndingInsideAnEntryEndsWithThatEntryCut) {
  const std::string strCapture = LiveRun(2, Path("live.orvcap"));
  const std::string strFile = ReadFile(strCapture);
  const std::vector<EntrySpan> entries = Entries(strFile);
  auto first = [&](uint32_t dwType) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].dwType == dwType) return i;
    }
    ADD_FAILURE() << "no entry of type " << dwType;
    return size_t{0};
  };
  struct Cut {
    const char *pszWhere;
    size_t iEntry;
    size_t cbInto;        // bytes of the entry the file keeps
    const char *pszInfo;  // how the cut packet's Info starts
  };
  const size_t iRecord = first(1), iLog = first(2), iStatistics = first(3);
  const std::vector<Cut> cuts = {
      {"in the first entry header", 0, 3, "entry header [cut: 3 of 8 bytes]"},
      {"in a record's entry header", iRecord, 5, "entry header [cut: 5 of 8 bytes]"},
      {"in the record header", iRecord, 8 + 7, "record [cut: 15 of 3324 bytes]"},
      {"in the record frame", iRecord, 8 + 16 + 40, "record: sensor 1, tick "},
      {"in the frames", iRecord, 8 + 16 + 96 + 128 * 3 + 50,
       "record: sensor 1, queue 0, 25 frames, tick "},
      {"in the trailer", iRecord, 3324 - 2, "record: sensor 1, queue 0, 25 frames, tick "},
      {"in a log line's text", iLog, 8 + 28 + 5, "log L1: [Orva [cut: 41 of 79 bytes]"},
      {"in a log line's fixed part", iLog, 8 + 10, "log line [cut: "},
      {"in the statistics", iStatistics, 8 + 20 + 50, "statistics of sensor 1: "},
      {"in the last entry header", entries.size() - 1, 4, "entry header [cut: 4 of 8 bytes]"},
  };
  for (const Cut &cut : cuts) {
    SCOPED_TRACE(cut.pszWhere);
    const EntrySpan &e = entries[cut.iEntry];
    const std::string strCut = Path("cut.orvcap");
    WriteFile(strCut, strFile.substr(0, e.cbOffset + cut.cbInto));
    const Read read = TShark(strCut);
    ExpectCleanRun(read);
    ASSERT_EQ(read.packets.size(), cut.iEntry + 1) << read.run.strOut;
    for (size_t i = 0; i < cut.iEntry; ++i)
      EXPECT_EQ(read.packets[i].at("orvcap.cut"), "") << "packet " << i + 1;
    const Packet &last = read.packets.back();
    const size_t cbLength = cut.cbInto < 8 ? 8 : e.cbLength;
    EXPECT_EQ(last.at("frame.cap_len"), std::to_string(cut.cbInto));
    EXPECT_EQ(last.at("frame.len"), std::to_string(cbLength));
    EXPECT_EQ(last.at("orvcap.cut"), std::to_string(cbLength - cut.cbInto));
    EXPECT_EQ(last.at("_ws.col.Info").rfind(cut.pszInfo, 0), 0u) << last.at("_ws.col.Info");
    EXPECT_NE(last.at("_ws.expert").find("Entry cut short"), std::string::npos);
  }
}

TEST_F(WiresharkReaderTest, AVersionOneFileEndingInsideARecordEndsWithItCut) {
  const std::string strFile = AsVersion1(ReadContents(LiveRun(1, Path("live.orvcap"))));
  struct Cut {
    size_t cbInto;                // of the first record, its header included
    size_t cbCaptured, cbLength;  // of the packet, with the entry header it is given
    const char *pszSeq;
  };
  for (const Cut &cut : {Cut{5, 13, 24, ""},
                         Cut{16 + 96 + 128 * 2 + 1, 8 + 16 + 96 + 128 * 2 + 1, 8 + 3316, "0,1"}}) {
    SCOPED_TRACE("cut " + std::to_string(cut.cbInto) + " bytes into the record");
    const std::string strCut = Path("cut.orvcap");
    WriteFile(strCut, strFile.substr(0, 16 + cut.cbInto));
    const Read read = TShark(strCut);
    ExpectCleanRun(read);
    ASSERT_EQ(read.packets.size(), 1u) << read.run.strOut;
    EXPECT_EQ(read.packets[0].at("frame.cap_len"), std::to_string(cut.cbCaptured));
    EXPECT_EQ(read.packets[0].at("frame.len"), std::to_string(cut.cbLength));
    EXPECT_EQ(read.packets[0].at("orvane.seq"), cut.pszSeq);
  }
}

// Files that are no capture, or one of a version this reader does not know, are
// left to Wireshark's other readers, which refuse them; a pcap file reads as one.
TEST_F(WiresharkReaderTest, AFileThatIsNotACaptureIsRefused) {
  const std::string strV2Header =
      std::string("ORVCAP01", 8) + Le32(2) + Le32(24) + Le32(0x7F000001) + Le32(3100);
  struct NotOurs {
    const char *pszName;
    std::string strBytes;
  };
  const std::vector<NotOurs> files = {
      {"text", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\.DEFAULT]\r\n"},
      {"another magic", std::string("ORVCAP02", 8) + Le32(2) + Le32(24) + std::string(64, '\0')},
      {"version 3", std::string("ORVCAP01", 8) + Le32(3) + Le32(24) + std::string(64, '\0')},
      {"version 0", std::string("ORVCAP01", 8) + Le32(0) + Le32(16) + std::string(64, '\0')},
      {"header size 8", std::string("ORVCAP01", 8) + Le32(1) + Le32(8) + std::string(64, '\0')},
      {"version 2 with 16 header bytes",
       std::string("ORVCAP01", 8) + Le32(2) + Le32(16) + std::string(64, '\0')},
      {"header beyond the file",
       std::string("ORVCAP01", 8) + Le32(2) + Le32(4096) + std::string(64, '\0')},
      {"header cut", strV2Header.substr(0, 20)},
      {"magic alone", "ORVCAP01"},
  };
  for (const NotOurs &file : files) {
    SCOPED_TRACE(file.pszName);
    const std::string strPath = Path("not.orvcap");
    WriteFile(strPath, file.strBytes);
    const Read read = TShark(strPath);
    EXPECT_NE(read.run.iStatus, 0);
    EXPECT_NE(read.run.strErr.find("isn't a capture file in a format TShark understands"),
              std::string::npos)
        << read.run.strErr;
    EXPECT_EQ(read.run.strErr.find("Lua"), std::string::npos) << read.run.strErr;
    EXPECT_TRUE(read.packets.empty());
  }
  // A capture of its header alone holds no packet, and is no error.
  WriteFile(Path("empty.orvcap"), strV2Header);
  const Read empty = TShark(Path("empty.orvcap"));
  ExpectCleanRun(empty);
  EXPECT_TRUE(empty.packets.empty());

  // A pcap file of one UDP datagram, raw IPv4: still pcap's.
  const std::string strIp =
      std::string("\x45\0\0\x24\0\0\x40\0\x40\x11\0\0\x7f\0\0\x01\x7f\0\0\x01", 20) +
      std::string("\x0c\x1c\x0c\x1c\0\x10\0\0", 8) + "ORVCAP01";
  WriteFile(Path("one.pcap"), Pcap(101, {{strIp, strIp.size()}}));
  const Read pcap = TShark(Path("one.pcap"));
  ExpectCleanRun(pcap);
  ASSERT_EQ(pcap.packets.size(), 1u);
  EXPECT_EQ(pcap.packets[0].at("orvcap.type"), "");
  EXPECT_EQ(pcap.packets[0].at("frame.len"), "36");
}

// Entries the host never writes, each shown for what it is, and the reading
// going on past them (their lengths keep the file's framing); nothing after the
// end entry.
TEST_F(WiresharkReaderTest, DamagedAndUnknownEntriesAreShownForWhatTheyAre) {
  std::string strMismatch = RecordOf(1, {0, 1, 2, 3, 4}, 7000);
  strMismatch.replace(12, 4, Le32(3300));  // the record header's length
  std::string strVersion5 = RecordOf(0, {0, 1, 2}, 7100);
  strVersion5[16] = 5;
  // Record times no date shows: the packet takes the time of the one before.
  std::string strMinTime = RecordOf(0, {3}, 7200);
  strMinTime.replace(16 + 20, 8, Le64(uint64_t{1} << 63));
  std::string strLateTime = RecordOf(0, {4}, 7300);
  strLateTime.replace(16 + 20, 8, Le64(uint64_t{1} << 62));
  std::string strNanoseconds = RecordOf(0, {5}, 7400);
  strNanoseconds.replace(16 + 28, 4, Le32(1000000005));
  std::string strLater = std::string(170, '\0');
  strLater.replace(0, 4, Le32(170));
  strLater.replace(8, 8, Le64(42));
  strLater[169] = '\x7f';
  struct Row {
    std::string strEntry;
    const char *pszInfo;
    const char *pszExpert;  // "" for none
  };
  const std::vector<Row> rows = {
      {Entry(9, "abcde"), "entry of type 9 (unknown to this reader), 5 bytes",
       "Entry type unknown to this reader"},
      {Entry(2, std::string(10, 'x')), "log line (too short)",
       "log line entry of 10 bytes is shorter than its 28 fixed bytes"},
      {Entry(3, std::string(12, '\0')), "statistics (too short)",
       "statistics entry of 12 bytes is shorter than its 20 fixed bytes"},
      {Entry(1, std::string(8, '\0')), "record (too short)",
       "record entry of 8 bytes is shorter than a record header"},
      {Entry(1, strMismatch), "record: sensor 1, queue 1, 5 frames, tick 7000",
       "record length 3300 differs from the 740 bytes its entry holds"},
      {Entry(1, strVersion5), "record: sensor 1, queue 0, 3 frames, tick 7100",
       "record frame version is 5, expected 4"},
      {Entry(1, strMinTime), "record: sensor 1, queue 0, 1 frames, tick 7200",
       "time -9223372036854775808 s 0 ns is not within the years 1970 to 9999"},
      {Entry(1, strLateTime), "record: sensor 1, queue 0, 1 frames, tick 7300",
       "time 4611686018427387904 s 0 ns is not within the years 1970 to 9999"},
      {Entry(1, strNanoseconds), "record: sensor 1, queue 0, 1 frames, tick 7400",
       "time 1700000007 s 1000000005 ns is not within the years 1970 to 9999"},
      {LogLine(2, ""), "log L2", ""},
      {LogLine(1, "1, Sensor not responding."), "log L1: 1, Sensor not responding.", ""},
      {Entry(3, Le32(9000) + Le64(1700000001) + Le32(0) + Le32(1) + strLater),
       "statistics of sensor 1: 42 datagrams, 0 refused, 0 foreign", ""},
      {Entry(3, Le32(9000) + Le64(1700000001) + Le32(0) + Le32(1) + Le32(12) + Le32(0) + Le32(0)),
       "statistics of sensor 1", ""},
      {Entry(4, ""), "end: the host closed the capture", ""},
  };
  std::string strFile =
      std::string("ORVCAP01", 8) + Le32(2) + Le32(24) + Le32(0x7F000001) + Le32(3100);
  for (const Row &row : rows) strFile += row.strEntry;
  strFile += LogLine(1, "after the end");
  WriteFile(Path("damaged.orvcap"), strFile);

  const Read read = TShark(Path("damaged.orvcap"));
  ExpectCleanRun(read);
  ASSERT_EQ(read.packets.size(), rows.size()) << read.run.strOut;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Packet &packet = read.packets[i];
    SCOPED_TRACE("packet " + std::to_string(i + 1) + ": " + packet.at("_ws.col.Info"));
    EXPECT_EQ(packet.at("_ws.col.Info"), rows[i].pszInfo);
    if (*rows[i].pszExpert == '\0') {
      EXPECT_EQ(packet.at("_ws.expert"), "");
    } else {
      EXPECT_NE(packet.at("_ws.expert").find(rows[i].pszExpert), std::string::npos)
          << packet.at("_ws.expert");
    }
  }
  // The frames of a damaged record still go to the frame dissector.
  EXPECT_EQ(read.packets[4].at("orvane.seq"), "0,1,2,3,4");
  EXPECT_EQ(read.packets[5].at("orvane.seq"), "0,1,2");
  EXPECT_EQ(read.packets[5].at("frame.time_epoch"), "1700000007.000000000");
  for (size_t i = 6; i < 9; ++i) {
    EXPECT_EQ(read.packets[i].at("frame.time_epoch"), "1700000007.000000000") << "packet " << i + 1;
  }
  // Past the known fields, the bytes a later module may fill.
  EXPECT_EQ(read.packets[11].at("orvcap.stats.later"), "00000000007f");
  EXPECT_EQ(read.packets[11].at("orvcap.stats.port"), "0");
  EXPECT_EQ(read.packets[12].at("orvcap.stats.size"), "12");
  EXPECT_EQ(read.packets[12].at("orvcap.stats.datagrams"), "");
}

// The dissector given every entry of a capture cut at every length, as a pcap
// of its encapsulation holds them: it reads what is there and marks the rest,
// never a Lua error.
TEST_F(WiresharkReaderTest, DissectorReadsEntriesCutAtEveryLength) {
  const std::string strFile = ReadFile(LiveRun(1, Path("live.orvcap")));
  struct Source {
    std::string strEntry;
    uint32_t dwType;
  };
  std::vector<Source> sources;
  for (const EntrySpan &e : Entries(strFile)) {
    // One of each type, and of records the short one.
    const bool bSeen = std::any_of(sources.begin(), sources.end(),
                                   [&](const Source &s) { return s.dwType == e.dwType; });
    if (bSeen || (e.dwType == 1 && e.cbLength != 8 + 16 + 740)) continue;
    sources.push_back({strFile.substr(e.cbOffset, e.cbLength), e.dwType});
  }
  ASSERT_EQ(sources.size(), 4u);
  std::vector<PcapPacket> packets;
  struct Cut {
    const Source *pSource;
    size_t cbCaptured;
  };
  std::vector<Cut> cuts;
  for (const Source &source : sources) {
    for (size_t cb = 1; cb <= source.strEntry.size(); ++cb) {
      packets.push_back({source.strEntry.substr(0, cb), source.strEntry.size()});
      cuts.push_back({&source, cb});
    }
  }
  WriteFile(Path("cut.pcap"), Pcap(162, packets));  // LINKTYPE_USER15

  const Read read = TShark(Path("cut.pcap"));
  ExpectCleanRun(read);
  ASSERT_EQ(read.packets.size(), packets.size());
  for (size_t k = 0; k < cuts.size(); ++k) {
    const Packet &packet = read.packets[k];
    const size_t cb = cuts[k].cbCaptured;
    const std::string &strEntry = cuts[k].pSource->strEntry;
    const size_t cbLength = strEntry.size();
    SCOPED_TRACE("type " + std::to_string(cuts[k].pSource->dwType) + " cut at " +
                 std::to_string(cb) + ": " + packet.at("_ws.col.Info"));
    EXPECT_EQ(packet.at("orvcap.cut"), cb < cbLength ? std::to_string(cbLength - cb) : "");
    EXPECT_EQ(packet.at("orvcap.type").empty(), cb < 8);
    switch (cuts[k].pSource->dwType) {
      case 1: {
        EXPECT_EQ(packet.at("orvcap.record.sensor"), cb >= 24 ? "1" : "");
        EXPECT_EQ(packet.at("orvcap.record.frames"), cb >= 120 ? "5" : "");
        const size_t cFrames = cb >= 120 ? std::min<size_t>(5, (cb - 120) / 128) : 0;
        std::string strSeq;
        for (size_t i = 0; i < cFrames; ++i) strSeq += (i ? "," : "") + std::to_string(i);
        EXPECT_EQ(packet.at("orvane.seq"), strSeq);
        break;
      }
      case 2:
        EXPECT_EQ(packet.at("orvcap.log.level"), cb >= 28 ? "1" : "");
        EXPECT_EQ(packet.at("orvcap.log.text"), cb > 36 ? strEntry.substr(36, cb - 36) : "");
        break;
      case 3:
        // The structure's own cbSize, the host's at the time of the capture.
        EXPECT_EQ(packet.at("orvcap.stats.size"),
                  cb >= 32 ? std::to_string(testframes::GetLe32(
                                 reinterpret_cast<const unsigned char *>(strEntry.data()) + 28))
                           : "");
        EXPECT_EQ(packet.at("orvcap.stats.datagrams").empty(), cb < 44);
        EXPECT_EQ(packet.at("orvcap.stats.port").empty(), cb < 186);
        break;
      default:
        EXPECT_EQ(packet.at("_ws.col.Info"),
                  cb < 8 ? "entry header [cut: " + std::to_string(cb) + " of 8 bytes]"
                         : "end: the host closed the capture");
    }
  }
}

#endif

}  // namespace
}  // namespace toolstest
