// The tools fed files from elsewhere that are damaged or made to hurt: captures
// whose fields claim gigabytes or impossible times, packets shorter than their
// headers or with lengths that disagree, settings holding terminal escapes.
#include <fcntl.h>

#include <cinttypes>
#include <climits>

#include "tests/tools/CaptureFiles.h"
#ifdef ORVANE_HAVE_PCAP
#include "tests/tools/PcapFiles.h"
#endif
#include "tests/tools/ToolsFixture.h"
#include "tools/common/CaptureReader.h"
#include "tools/common/RecordLayout.h"

namespace toolstest {
namespace {

bool Contains(const std::string &strText, const std::string &strPart) {
  return strText.find(strPart) != std::string::npos;
}

std::string Replace(std::string strText, const std::string &strFrom, const std::string &strTo) {
  for (size_t i = 0; (i = strText.find(strFrom, i)) != std::string::npos; i += strTo.size()) {
    strText.replace(i, strFrom.size(), strTo);
  }
  return strText;
}

// Far above what reading any capture needs, far below what the damaged fields
// used to make the reader allocate (2 to 4 GiB).
constexpr long kMemoryBoundKb = 200 * 1024;

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

std::string HeaderOfSize(uint32_t dwSize) { return std::string("ORVCAP01\x01\0\0\0", 12) + Le32(dwSize); }

// A record of RecordOf with the time's seconds set.
std::string TimedRecord(int64_t llSeconds, uint32_t dwTick = 10) {
  std::string strRecord = RecordOf(0, {0, 1, 2}, dwTick);
  const auto qwSeconds = static_cast<uint64_t>(llSeconds);
  strRecord.replace(kRecordHeader + 20, 4, Le32(static_cast<uint32_t>(qwSeconds)));
  strRecord.replace(kRecordHeader + 24, 4, Le32(static_cast<uint32_t>(qwSeconds >> 32)));
  return strRecord;
}

// A record whose header, size and frame count claim dwLength bytes, with
// cbPresent of them in the file.
std::string ClaimingRecord(uint32_t dwLength, size_t cbPresent) {
  std::string strRecord = RecordOf(0, {0}, 10);
  strRecord.replace(12, 4, Le32(dwLength));
  strRecord.replace(kRecordHeader + 8, 4, Le32(dwLength));
  strRecord.replace(kRecordHeader + 68, 4, Le32((dwLength - 100) / 128));
  strRecord.resize(kRecordHeader + cbPresent, '\0');
  return strRecord;
}

// The time fields sit at byte 20 of the first record, behind the two headers.
const std::string kTimeFault = "record 1, byte 52: time ";

struct CaptureCase {
  const char *pszName;
  std::string strFile;
  std::vector<std::string> args;  // "{file}" is the capture; "-" reads it from standard input
  int iStatus;
  std::vector<std::string> errs;  // each on standard error
  std::vector<std::string> outs;  // each on standard output
};

void PrintTo(const CaptureCase &c, std::ostream *pOut) { *pOut << c.pszName; }

const CaptureCase kCaptureCases[] = {
    {"HeaderSizeOf4GiB",
     HeaderOfSize(0xFFFFFFFF),
     {"{file}"},
     1,
     {"byte 12: capture header size 4294967295 is not within 16 and 65536 for format version 1"},
     {}},
    {"HeaderSizeOf2GiBOnStandardInput",
     HeaderOfSize(0x80000000),
     {"--check", "-"},
     1,
     {"byte 12: capture header size 2147483648 is not within 16 and 65536"},
     {}},
    {"HeaderSizeBeyondTheFile",
     HeaderOfSize(60000),
     {"--json", "{file}"},
     1,
     {"byte 12: capture header size 60000 exceeds the file's 16 bytes"},
     {}},
    // Of a pipe the size is not known: the header is read and dropped in pieces.
    {"HeaderSizeBeyondTheInputOnStandardInput",
     HeaderOfSize(60000) + std::string(5000, '\0'),
     {"-"},
     1,
     {"-: byte 5016: file ends inside the capture header"},
     {}},
    {"HeaderLongerThanThisReaderKnows",
     HeaderOfSize(24) + std::string(8, '\x55') + RecordOf(0, {0, 1}, 10),
     {"-"},
     0,
     {},
     {"1 records, 356 bytes of records", "sequence of sensor 1, type 1: 0 to 1, no gaps"}},
    {"RecordClaiming16MiBOnStandardInput",
     CaptureHeader() + ClaimingRecord(16u << 20, 300),
     {"-"},
     1,
     {"record 1, byte 16: truncated: 300 of its 16777216 bytes present"},
     {}},
    {"RecordLongerThanTheFormatAllows",
     CaptureHeader() + ClaimingRecord(100 + 40 * 128, 100 + 40 * 128),
     {"--json", "{file}"},
     1,
     {"record 1, byte 100: 40 frames exceed the 25 of a queue-0 record"},
     {"\"size\":5220,"}},
    {"TimeAtInt64MinInTheSummary",
     CaptureHeader() + TimedRecord(INT64_MIN),
     {"{file}"},
     1,
     {kTimeFault + "-9223372036854775808 s since 1970 is outside the years 1970 to 9999"},
     {"malformed records: 1, the first at " + kTimeFault + "-9223372036854775808 s"}},
    {"TimeAtInt64MinAsJson",
     CaptureHeader() + TimedRecord(INT64_MIN),
     {"--json", "{file}"},
     1,
     {},
     {"\"time\":\"-9223372036854775808.000000000 s (out of range)\""}},
    {"TimeAtInt64MaxChecked",
     CaptureHeader() + TimedRecord(INT64_MAX),
     {"--check", "{file}"},
     1,
     {kTimeFault + "9223372036854775807 s since 1970 is outside the years 1970 to 9999"},
     {}},
    {"TimeAt2To62AsJson",
     CaptureHeader() + TimedRecord(int64_t{1} << 62),
     {"--json", "{file}"},
     1,
     {},
     {"\"time\":\"4611686018427387904.000000000 s (out of range)\""}},
    {"TimeJustBeforeTheYear1AsJson",
     CaptureHeader() + TimedRecord(-62135596801),
     {"--json", "{file}"},
     1,
     {},
     {"\"time\":\"-62135596801.000000000 s (out of range)\""}},
    {"TimeInTheYear1AsJson",
     CaptureHeader() + TimedRecord(-62135596800),
     {"--json", "{file}"},
     1,
     {kTimeFault + "-62135596800 s since 1970 is outside the years 1970 to 9999"},
     {"\"time\":\"0001-01-01T00:00:00.000000000Z\""}},
    {"TimeOnALeapDay",
     CaptureHeader() + TimedRecord(951782400 + 86399),  // 2000-02-29T23:59:59
     {"--json", "{file}"},
     0,
     {},
     {"\"time\":\"2000-02-29T23:59:59.000000000Z\""}},
    {"TimesFrom1970ToTheEndOf9999",
     CaptureHeader() + TimedRecord(0, 10) + TimedRecord(253402300799, 20),
     {"{file}"},
     0,
     {},
     {"time: 1970-01-01T00:00:00.000Z to 9999-12-31T23:59:59.000Z (253402300799.000 s)"}},
};

class CaptureCaseTest : public ToolsTest, public ::testing::WithParamInterface<CaptureCase> {};

// The verdict and the message of each damaged capture, in bounded memory.
TEST_P(CaptureCaseTest, ReadsInBoundedMemoryAndSaysWhatIsWrong) {
  const CaptureCase &c = GetParam();
  const std::string strPath = Path("hostile.orvcap");
  WriteFile(strPath, c.strFile);
  std::string strCommand = std::string("exec '") + ORVANE_RECORDS_PATH + "'";
  for (const std::string &strArg : c.args) strCommand += " '" + Replace(strArg, "{file}", strPath) + "'";
  if (std::find(c.args.begin(), c.args.end(), "-") != c.args.end()) {
    // Through a pipe, so that the size of the input cannot be known.
    strCommand = "cat '" + strPath + "' | " + strCommand.substr(5);
  }
  const Finished finished = Run("/bin/sh", {"-c", strCommand});
  EXPECT_EQ(finished.iStatus, c.iStatus) << finished.strErr << finished.strOut;
  for (const std::string &strErr : c.errs) {
    EXPECT_TRUE(Contains(finished.strErr, Replace(strErr, "{file}", strPath)))
        << strErr << "\nstandard error: " << finished.strErr;
  }
  for (const std::string &strOut : c.outs) {
    EXPECT_TRUE(Contains(finished.strOut, strOut)) << strOut << "\nstandard output: " << finished.strOut;
  }
  EXPECT_LT(finished.lMaxRssKb, kMemoryBoundKb);
}

INSTANTIATE_TEST_SUITE_P(Tools, CaptureCaseTest, ::testing::ValuesIn(kCaptureCases),
                         [](const ::testing::TestParamInfo<CaptureCase> &param) {
                           return param.param.pszName;
                         });

// A record that claims the largest length the reader takes, with every byte of
// it present, costs no more than the largest record the format allows: the rest
// is read and dropped, and the next record is found behind it.
TEST_F(ToolsTest, ReaderKeepsNoMoreThanTheLargestRecord) {
  const std::string strPath = Path("claims.orvcap");
  WriteFile(strPath, CaptureHeader() + ClaimingRecord(16u << 20, 16u << 20) + RecordOf(0, {7}, 20));
  orvtools::CaptureReader reader;
  orvtools::Fault fault;
  ASSERT_TRUE(reader.Open(strPath, &fault)) << fault.strWhat;
  orvtools::CaptureRecord record;
  ASSERT_EQ(reader.Next(&record, &fault), orvtools::CaptureReader::Result::kRecord) << fault.strWhat;
  EXPECT_EQ(record.dwLength, 16u << 20);
  EXPECT_EQ(record.bytes.size(), orvtools::kLargestRecordSize);
  EXPECT_LE(record.bytes.capacity(), orvtools::kLargestRecordSize);
  ASSERT_TRUE(orvtools::CheckRecord(record).has_value());
  ASSERT_EQ(reader.Next(&record, &fault), orvtools::CaptureReader::Result::kRecord) << fault.strWhat;
  EXPECT_EQ(record.dwTick, 20u);
  EXPECT_FALSE(orvtools::CheckRecord(record).has_value());
}

// Terminal escapes in a setting reach the user's terminal as '?', however often
// the host repeats the setting.
TEST_F(ToolsTest, HostPrintsNoControlCharacterFromTheSettings) {
  WriteSettings(AddressLine("\x1b[2J\x1b[31m\x07") + PortLine(m_wPort));
  const Finished host = Run(ORVANE_HOST_PATH, {"--duration", "0.2"});
  EXPECT_EQ(host.iStatus, 1) << host.strErr;
  EXPECT_TRUE(Contains(host.strErr, "Address \"?[2J?[31m?\"")) << host.strErr;
  for (const std::string *pText : {&host.strErr, &host.strOut}) {
    for (const char ch : *pText) {
      EXPECT_TRUE(ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F))
          << "control byte " << static_cast<int>(ch) << " in: " << *pText;
    }
  }
}

// A log line in a capture from elsewhere reaches the terminal and the sheet
// without its control characters.
TEST_F(ToolsTest, TimelinePrintsNoControlCharacterFromTheCapture) {
  const std::string strText = "1, \x1b[2J\x1b[31mcleared\x07";
  std::string strBody = Le32(15) + Le32(1700000000) + Le32(0) + Le32(0) + Le32(2) + Le32(0) +
                        Le32(2) + strText;
  const std::string strFile = std::string("ORVCAP01\x02\0\0\0\x18\0\0\0\x01\0\0\x7f\x1c\x0c\0\0", 24) +
                              Le32(2) + Le32(static_cast<uint32_t>(strBody.size())) + strBody +
                              Le32(4) + Le32(0);
  const std::string strPath = Path("log.orvcap");
  WriteFile(strPath, strFile);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--timeline", strPath}, {"--timeline", "--csv", strPath}}) {
    const Finished finished = Run(ORVANE_RECORDS_PATH, args);
    EXPECT_EQ(finished.iStatus, 0) << finished.strErr;
    EXPECT_TRUE(Contains(finished.strOut, "1, ?[2J?[31mcleared?")) << finished.strOut;
    for (const char ch : finished.strOut) {
      EXPECT_TRUE(ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F))
          << "control byte " << static_cast<int>(ch) << " in: " << finished.strOut;
    }
  }
}

// -d bounds the run's time whatever the rate asked for: far more frames than the
// machine can send in that time end when the time is up.
TEST_F(ToolsTest, DurationBoundsARunThatCannotKeepItsRate) {
  const auto start = std::chrono::steady_clock::now();
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "10000000", "--duration", "0.2"});
  const double dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  // Two million frames would take the machine many seconds.
  EXPECT_LT(dSeconds, 2.0) << vehicle.strOut;
}

#ifdef ORVANE_HAVE_PCAP

// A UDP socket on the fixture's port that keeps what arrives.
class Catcher {
 public:
  explicit Catcher(unsigned short wPort) : m_iFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in addr = testsupport::SocketAddress(testsupport::kLoopback, wPort);
    m_bBound = bind(m_iFd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    const int iBuffer = 4 << 20;
    setsockopt(m_iFd, SOL_SOCKET, SO_RCVBUF, &iBuffer, sizeof iBuffer);
  }
  ~Catcher() { close(m_iFd); }
  Catcher(const Catcher &) = delete;
  Catcher &operator=(const Catcher &) = delete;

  bool Bound() const { return m_bBound; }
  // Every datagram that has arrived, in order.
  std::vector<Bytes> Drain() const {
    std::vector<Bytes> datagrams;
    unsigned char buffer[65536];
    ssize_t cb = 0;
    while ((cb = recv(m_iFd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
      datagrams.emplace_back(buffer, buffer + cb);
    return datagrams;
  }

 private:
  int m_iFd;
  bool m_bBound = false;
};

Bytes Payload(uint32_t dwSeq, size_t cb = kFrameLength) {
  Bytes payload = testframes::MakeFrame(1, dwSeq);
  payload.resize(cb, static_cast<unsigned char>(dwSeq));
  return payload;
}

Bytes Cut(Bytes bytes, size_t cb) {
  bytes.resize(cb);
  return bytes;
}

template <typename Fn>
Bytes Patched(Bytes bytes, Fn fn) {
  fn(bytes);
  return bytes;
}

Bytes Join(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint16_t kPort = 3100;

// Linux cooked capture: packet type, address type and length, 8 address bytes,
// the protocol.
Bytes Sll(const Bytes &ip, uint16_t wProtocol = 0x0800) {
  Bytes header(16, 0);
  Put16Be(header, 2, 1);
  Put16Be(header, 4, 6);
  Put16Be(header, 14, wProtocol);
  return Join(header, ip);
}

// BSD loopback: the address family in the writer's byte order.
Bytes Null(const Bytes &ip, uint32_t dwFamily = 2, bool bBigEndian = false) {
  Bytes header(4, 0);
  for (int i = 0; i < 4; ++i)
    header[bBigEndian ? 3 - i : i] = static_cast<unsigned char>(dwFamily >> (8 * i));
  return Join(header, ip);
}

// An IPv6 packet whose chain of extension headers (each next-header byte and its
// bytes) ends in a UDP datagram to the port.
Bytes Ipv6Packet(const Bytes &payload, uint16_t wDstPort,
                 const std::vector<std::pair<unsigned char, Bytes>> &extensions = {}) {
  Bytes udp(8, 0);
  Put16Be(udp, 0, 40000);
  Put16Be(udp, 2, wDstPort);
  Put16Be(udp, 4, static_cast<uint32_t>(8 + payload.size()));
  udp = Join(udp, payload);
  Bytes chain;
  unsigned char byFirst = 17;
  for (size_t i = extensions.size(); i-- > 0;) {
    Bytes extension = extensions[i].second;
    extension[0] = byFirst;  // its next header
    byFirst = extensions[i].first;
    chain = Join(extension, chain);
  }
  Bytes packet(40, 0);
  packet[0] = 0x60;
  Put16Be(packet, 4, static_cast<uint32_t>(chain.size() + udp.size()));
  packet[6] = byFirst;
  packet[7] = 64;
  packet[23] = 1;  // ::1 to ::2
  packet[39] = 2;
  return Join(Join(packet, chain), udp);
}

const Bytes kHopByHop = {0, 0, 1, 4, 0, 0, 0, 0};  // a PadN option fills it to 8 bytes
const Bytes kLaterFragment = {0, 0, 0, 8, 0, 0, 0, 7};  // offset 8, the last piece
const Bytes kFirstFragment = {0, 0, 0, 1, 0, 0, 0, 7};  // offset 0, more to come

enum class Skip { kNone, kNotIp, kNotUdp, kFragment, kMalformed };

struct PacketCase {
  const char *pszName;
  int iLinkType;
  std::vector<PcapPacket> packets;
  std::vector<Bytes> sent;  // the datagrams that tcpdump decodes from the file
  Skip skipped;             // why the other packets are skipped
};

// The two parts of the replay's summary a case expects.
std::pair<std::string, std::string> Counts(const PacketCase &c) {
  const size_t cSkipped = c.packets.size() - c.sent.size();
  const auto count = [&](Skip skip) { return std::to_string(c.skipped == skip ? cSkipped : 0); };
  return {"replayed " + std::to_string(c.sent.size()) + " datagrams of " +
              std::to_string(c.packets.size()) + " packets",
          "(" + count(Skip::kNotIp) + " not IP, " + count(Skip::kNotUdp) + " not UDP, " +
              count(Skip::kFragment) + " fragments, " + count(Skip::kMalformed) +
              " malformed, 0 filtered out)"};
}

void PrintTo(const PacketCase &c, std::ostream *pOut) { *pOut << c.pszName; }

const Bytes kGood = IpPacket(Payload(1), kPort);

const PacketCase kPacketCases[] = {
    // Short packets once read the bytes after them, or sent the previous datagram again.
    {"CookedPacketOfOnlyItsHeader",
     DLT_LINUX_SLL,
     {{Sll(kGood)}, {Cut(Sll(kGood), 16)}},
     {Payload(1)},
     Skip::kMalformed},
    {"LoopbackPacketOfOnlyItsFamily",
     DLT_NULL,
     {{Null(kGood)}, {Cut(Null(kGood), 4)}},
     {Payload(1)},
     Skip::kMalformed},
    {"EthernetFrameCutInItsType", DLT_EN10MB, {{Cut(EthernetFrame(kGood), 13)}}, {}, Skip::kMalformed},
    {"Ipv4HeaderCutShort", DLT_EN10MB, {{Cut(EthernetFrame(kGood), 30)}}, {}, Skip::kMalformed},
    {"UdpHeaderCutShort", DLT_EN10MB, {{Cut(EthernetFrame(kGood), 38)}}, {}, Skip::kMalformed},
    // The capture kept less of the packet than its lengths claim.
    {"DatagramCutByTheSnapshotLength",
     DLT_EN10MB,
     {{EthernetFrame(kGood), 0, 100}},
     {},
     Skip::kMalformed},
    {"Ipv4HeaderLengthOfZero",
     DLT_EN10MB,
     {{EthernetFrame(Patched(kGood, [](Bytes &b) { b[0] = 0x40; }))}},
     {},
     Skip::kMalformed},
    {"Ipv4HeaderLengthBeyondThePacket",
     DLT_RAW,
     {{Patched(kGood, [](Bytes &b) { b[0] = 0x4F; b.resize(50); Put16Be(b, 2, 50); })}},
     {},
     Skip::kMalformed},
    {"UdpLengthBeyondTheIpTotalLength",
     DLT_EN10MB,
     {{EthernetFrame(Patched(IpPacket(Payload(2, 222), kPort),
                             [](Bytes &b) { Put16Be(b, 2, 50); Put16Be(b, 24, 200); }))}},
     {},
     Skip::kMalformed},
    {"UdpLengthBelowItsHeader",
     DLT_RAW,
     {{Patched(kGood, [](Bytes &b) { Put16Be(b, 24, 7); })}},
     {},
     Skip::kMalformed},
    // tcpdump's "truncated-ip": the datagram inside the bytes there is still whole.
    {"IpTotalLengthBeyondTheFrame",
     DLT_EN10MB,
     {{EthernetFrame(Patched(kGood, [](Bytes &b) { Put16Be(b, 2, 400); }))}},
     {Payload(1)},
     Skip::kNone},
    // The datagram is what its own length says: the rest is link padding.
    {"UdpLengthShorterThanTheIpPayload",
     DLT_EN10MB,
     {{EthernetFrame(Patched(kGood, [](Bytes &b) { Put16Be(b, 24, 8 + 100); }))}},
     {Cut(Payload(1), 100)},
     Skip::kNone},
    {"EthernetPaddingAfterTheIpPacket",
     DLT_EN10MB,
     {{Join(EthernetFrame(IpPacket(Payload(3, 10), kPort)), Bytes(8, 0xEE))}},
     {Payload(3, 10)},
     Skip::kNone},
    {"ArpFrame", DLT_EN10MB, {{EthernetFrame(kGood, 0x0806)}}, {}, Skip::kNotIp},
    {"CookedArpPacket", DLT_LINUX_SLL, {{Sll(kGood, 0x0806)}}, {}, Skip::kNotIp},
    {"LoopbackOfAnotherFamily", DLT_NULL, {{Null(kGood, 7)}}, {}, Skip::kNotIp},
    {"RawPacketOfIpVersion5",
     DLT_RAW,
     {{Patched(kGood, [](Bytes &b) { b[0] = 0x55; })}},
     {},
     Skip::kNotIp},
    {"Ipv4NotUdp", DLT_RAW, {{IpPacket(Payload(1), kPort, 6)}}, {}, Skip::kNotUdp},
    {"Ipv4LaterFragment",
     DLT_RAW,
     {{Patched(kGood, [](Bytes &b) { Put16Be(b, 6, 0x0010); })}},
     {},
     Skip::kFragment},
    {"Ipv4FirstFragment",
     DLT_RAW,
     {{Patched(IpPacket(Payload(1, 400), kPort),
               [](Bytes &b) { Put16Be(b, 6, 0x2000); b.resize(20 + 8 + 200); Put16Be(b, 2, 228); })}},
     {},
     Skip::kFragment},
    // Read through the layers tcpdump reads through.
    {"VlanTagsAroundIpv4",
     DLT_EN10MB,
     {{EthernetFrame(Join({0, 5, 0x81, 0, 0, 6, 0x08, 0}, kGood), 0x88A8)}},
     {Payload(1)},
     Skip::kNone},
    {"LoopbackInTheOtherByteOrder",
     DLT_NULL,
     {{Null(kGood, 2, true)}, {Null(Ipv6Packet(Payload(4), kPort), 30)}},
     {Payload(1), Payload(4)},
     Skip::kNone},
    {"Ipv6WithHopByHopOptions",
     DLT_EN10MB,
     {{EthernetFrame(Ipv6Packet(Payload(5), kPort, {{0, kHopByHop}}), 0x86DD)}},
     {Payload(5)},
     Skip::kNone},
    {"Ipv6WithAWholeFragment",
     DLT_LINUX_SLL,
     {{Sll(Ipv6Packet(Payload(6), kPort, {{0, kHopByHop}, {44, Bytes(8, 0)}}), 0x86DD)}},
     {Payload(6)},
     Skip::kNone},
    {"Ipv6LaterFragment",
     DLT_RAW,
     {{Ipv6Packet(Payload(7), kPort, {{44, kLaterFragment}})}},
     {},
     Skip::kFragment},
    {"Ipv6FirstFragment",
     DLT_RAW,
     {{Patched(Ipv6Packet(Payload(8, 400), kPort, {{44, kFirstFragment}}),
               [](Bytes &b) { b.resize(40 + 8 + 8 + 200); Put16Be(b, 4, 216); })}},
     {},
     Skip::kFragment},
    {"Ipv6ExtensionBeyondThePacket",
     DLT_RAW,
     {{Patched(Ipv6Packet(Payload(9), kPort, {{0, kHopByHop}}), [](Bytes &b) { b[41] = 200; })}},
     {},
     Skip::kMalformed},
    {"Ipv6PayloadLengthBeyondThePacket",
     DLT_RAW,
     {{Patched(Ipv6Packet(Payload(9), kPort), [](Bytes &b) { Put16Be(b, 4, 1000); })}},
     {Payload(9)},
     Skip::kNone},
    {"Ipv6PayloadLengthBeyondThePacketAndTheDatagram",
     DLT_RAW,
     {{Patched(Ipv6Packet(Payload(9), kPort), [](Bytes &b) { Put16Be(b, 4, 1000); b.resize(100); })}},
     {},
     Skip::kMalformed},
};

class PacketCaseTest : public ToolsTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(PacketCaseTest, SendsExactlyTheDatagramsTcpdumpDecodes) {
  const PacketCase &c = GetParam();
  const std::string strFile = Path("hostile.pcap");
  WritePcapFile(strFile, c.iLinkType, c.packets);
  const Catcher catcher(m_wPort);
  ASSERT_TRUE(catcher.Bound());
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--replay", strFile, "--to", To(), "--fast"});
  EXPECT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  const auto [strReplayed, strSkipped] = Counts(c);
  EXPECT_TRUE(Contains(vehicle.strOut, strReplayed)) << strReplayed << "\n" << vehicle.strOut;
  EXPECT_TRUE(Contains(vehicle.strOut, strSkipped)) << strSkipped << "\n" << vehicle.strOut;
  std::vector<Bytes> sent;
  WaitUntil([&] {
    for (Bytes &datagram : catcher.Drain()) sent.push_back(std::move(datagram));
    return sent.size() >= c.sent.size();
  }, Ms(2000));
  for (Bytes &datagram : catcher.Drain()) sent.push_back(std::move(datagram));
  EXPECT_EQ(sent, c.sent);
}

INSTANTIATE_TEST_SUITE_P(Tools, PacketCaseTest, ::testing::ValuesIn(kPacketCases),
                         [](const ::testing::TestParamInfo<PacketCase> &param) {
                           return param.param.pszName;
                         });

// Each reason a packet is skipped counts on its own in the summary.
TEST_F(ToolsTest, ReplaySummaryCountsSkippedPacketsByReason) {
  const std::string strFile = Path("mixed.pcap");
  WritePcapFile(strFile, DLT_EN10MB,
                {{EthernetFrame(kGood)},
                 {EthernetFrame(kGood, 0x0806)},
                 {EthernetFrame(IpPacket(Payload(1), kPort, 6))},
                 {EthernetFrame(Patched(kGood, [](Bytes &b) { Put16Be(b, 6, 0x0010); }))},
                 {Cut(EthernetFrame(kGood), 30)},
                 {EthernetFrame(IpPacket(Payload(1), 9999))}});
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--replay", strFile, "--to", To(), "--fast", "--filter-port", "3100"});
  EXPECT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_TRUE(Contains(vehicle.strOut, "replayed 1 datagrams of 6 packets")) << vehicle.strOut;
  EXPECT_TRUE(Contains(vehicle.strOut,
                       "(1 not IP, 1 not UDP, 1 fragments, 1 malformed, 1 filtered out)"))
      << vehicle.strOut;
}

// A replay as fast as it goes still ends when -d is up.
TEST_F(ToolsTest, DurationBoundsAFastReplay) {
  constexpr size_t kPackets = 100000;
  const std::string strFile = Path("long.pcap");
  std::vector<PcapPacket> packets;
  for (size_t i = 0; i < kPackets; ++i) packets.push_back({IpPacket(Bytes(1, 0x55), kPort)});
  WritePcapFile(strFile, DLT_RAW, packets);
  const auto start = std::chrono::steady_clock::now();
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--replay", strFile, "--to", To(), "--fast", "--duration", "0.02"});
  const double dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  uint64_t qwSent = 0;
  ASSERT_EQ(std::sscanf(vehicle.strOut.c_str(), "orvane-vehicle: replayed %" SCNu64, &qwSent), 1)
      << vehicle.strOut;
  // 100,000 datagrams in 20 ms would be five million a second.
  EXPECT_LT(qwSent, kPackets) << vehicle.strOut;
  EXPECT_LT(dSeconds, 2.0);
}

#endif  // ORVANE_HAVE_PCAP

}  // namespace
}  // namespace toolstest
