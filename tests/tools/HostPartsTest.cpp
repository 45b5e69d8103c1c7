// orvane-host's parts beside the recorder, in process: the names of a capture's
// files, the recorder splitting a capture over real files, the link watch over
// sequences of the link's figures, the link's figures of an older module, and
// the status feed's line against its golden text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/common/CaptureFormat.h"
#include "tools/common/CaptureReader.h"
#include "tools/host/CaptureFile.h"
#include "tools/host/LinkFigures.h"
#include "tools/host/LinkWatch.h"
#include "tools/host/Recorder.h"
#include "tools/host/StatusFeed.h"

namespace {

using orvhost::CaptureFiles;
using orvhost::CaptureNames;
using orvhost::LinkFigures;
using orvhost::LinkWatch;
using orvhost::Recorder;
using orvhost::Rotation;
using orvtools::Bytes;

// Each group of tests builds its inputs with small helpers and compares whole results, so a
// changed word, name or count shows. Names come from a table of opening times run through one
// CaptureNames. The file tests write through CaptureFiles, with a Recorder on top in most of them,
// inside a fresh temporary folder, and read the result back with ReadBack or the CaptureReader.
// There the order matters: Finish on the recorder, then Close on the files, then reading. The link
// watch is stateful too, so its samples go to one watch in rising time.
Rotation Rotating(uint64_t qwFileBytes, double dFileSeconds, uint64_t qwKeep) {
  Rotation rotation;
  rotation.qwFileBytes = qwFileBytes;
  rotation.dFileSeconds = dFileSeconds;
  rotation.qwKeep = qwKeep;
  return rotation;
}

// The date is fixed at 10 January 2026, since tm_year counts from 1900 and tm_mon from 0. The
// patterns here use only %H, %M and %S, so the date never reaches an expected name.
tm At(int iHour, int iMinute, int iSecond) {
  tm local{};
  local.tm_year = 126;
  local.tm_mon = 0;
  local.tm_mday = 10;
  local.tm_hour = iHour;
  local.tm_min = iMinute;
  local.tm_sec = iSecond;
  return local;
}

// times and expected must have the same length, because the test makes one name for each time and
// compares the whole lists.
struct NamesCase {
  const char *pszName;
  const char *pszPattern;
  Rotation rotation;
  std::vector<tm> times;  // when each file opens; one name per time
  std::vector<std::string> expected;
};

void PrintTo(const NamesCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class CaptureNamesTest : public ::testing::TestWithParam<NamesCase> {};

// One CaptureNames serves the whole case: a name depends on those given before it, as when the
// same second comes twice or a kept count wraps round.
TEST_P(CaptureNamesTest, AsTcpdumpNamesItsFiles) {
  const NamesCase &c = GetParam();
  CaptureNames names(c.pszPattern, c.rotation);
  std::vector<std::string> given;
  for (const tm &local : c.times) given.push_back(names.Next(local));
  EXPECT_EQ(given, c.expected);
}

const tm kNoon = At(12, 0, 0);

// With a kept count the number runs from 0 to the count less one, padded to the width of that last
// number: 10 kept end at 9 and need one digit, 11 end at 10 and need two, so the twelfth name is
// c00 again. With a file time the pattern is expanded first, and a number follows only when the
// expanded name repeats: t-101112 gets 1 and 2, then t-101113 starts without one. A size alone
// leaves %H as it stands.
INSTANTIATE_TEST_SUITE_P(
    Host, CaptureNamesTest,
    ::testing::Values(
        NamesCase{"NumberedAfterTheFirst",
                  "c.orvcap",
                  Rotating(8192, 0, 0),
                  {kNoon, kNoon, kNoon, kNoon},
                  {"c.orvcap", "c.orvcap1", "c.orvcap2", "c.orvcap3"}},
        NamesCase{"KeptInTurn",
                  "c",
                  Rotating(8192, 0, 3),
                  {kNoon, kNoon, kNoon, kNoon, kNoon},
                  {"c0", "c1", "c2", "c0", "c1"}},
        NamesCase{
            "KeptInTurnAsWideAsTheLast",
            "c",
            Rotating(8192, 0, 11),
            std::vector<tm>(12, kNoon),
            {"c00", "c01", "c02", "c03", "c04", "c05", "c06", "c07", "c08", "c09", "c10", "c00"}},
        NamesCase{"TenKeptInOneDigit",
                  "c",
                  Rotating(8192, 0, 10),
                  std::vector<tm>(11, kNoon),
                  {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c0"}},
        NamesCase{"OneKeptIsTheNameItself", "c", Rotating(8192, 0, 1), {kNoon, kNoon}, {"c", "c"}},
        NamesCase{"TimeOfOpening",
                  "t-%H%M%S.orvcap",
                  Rotating(0, 0.5, 0),
                  {At(10, 11, 12), At(10, 11, 12), At(10, 11, 12), At(10, 11, 13), At(10, 11, 13)},
                  {"t-101112.orvcap", "t-101112.orvcap1", "t-101112.orvcap2", "t-101113.orvcap",
                   "t-101113.orvcap1"}},
        NamesCase{"TimeAndCountKeptStillByTime",
                  "%M%S",
                  Rotating(8192, 60, 2),
                  {At(1, 2, 3), At(1, 3, 3), At(1, 4, 3)},
                  {"0203", "0303", "0403"}},
        NamesCase{"TimeWithoutConversionsIsNumbered",
                  "plain",
                  Rotating(0, 1, 0),
                  {kNoon, kNoon, kNoon},
                  {"plain", "plain1", "plain2"}},
        NamesCase{"ConversionsWithoutTimeStayAsTheyAre",
                  "a%Hb",
                  Rotating(8192, 0, 0),
                  {kNoon, kNoon},
                  {"a%Hb", "a%Hb1"}}),
    [](const ::testing::TestParamInfo<NamesCase> &param) { return param.param.pszName; });

// What the capture reader finds in one file.
struct FileBack {
  // The ticks of the record entries, in the order they lie in the file.
  std::vector<uint32_t> ticks;
  size_t cLines = 0;
  // Set when the file does not open or an entry cannot be read; the ticks and lines found before
  // the fault are kept.
  bool bFault = false;
  bool bEnded = false;
};

FileBack ReadBack(const std::string &strPath) {
  FileBack back;
  orvtools::CaptureReader reader;
  orvtools::Fault fault;
  // A file that does not open gives a fault with nothing read and bEnded false, so a caller that
  // expects a whole file fails on both flags.
  if (!reader.Open(strPath, &fault)) {
    back.bFault = true;
    return back;
  }
  orvtools::CaptureEntry entry;
  for (;;) {
    const auto result = reader.NextEntry(&entry, &fault);
    if (result == orvtools::CaptureReader::Result::kEnd) break;
    if (result == orvtools::CaptureReader::Result::kFault) {
      back.bFault = true;
      break;
    }
    // Entries of other types are passed over without a fault; only records and log lines are
    // counted.
    if (entry.dwType == orvtools::kEntryRecord) back.ticks.push_back(entry.record.dwTick);
    if (entry.dwType == orvtools::kEntryLogLine) ++back.cLines;
  }
  // Asked after the loop, whichever way it was left, so it speaks of the whole walk through the
  // file.
  back.bEnded = reader.Ended();
  return back;
}

class CaptureFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char szDir[] = "/tmp/capture-files-test-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    m_strDir = szDir;
  }
  void TearDown() override {
    // A failed test leaves its files for inspection. The check also covers a failed SetUp:
    // TearDown still runs then, with m_strDir empty, and must not remove anything.
    if (!HasFailure()) std::filesystem::remove_all(m_strDir);
  }
  std::string Path(const std::string &strName) const { return m_strDir + "/" + strName; }

  // A queue-0 record of 25 frames, its entry 3324 bytes long.
  static int Sink(Recorder &recorder, uint32_t dwTick) {
    // 100 + 25 * 128 is 3300 bytes, and the entry around them adds 24 to make 3324. The fill is
    // the tick's low byte, so the frame count and the queue number have to be written over it
    // afterwards.
    Bytes record(100 + 25 * 128, static_cast<unsigned char>(dwTick));
    orvtools::PutLe32(&record[68], 25);
    orvtools::PutLe32(&record[76], 0);
    tagRECORDHEADER header{};
    header.dwTime = dwTick;
    header.iSensorIndex = 1;
    header.dwLength = static_cast<uint32_t>(record.size());
    // The recorder's own answer is passed on: 1 for a record it took. A test that expects refusals
    // leaves it unchecked.
    return Recorder::Sink(&recorder, &header, record.data(), header.dwLength);
  }

  std::string m_strDir;
};

// 8192 bytes hold the header (24), two record entries (6648) and the end entry
// (8), not a third record; a log line still fits beside the first two.
TEST_F(CaptureFilesTest, TheRecorderEndsEachFileBeforeItsSizeBetweenEntries) {
  CaptureFiles files(Path("c"), Rotating(8192, 0, 0), orvtools::CaptureFileHeader());
  ASSERT_EQ(files.OpenFirst(), "");
  std::string strError;
  {
    // The inner block ends the recorder's life before files is closed, since the recorder works
    // through a pointer to files.
    Recorder recorder(&files, 100);
    recorder.AddEntry(orvtools::LogLineEntry(1, 1700000000, 0, 1, -1, -1, "first"));
    for (uint32_t dwTick = 1; dwTick <= 9; ++dwTick) ASSERT_EQ(Sink(recorder, dwTick), 1);
    // Finish comes before the snapshots, so that the counts are final and do not depend on how far
    // the writing has got.
    strError = recorder.Finish();
    EXPECT_EQ(recorder.Snapshot().qwWritten, 9u);
    // Nine records at two a file fill four files and leave one record for a fifth: c, c1, c2, c3
    // and c4.
    EXPECT_EQ(recorder.Snapshot().qwFiles, 5u);
    EXPECT_EQ(recorder.Snapshot().strFile, Path("c4"));
  }
  EXPECT_EQ(strError, "");
  EXPECT_EQ(files.Close(), "");
  std::vector<uint32_t> ticks;
  const std::vector<std::string> names = {"c", "c1", "c2", "c3", "c4"};
  for (const std::string &strName : names) {
    SCOPED_TRACE(strName);
    struct stat st {};
    ASSERT_EQ(stat(Path(strName).c_str(), &st), 0);
    EXPECT_LE(st.st_size, 8192);
    const FileBack back = ReadBack(Path(strName));
    EXPECT_FALSE(back.bFault);
    EXPECT_TRUE(back.bEnded);
    EXPECT_EQ(back.ticks.size(), strName == "c4" ? 1u : 2u);
    // The log line was added before the first record, so it belongs in the first file and must not
    // be repeated in later ones.
    EXPECT_EQ(back.cLines, strName == "c" ? 1u : 0u);
    ticks.insert(ticks.end(), back.ticks.begin(), back.ticks.end());
  }
  // The ticks of all files joined in name order show that no record is lost, doubled or moved
  // where one file gives way to the next.
  EXPECT_EQ(ticks, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(std::filesystem::exists(Path("c5")));
}

// The next file cannot be made (its name is a folder): the file before it ends
// whole, and the records from there on count as not written.
TEST_F(CaptureFilesTest, ANextFileThatCannotBeOpenedEndsTheCapture) {
  std::filesystem::create_directory(Path("c1"));
  CaptureFiles files(Path("c"), Rotating(8192, 0, 0), orvtools::CaptureFileHeader());
  ASSERT_EQ(files.OpenFirst(), "");
  std::string strError;
  orvhost::Figures figures;
  {
    Recorder recorder(&files, 100);
    // The returns are not checked here: whether records 3 and 4 are still taken depends on when
    // the failed opening is noticed.
    for (uint32_t dwTick = 1; dwTick <= 4; ++dwTick) Sink(recorder, dwTick);
    strError = recorder.Finish();
    figures = recorder.Snapshot();
  }
  EXPECT_EQ(strError,
            "Is a directory; the files before it are whole, and nothing after them is "
            "written");
  // The figures name the file that could not be opened, not the last one written.
  EXPECT_EQ(figures.strFile, Path("c1"));
  EXPECT_EQ(figures.qwWritten, 2u);
  // A record may be taken before the failure and never written, or be refused after it. Timing
  // decides the split, so only the sum is fixed: 4 handed over less 2 written.
  EXPECT_EQ(figures.qwUnwritten + figures.qwRefused, 2u);
  EXPECT_EQ(files.File(), nullptr);
  // The failure was already told through Finish; closing with no file open adds no second error.
  EXPECT_EQ(files.Close(), "");
  const FileBack back = ReadBack(Path("c"));
  EXPECT_FALSE(back.bFault);
  EXPECT_TRUE(back.bEnded);
  EXPECT_EQ(back.ticks, (std::vector<uint32_t>{1, 2}));
}

TEST_F(CaptureFilesTest, TheKeptCountRemovesTheOldestFilesOfTheRunOnly) {
  // This name also begins with t-, as the run's own files do, but the run did not open it, so it
  // must outlast the removals.
  std::FILE *pOther = std::fopen(Path("t-other").c_str(), "wb");
  ASSERT_NE(pOther, nullptr);
  std::fclose(pOther);
  CaptureFiles files(Path("t-%S"), Rotating(0, 60, 2), orvtools::CaptureFileHeader());
  ASSERT_EQ(files.OpenFirst(), "");
  std::vector<std::string> opened = {files.Name()};
  // Next is called directly, so the 60 seconds of a file need not pass. The names come from the
  // clock and may or may not carry a number, which is why they are noted as they are opened.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(files.Next(), "");
    opened.push_back(files.Name());
  }
  EXPECT_EQ(files.Close(), "");
  // Opened counts the removed files too: four opened, of which the last two remain.
  EXPECT_EQ(files.Opened(), 4u);
  for (size_t i = 0; i < opened.size(); ++i)
    EXPECT_EQ(std::filesystem::exists(opened[i]), i >= 2) << opened[i];
  EXPECT_TRUE(std::filesystem::exists(Path("t-other")));
}

// The link's figures once a second, from the start (0 s) on.
struct Sample {
  double dAt;
  // Both counts are running totals, as the module keeps them, not the number since the sample
  // before.
  uint64_t qwDatagrams;
  uint64_t qwForeign;
  const char *pszLine;    // the log line the sample calls for; "" none
  const char *pszNotice;  // the status line's part after it; "" none
};

class LinkWatchTest : public ::testing::Test {
 protected:
  // Addresses are numbers with the first part highest: 0x0A000009 is 10.0.0.9. The last foreign
  // sender stays 0 while none is counted; passing 0 for it along with a count gives foreign
  // datagrams whose sender is not known.
  static LinkFigures Figures(uint64_t qwDatagrams, uint64_t qwForeign, uint32_t dwAddress,
                             uint32_t dwForeignSender = 0x0A000009) {
    LinkFigures link;
    link.bKnown = true;
    link.bSocketKnown = true;
    link.stats.ullDatagrams = qwDatagrams;
    link.stats.ullForeign = qwForeign;
    link.stats.dwLastForeignSender = qwForeign != 0 ? dwForeignSender : 0;
    link.stats.dwAddress = dwAddress;
    link.stats.wPort = 3100;
    link.stats.wSocketOpen = 1;
    return link;
  }
  static void Expect(const std::vector<Sample> &samples, uint32_t dwAddress,
                     uint32_t dwForeignSender = 0x0A000009) {
    // One watch takes all samples of a call, since its answers depend on the earlier ones. Another
    // call to Expect starts afresh at 0 s.
    LinkWatch watch(0, {"127.0.0.1", "10.0.0.2"});
    for (const Sample &s : samples) {
      SCOPED_TRACE(s.dAt);
      EXPECT_EQ(
          watch.Sample(s.dAt, Figures(s.qwDatagrams, s.qwForeign, dwAddress, dwForeignSender)),
          s.pszLine);
      EXPECT_EQ(watch.Notice(), s.pszNotice);
    }
  }
};

constexpr uint32_t kVehicle = 0x0A000007;  // 10.0.0.7

// The limit is reached at 5 s exactly, not at 4.9. The log line comes once, while the notice
// counts on to 6 s. At 7 s the total rises from 0 to 12, which clears the notice and calls for one
// line on the recovery.
TEST_F(LinkWatchTest, NothingFromTheStartThenDatagramsAgain) {
  Expect(
      {{1, 0, 0, "", ""},
       {4.9, 0, 0, "", ""},
       {5, 0, 0,
        "[orvane-host] Nothing arrives on UDP port 3100: no datagram for 5 s. The vehicle must "
        "send to UDP port 3100 of this machine (127.0.0.1, 10.0.0.2) from 10.0.0.7 (the "
        "Address setting).",
        "NOTHING on port 3100 for 5 s: send to 10.0.0.2:3100 from 10.0.0.7"},
       {6, 0, 0, "", "NOTHING on port 3100 for 6 s: send to 10.0.0.2:3100 from 10.0.0.7"},
       {7, 12, 0, "[orvane-host] Datagrams arrive on UDP port 3100 again, after 7 s without.", ""},
       {8, 30, 0, "", ""}},
      kVehicle);
}

// The total last rose at 3 s, so 7.5 s is only 4.5 s of quiet and 8 s is the full 5. Address 0
// accepts any sender, so the notice has no "from" part.
TEST_F(LinkWatchTest, QuietAfterDatagramsCountsFromTheLast) {
  Expect({{1, 10, 0, "", ""},
          {3, 20, 0, "", ""},
          {7.5, 20, 0, "", ""},
          {8, 20, 0,
           "[orvane-host] Nothing arrives on UDP port 3100: no datagram for 5 s. The vehicle must "
           "send to UDP port 3100 of this machine (127.0.0.1, 10.0.0.2) from any address.",
           "NOTHING on port 3100 for 5 s: send to 10.0.0.2:3100"}},
         0);
}

TEST_F(LinkWatchTest, AVehicleOnThisMachineSendsToLoopback) {
  Expect({{5, 0, 0,
           "[orvane-host] Nothing arrives on UDP port 3100: no datagram for 5 s. The vehicle must "
           "send to UDP port 3100 of this machine (127.0.0.1, 10.0.0.2) from 127.0.0.1 (the "
           "Address setting).",
           "NOTHING on port 3100 for 5 s: send to 127.0.0.1:3100 from 127.0.0.1"}},
         0x7F000001);
}

// Foreign datagrams do not end the quiet: it still counts from 0 s although 3 had come by 1 s. The
// 8 told is the total over the quiet, not the 5 added since the sample before.
TEST_F(LinkWatchTest, OnlyOtherSendersIsSaidApart) {
  Expect({{1, 0, 3, "", ""},
          {5, 0, 8,
           "[orvane-host] Nothing arrives on UDP port 3100 from 10.0.0.7 (the Address setting) "
           "for 5 s, but 8 datagrams from 10.0.0.9, which the module drops. The vehicle must send "
           "from 10.0.0.7, or the Address setting must be 10.0.0.9.",
           "ONLY OTHER SENDERS on port 3100 for 5 s: 8 from 10.0.0.9, Address 10.0.0.7"}},
         kVehicle);
  // Under full load a foreign datagram may go unnamed.
  Expect({{5, 0, 8,
           "[orvane-host] Nothing arrives on UDP port 3100 from 10.0.0.7 (the Address setting) "
           "for 5 s, but 8 datagrams from another sender, which the module drops. The vehicle "
           "must send from 10.0.0.7, or the Address setting must be the vehicle's.",
           "ONLY OTHER SENDERS on port 3100 for 5 s: 8 from others, Address 10.0.0.7"}},
         kVehicle, 0);
}

TEST_F(LinkWatchTest, AClosedSocketIsSaidAtOnce) {
  LinkWatch watch(0, {"127.0.0.1"});
  LinkFigures link = Figures(0, 0, kVehicle);
  link.stats.wSocketOpen = 0;
  EXPECT_EQ(watch.Sample(1, link),
            "[orvane-host] UDP port 3100 is not open (the module's lines above say why): nothing "
            "can arrive.");
  EXPECT_EQ(watch.Notice(), "UDP port 3100 NOT OPEN");
  // Still closed at 9 s, the socket calls for no second line, nor for the one about 5 s without
  // datagrams.
  EXPECT_EQ(watch.Sample(9, link), "");
  // An older module does not say whether the socket is open: that is not "closed".
  LinkWatch older(0, {"127.0.0.1"});
  link.bSocketKnown = false;
  EXPECT_EQ(older.Sample(1, link), "");
  EXPECT_EQ(older.Notice(), "");
}

TEST_F(LinkWatchTest, WithoutTheLinksFiguresItSaysNothing) {
  LinkWatch watch(0, {"127.0.0.1"});
  // 10 s is well past the limit, so it is the lack of figures that keeps the watch silent, not the
  // time.
  EXPECT_EQ(watch.Sample(10, LinkFigures()), "");
  EXPECT_EQ(watch.Notice(), "");
}

// A module built before wSocketOpen and dwTimeSource writes up to wPort only.
BOOL OlderModuleStatistics(int, ORVANE_LINK_STATISTICS *pStats) {
  const size_t cbOlder = offsetof(ORVANE_LINK_STATISTICS, wSocketOpen);
  ORVANE_LINK_STATISTICS filled{};
  filled.ullDatagrams = 42;
  filled.wPort = 3100;
  // The copy starts after cbSize and stops before wSocketOpen. The caller's cbSize and the later
  // fields keep whatever the caller put there.
  std::memcpy(reinterpret_cast<unsigned char *>(pStats) + sizeof pStats->cbSize,
              reinterpret_cast<const unsigned char *>(&filled) + sizeof filled.cbSize,
              cbOlder - sizeof filled.cbSize);
  return TRUE;
}

BOOL ModuleStatistics(int, ORVANE_LINK_STATISTICS *pStats) {
  OlderModuleStatistics(0, pStats);
  // Closed is 0, the same value an unfilled field reads as later, so the two modules differ in
  // bSocketKnown and the filled length but not in wSocketOpen.
  pStats->wSocketOpen = 0;
  pStats->dwTimeSource = ORVANE_TIME_NONE;
  return TRUE;
}

TEST_F(CaptureFilesTest, AnOlderModulesStatisticsLackTheFieldsItDoesNotFill) {
  for (const bool bOlder : {true, false}) {
    SCOPED_TRACE(bOlder ? "older" : "current");
    orvhost::ModuleApi api;
    // Both functions return TRUE and leave cbSize alone, so the older module can be told only by
    // the fields it left untouched.
    api.GetLinkStatistics = bOlder ? &OlderModuleStatistics : &ModuleStatistics;
    const LinkFigures link = orvhost::ReadLinkFigures(api, {1});
    ASSERT_TRUE(link.bKnown);
    EXPECT_EQ(link.bSocketKnown, !bOlder);
    EXPECT_EQ(link.stats.ullDatagrams, 42u);
    EXPECT_EQ(link.stats.wSocketOpen, 0u);
    const size_t cbFilled =
        bOlder ? offsetof(ORVANE_LINK_STATISTICS, wSocketOpen) : sizeof(ORVANE_LINK_STATISTICS);
    EXPECT_EQ(link.Filled(), cbFilled);

    // Into a capture: the entry holds the bytes the module filled.
    const std::string strPath = Path(bOlder ? "older.orv" : "current.orv");
    CaptureFiles files(strPath, Rotation(), orvtools::CaptureFileHeader());
    ASSERT_EQ(files.OpenFirst(), "");
    {
      Recorder recorder(&files, 10);
      orvhost::RecordLinkFigures(recorder, 1, link);
      EXPECT_EQ(recorder.Finish(), "");
    }
    EXPECT_EQ(files.Close(), "");
    orvtools::CaptureReader reader;
    orvtools::Fault fault;
    ASSERT_TRUE(reader.Open(strPath, &fault));
    orvtools::CaptureEntry entry;
    // kRecord here means that an entry was read, of whatever type; dwType then says that it holds
    // statistics.
    ASSERT_EQ(reader.NextEntry(&entry, &fault), orvtools::CaptureReader::Result::kRecord);
    ASSERT_EQ(entry.dwType, orvtools::kEntryStatistics);
    ASSERT_EQ(entry.statistics.structure.size(), cbFilled);
    // The structure begins with its cbSize, which must state the shortened length, so that a
    // reader of the capture knows where the older module's fields end.
    EXPECT_EQ(orvtools::GetLe32(entry.statistics.structure.data()), cbFilled);
  }
}

// The feed's line, whole: every field in its place.
TEST(StatusJsonTest, TheLineAsItIsWritten) {
  orvhost::Figures before;
  orvhost::Figures now;
  // The key is sensor, then queue. Rates are the difference over dInterval: (8 - 4) / 1.0 gives
  // 4.000 and (40 - 20) / 1.0 gives 20.000. Sensor 2 has no entry in either map and is written
  // with zeros.
  now.sensorQueues[{1, 0}].qwRecords = 8;
  now.sensorQueues[{1, 1}].qwRecords = 40;
  before.sensorQueues[{1, 0}].qwRecords = 4;
  before.sensorQueues[{1, 1}].qwRecords = 20;
  // The quotes in the name must come out escaped, or the line would not be valid JSON.
  now.strFile = "live \"1\".orvcap";
  now.qwFiles = 2;
  now.qwWritten = 48;
  now.qwRefused = 1;
  LinkFigures link;
  link.bKnown = true;
  link.bSocketKnown = true;
  ORVANE_LINK_STATISTICS &s = link.stats;
  s.ullDatagrams = 1200;
  s.ullFrames[0] = 1000;
  s.ullFrames[1] = 200;
  s.ullEmpty = 1;
  s.ullShort = 2;
  s.ullBadChecksum = 3;
  s.ullUnknownType = 4;
  s.ullWrongLength = 5;
  s.ullForeign = 6;
  s.dwLastForeignSender = 0x0A000009;
  // All bits set is written as null, not as a huge number of drops.
  s.ullKernelDrops = ~uint64_t{0};
  s.ullRecords[0] = 40;
  s.ullRecords[1] = 40;
  s.ullRecordsBySpan[0] = 1;
  s.ullRecordsBySpan[1] = 2;
  s.ullFramesDiscarded = 7;
  s.ullRecordsRefused = 8;
  s.dwLastDatagramTick = 123456;
  s.dwReceiveBuffer = 65536;
  s.dwAddress = 0x0A000007;
  s.wPort = 3100;
  s.wSocketOpen = 1;
  s.dwTimeSource = ORVANE_TIME_KERNEL;
  // Only sensor 2 has an entry. Sensor 1 is in the list without one and is written as healthy.
  const std::map<int, bool> health = {{2, false}};
  const std::vector<int> sensors = {1, 2};
  orvhost::StatusSample sample;
  // The added 3661 s are one hour, one minute and one second, on a leap day.
  sample.qwSeconds = 951782400 + 3661;  // 2000-02-29T01:01:01Z
  sample.dwNanoseconds = 517000000;
  sample.dUptime = 12.0;
  sample.dInterval = 1.0;
  sample.pNow = &now;
  sample.pBefore = &before;
  sample.pHealth = &health;
  sample.pSensors = &sensors;
  // The sample holds pointers, so clearing link further down changes what the second call writes
  // without setting pLink again.
  sample.pLink = &link;
  sample.bCapture = true;
  sample.strNotice = "NOTHING\tthere";
  EXPECT_EQ(orvhost::StatusJson(sample),
            "{\"time\":\"2000-02-29T01:01:01.517Z\",\"uptime_s\":12.000,\"interval_s\":1.000,"
            "\"end\":false,\"sensors\":[{\"index\":1,\"healthy\":true,\"records_per_s\":[4.000,"
            "20.000],\"records\":[8,40]},{\"index\":2,\"healthy\":false,\"records_per_s\":[0.000,"
            "0.000],\"records\":[0,0]}],\"link\":{\"datagrams\":1200,\"frames\":[1000,200],"
            "\"empty\":1,\"short\":2,\"bad_checksum\":3,\"unknown_type\":4,\"wrong_length\":5,"
            "\"foreign\":6,\"last_foreign_sender\":\"10.0.0.9\",\"kernel_drops\":null,"
            "\"records\":[40,40],\"records_by_span\":[1,2],\"frames_discarded\":7,"
            "\"records_refused\":8,\"last_datagram_tick\":123456,\"receive_buffer\":65536,"
            "\"address\":\"10.0.0.7\",\"port\":3100,\"socket_open\":true,\"time_source\":"
            "\"kernel\"},\"capture\":{\"file\":\"live \\\"1\\\".orvcap\",\"files\":2,"
            "\"written\":48,\"refused\":1,\"unwritten\":0},\"notice\":\"NOTHING\\u0009there\"}");

  // No figures of the link, no capture; a time before 1970.
  link = LinkFigures();
  sample.bCapture = false;
  // An empty notice is written as null, not as an empty string.
  sample.strNotice.clear();
  sample.qwSeconds = -1;
  sample.dwNanoseconds = 0;
  const std::string strLine = orvhost::StatusJson(sample);
  // Searching backwards from position 0 can match only at the start, so this checks that the line
  // begins with the time.
  EXPECT_EQ(strLine.rfind("{\"time\":\"1969-12-31T23:59:59.000Z\",", 0), 0u) << strLine;
  EXPECT_NE(strLine.find(",\"link\":null,\"capture\":null,\"notice\":null}"), std::string::npos)
      << strLine;
}

}  // namespace
