// The three programs together: orvane-vehicle sends, orvane-host captures,
// orvane-records reads and checks what was captured.
#include <regex>

#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

// Each cycle is 30 frames, 25 of type 1 and 5 of type 2, and yields one record per queue. Ten
// cycles therefore give 250 and 50 frames in 20 records, the figures the tests below spell out as
// literals: changing this count means changing them too.
constexpr uint32_t kCycles = 10;  // of the default mix: 300 frames, 20 records
// Per cycle, a 16-byte record header before each of a 3300-byte record (96 + 25 * 128 + 4) and a
// 740-byte one (96 + 5 * 128 + 4), so 10 * 4072 = 40720 bytes. The file header and the entries'
// own framing are left out, so a complete capture is larger than this.
constexpr size_t kCaptureBytes = kCycles * (16 + 3300 + 16 + 740);

bool Contains(const std::string &strText, const std::string &strPart) {
  return strText.find(strPart) != std::string::npos;
}

// Off a terminal the host writes plain lines: nothing but printable text and
// line ends.
void ExpectPlainText(const std::string &strText) {
  for (const char c : strText) {
    // The cast matters where char is signed: a byte of 0x80 or above would be negative there and
    // fail the comparison. Tabs, carriage returns and escape sequences are rejected.
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20)
        << "control character " << int(c);
  }
}

// Every test gets its own live run: SetUp takes host and vehicle from start to end, so the test
// bodies only look at a finished capture and at the collected output.
class EndToEndTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    m_strCapture = Path("live.orvcap");
    // The host is started before the vehicle, since frames sent to a port without a receiver would
    // be missing from the capture.
    auto pHost = StartHost({"--out", m_strCapture});
    m_vehicle = Run(ORVANE_VEHICLE_PATH,
                    {"--to", To(), "--rate", "2000", "--count", std::to_string(kCycles * 30)});
    m_host = StopHostAfter(*pHost, m_strCapture, kCaptureBytes);
  }

  std::string m_strCapture;
  // SetUp stores both results without asserting on them, so a test that depends on an exit status
  // has to check it itself.
  Finished m_vehicle;
  Finished m_host;
};

TEST_F(EndToEndTest, CaptureHoldsExactlyTheRecordsOfTheVehiclesFrames) {
  ASSERT_EQ(m_vehicle.iStatus, 0) << m_vehicle.strErr;
  EXPECT_TRUE(Contains(m_vehicle.strOut, "sent 300 frames (250 type 1, 50 type 2)"))
      << m_vehicle.strOut;
  // Both exit statuses are asserted before the capture is read, so a program that failed shows its
  // own error text instead of a list of record mismatches.
  ASSERT_EQ(m_host.iStatus, 0) << m_host.strErr;
  ExpectRecords(ReadCapture(m_strCapture), DefaultMixRecords(kCycles), 1);
}

TEST_F(EndToEndTest, HostPrintsStampedLogLinesAndItsSummary) {
  ASSERT_EQ(m_host.iStatus, 0) << m_host.strErr;
  const std::regex logLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} L[0-2] .+)");
  const std::vector<std::string> lines = Lines(m_host.strOut);
  // Guards the access to lines[0] below.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], logLine)) << lines[0];
  EXPECT_TRUE(Contains(lines[0], " L1 [OrvaneVC] Startup (Index: 1, AutoStart: 0)")) << lines[0];
  EXPECT_TRUE(Contains(m_host.strOut, " L1 [OrvaneVC] Shutdown (Index: 1).\n"));
  // The byte figures count records without their headers: 10 * 3300 = 33000 and 10 * 740 = 7400,
  // together 40400 for the sensor.
  for (const char *pszLine :
       {"  queue 0: 10 records, 250 frames, 33000 bytes\n",
        "  queue 1: 10 records, 50 frames, 7400 bytes\n",
        "  sensor 1: 20 records, 300 frames, 40400 bytes, 0 health changes, responding\n",
        ": 20 records written, 0 refused (queue full), 0 not written (write error)\n"}) {
    EXPECT_TRUE(Contains(m_host.strOut, pszLine)) << pszLine << "\n" << m_host.strOut;
  }
  ExpectPlainText(m_host.strOut);
  ExpectPlainText(m_host.strErr);
}

TEST_F(EndToEndTest, RecordsSummarisesTheCapture) {
  const Finished summary = Run(ORVANE_RECORDS_PATH, {m_strCapture});
  ASSERT_EQ(summary.iStatus, 0) << summary.strErr;
  // Sequence numbers run separately for each type and start at 0, hence 0 to 249 and 0 to 49.
  for (const char *pszLine :
       {": capture format 2, 20 records, 40400 bytes of records\n",
        "queue 0 (type 1): 10 records, 250 frames\n", "queue 1 (type 2): 10 records, 50 frames\n",
        "sensor 1: 20 records, 300 frames\n", "sequence of sensor 1, type 1: 0 to 249, no gaps\n",
        "sequence of sensor 1, type 2: 0 to 49, no gaps\n", "malformed records: 0\n"}) {
    EXPECT_TRUE(Contains(summary.strOut, pszLine)) << pszLine << "\n" << summary.strOut;
  }
  EXPECT_TRUE(
      std::regex_search(summary.strOut, std::regex(R"(\ntime: \S+Z to \S+Z \(\d+\.\d{3} s\)\n)")))
      << summary.strOut;
}

TEST_F(EndToEndTest, RecordsPrintsOneJsonObjectPerRecord) {
  const Finished json = Run(ORVANE_RECORDS_PATH, {"--json", m_strCapture});
  ASSERT_EQ(json.iStatus, 0) << json.strErr;
  std::vector<std::string> lines;  // of the records, among the other entries
  for (const std::string &strLine : Lines(json.strOut)) {
    // The capture also holds entries such as log lines, which are printed as objects of other
    // types; counting them would break the check for 20.
    if (strLine.rfind("{\"type\":\"record\",", 0) == 0) lines.push_back(strLine);
  }
  ASSERT_EQ(lines.size(), 20u);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Record numbers in the output start at 1, and the prefix match also fixes the order of the
    // first two keys.
    EXPECT_EQ(lines[i].rfind("{\"type\":\"record\",\"record\":" + std::to_string(i + 1) + ",", 0),
              0u)
        << lines[i];
    EXPECT_EQ(lines[i].back(), '}');
    EXPECT_TRUE(Contains(lines[i], "\"sensor\":1,")) << lines[i];
    EXPECT_TRUE(Contains(lines[i], "\"well_formed\":true")) << lines[i];
  }
  EXPECT_TRUE(
      std::regex_search(lines[0], std::regex(R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z")")))
      << lines[0];
  // The first record is a full one of queue 0 and the second one of queue 1, so these two lines
  // cover both record layouts.
  EXPECT_TRUE(Contains(lines[0], "\"size\":3300,")) << lines[0];
  EXPECT_TRUE(Contains(lines[0], "\"queue\":0,\"frames\":25,\"frame_length\":128,")) << lines[0];
  EXPECT_TRUE(Contains(lines[1],
                       "\"types\":[2,2,2,2,2],\"checksums_ok\":[true,true,true,true,true],"
                       "\"seq\":[0,1,2,3,4]"))
      << lines[1];
}

TEST_F(EndToEndTest, CheckPassesOnTheCapture) {
  const Finished check = Run(ORVANE_RECORDS_PATH, {"--check", m_strCapture});
  EXPECT_EQ(check.iStatus, 0) << check.strErr;
  EXPECT_TRUE(Contains(check.strOut, ": 20 records, all well-formed\n")) << check.strOut;
}

// One damage to the capture and where --check must find it. The capture's
// entries give the framing, so a record length that disagrees is a fault of its
// own.
struct Damage {
  // Labels the failure trace and becomes part of the damaged file's name, so it must be unique and
  // free of slashes.
  const char *pszName;
  size_t iRecord;      // 0 for the first record
  size_t cbAt;         // from the record's header: 16 is the record's byte 0
  unsigned char mask;  // XORed into the byte; 0: cut the file there instead
  size_t cbFaultAt;    // where the fault is reported, from the record's header
  // Matched as a substring, so it may stop before values that vary between runs, as "sync word is"
  // does.
  const char *pszWhat;
};

// Records alternate: even indices are 25-frame records of queue 0, odd ones
// 5-frame records of queue 1.
const Damage kDamages[] = {
    {"header word 0", 0, 0, 0x01, 0, "record header word 0 is 1, expected 0"},
    {"header length", 2, 12, 0x01, 12, "record length 3301 differs from the 3300 bytes its entry"},
    {"version", 0, 16 + 0, 0x01, 16 + 0, "record frame version is 5, expected 4"},
    {"data offset", 1, 16 + 2, 0x01, 16 + 2, "data offset is 61, expected 60"},
    {"sync word", 1, 16 + 4, 0x01, 16 + 4, "sync word is"},
    {"size", 2, 16 + 8, 0x01, 16 + 8, "record size is 3301"},
    {"record type", 3, 16 + 32, 0x01, 16 + 32, "record type is 3101"},
    {"device identifier", 4, 16 + 36, 0x01, 16 + 36, "device identifier is 11101"},
    {"reserved byte", 5, 16 + 50, 0x20, 16 + 50, "reserved byte 50 is 0x20"},
    {"frame-set tick", 6, 16 + 64, 0x01, 16 + 64, "frame-set tick"},
    {"frame count", 7, 16 + 68, 0x01, 16 + 68, "frame count is 4, expected 5"},
    {"frame length", 8, 16 + 72, 0x01, 16 + 72, "frame length is 129"},
    // Queue 1 turned into queue 0: the first frame's type no longer fits.
    {"queue number", 9, 16 + 76, 0x01, 16 + 96 + 8, "frame 1 has type 2, its queue takes type 1"},
    {"frame type", 10, 16 + 96 + 3 * 128 + 8, 0x03, 16 + 96 + 3 * 128 + 8, "frame 4 has type 2"},
    {"checksum field", 11, 16 + 96 + 2 * 128 + 26, 0x80, 16 + 96 + 2 * 128 + 26,
     "frame 3 checksum is"},
    {"payload byte", 12, 16 + 96 + 24 * 128 + 100, 0x01, 16 + 96 + 24 * 128 + 26,
     "frame 25 checksum is"},
    {"trailer", 13, 16 + 740 - 4, 0x01, 16 + 740 - 4, "trailer is 1"},
    {"truncated header", 14, 9, 0, 0, "truncated: the file ends 9 bytes into the record header"},
    {"truncated record", 15, 16 + 700, 0, 0, "truncated: 700 of its 740 bytes present"},
};

TEST_F(EndToEndTest, CheckNamesTheRecordAndOffsetOfEachDamage) {
  const std::vector<Record> records = ReadCapture(m_strCapture);
  // The damages index records up to 15, so a short capture must end the test here.
  ASSERT_EQ(records.size(), 20u);
  const std::string strIntact = ReadFile(m_strCapture);
  for (const Damage &damage : kDamages) {
    SCOPED_TRACE(damage.pszName);
    // Each damage starts from the intact bytes, so a file never carries more than one.
    std::string strDamaged = strIntact;
    const size_t cbRecord = records[damage.iRecord].cbOffset;
    if (damage.mask == 0) {
      // For "truncated record" this keeps the 16-byte header and 700 of the record's 740 bytes,
      // and drops all later records.
      strDamaged.resize(cbRecord + damage.cbAt);
    } else {
      // Flipping bits guarantees a changed byte whatever it held: version 4 with mask 0x01 becomes
      // 5.
      strDamaged[cbRecord + damage.cbAt] =
          static_cast<char>(strDamaged[cbRecord + damage.cbAt] ^ damage.mask);
    }
    const std::string strPath = Path(std::string("damaged-") + damage.pszName + ".orvcap");
    WriteFile(strPath, strDamaged);
    const Finished check = Run(ORVANE_RECORDS_PATH, {"--check", strPath});
    EXPECT_EQ(check.iStatus, 1);
    // The reported position is absolute in the file and may lie away from the damage: the changed
    // queue number at header offset 92 is noticed only at the first frame's type, offset 120.
    const std::string strWhere = "orvane-records: " + strPath + ": record " +
                                 std::to_string(damage.iRecord + 1) + ", byte " +
                                 std::to_string(cbRecord + damage.cbFaultAt) + ": ";
    // Anchored at the start of the error text, so the expected fault must be the first one
    // reported.
    EXPECT_EQ(check.strErr.rfind(strWhere, 0), 0u)
        << "expected " << strWhere << "\nin " << check.strErr;
    EXPECT_TRUE(Contains(check.strErr, damage.pszWhat)) << check.strErr;
    EXPECT_FALSE(Contains(check.strOut, "well-formed")) << check.strOut;
  }
}

}  // namespace
}  // namespace toolstest
