/*
 * Drives the module's exported calls as a host program would, over the module object from
 * AppFixture and a fake socket layer. A typical test starts sensors, empties the captured log,
 * makes its calls, and compares results, log texts, the sensor list and the start count. Started
 * sensors share one module object, one link to the vehicle and one log callback, so the order of
 * starts and shutdowns matters. The first start settles the callback, and once the last sensor is
 * shut down the callback and the link are let go.
 */
#include <cstring>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "sensors/VehicleSensor.h"
#include "support/Frames.h"
#include "tests/support/TestAccess.h"

namespace {

using Texts = std::vector<std::string>;

class ExportsTest : public AppFixture {};

TEST_F(ExportsTest, StartupFillsTheRecordAndLogsItsLine) {
  tagSENSORINFO info = Info(4, 2);
  // The junk in the record shows afterwards which bytes Startup writes, which it clears and which
  // it leaves to the caller.
  std::memset(info.szDescription, 'x', sizeof info.szDescription);
  std::memset(info.byReserved88, 0xAB, sizeof info.byReserved88);
  info.dwHostCode68 = 77;
  ASSERT_EQ(Start(info), TRUE);
  EXPECT_STREQ(info.szDescription, "Orvane VC");
  // The name takes 9 characters, so bytes 9 to 63 must all have lost their 'x'; a terminator alone
  // would not be enough.
  for (size_t i = 9; i < 64; ++i) EXPECT_EQ(info.szDescription[i], 0);
  EXPECT_EQ(info.dwHostCode64, 1u);
  EXPECT_EQ(info.dwHostCode68, 0u);
  EXPECT_EQ(info.dwHostCode72, 3u);
  EXPECT_EQ(info.dwDescribeCode, 5u);
  EXPECT_EQ(info.dwHostCode84, 2u);
  EXPECT_EQ(info.dwHostCode164, 0u);
  EXPECT_EQ(info.dwDeviceId, 11100u);
  // The reserved bytes keep the caller's pattern, so Startup must not clear the record as a whole.
  EXPECT_EQ(info.byReserved88[0], 0xAB);
  EXPECT_EQ(info.iIndex, 4);
  const auto lines = capture::Log::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].strText, "[OrvaneVC] Startup (Index: 4, AutoStart: 2)");
  EXPECT_EQ(lines[0].iLevel, 1);
  EXPECT_EQ(lines[0].iStatus, -1);
  EXPECT_EQ(lines[0].iCode, -1);
  auto *pSensor = static_cast<CVehicleSensor *>(m_pApp->SensorList()->Lookup(4));
  ASSERT_NE(pSensor, nullptr);
  EXPECT_TRUE(pSensor->IsStarted());
  // The record asked with 2, not 1: a value other than zero counts as yes, while the log line
  // prints the number itself.
  EXPECT_TRUE(pSensor->ActivateOnStartup());
  EXPECT_EQ(pSensor->NotifyThreadId(), 7u);
  EXPECT_EQ(pSensor->DataReadyMessage(), 100u);
  EXPECT_EQ(pSensor->ReplyReadyMessage(), 101u);
}

// A settings file exists only where the file stand-in serves the registry.
#ifndef _WIN32
TEST_F(ExportsTest, FirstStartTellsOfSettingsThatWereNotUsed) {
  // SetUp has already loaded a module with usable settings. It has to go first, the lifetime
  // object before the module object it was built over.
  m_pLifetime.reset();
  m_pApp.reset();
  // The test needs a path where no file exists; the process id keeps it apart from other runs.
  const std::string strPath = testing::TempDir() + "orvane-missing-" + std::to_string(getpid());
  setenv("ORVANE_REGISTRY", strPath.c_str(), 1);
  m_pApp = std::make_unique<CDriverApp>();
  m_pLifetime = std::make_unique<CModuleLifetime>(*m_pApp);
  ASSERT_EQ(Start(1), TRUE);
  ASSERT_EQ(Start(2), TRUE);
  // The settings line comes ahead of the first start's own line, and the second start does not
  // repeat it.
  EXPECT_EQ(capture::Log::TakeTexts(), (Texts{"[OrvaneVC] Settings from " + strPath +
                                                  " not used (no such file); using 127.0.0.1:3100.",
                                              "[OrvaneVC] Startup (Index: 1, AutoStart: 0)",
                                              "[OrvaneVC] Startup (Index: 2, AutoStart: 0)"}));
}
#endif

TEST_F(ExportsTest, RefusedSettingsFailTheStartWithOneLineNamingValueAndRule) {
  struct Case {
    const char *pszSettings;
    const char *pszLine;
  };
  const Case cases[] = {
      {"\"Address\"=\"\"\r\n",
       "[OrvaneVC] Address \"\" in the settings is not a dotted IPv4 address."},
      {"\"Port\"=dword:00000000\r\n", "[OrvaneVC] Port 0 in the settings is outside 1-65535."},
      {"\"Port\"=dword:00010000\r\n", "[OrvaneVC] Port 65536 in the settings is outside 1-65535."},
      // Above 65535: refused, not cut to 3100.
      {"\"Port\"=dword:00010c1c\r\n", "[OrvaneVC] Port 68636 in the settings is outside 1-65535."},
      {"\"Port\"=dword:ffffffff\r\n",
       "[OrvaneVC] Port 4294967295 in the settings is outside 1-65535."},
      {"\"Address\"=\"vehicle\"\r\n",
       "[OrvaneVC] Address \"vehicle\" in the settings is not a dotted IPv4 address."},
      {"\"Address\"=\"127.0.0.010\"\r\n",
       "[OrvaneVC] Address \"127.0.0.010\" in the settings is not a dotted IPv4 address."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszSettings);
    // A new module object for each row, so the start count begins at 0 and the expected count is
    // the same throughout.
    ReloadWithSettings(c.pszSettings);
    tagSENSORINFO info = Info(1);
    EXPECT_EQ(Start(info), FALSE);
    EXPECT_EQ(info.dwHostCode64, 1u);  // written before the link is judged
    EXPECT_EQ(info.dwDeviceId, 0u);    // Describe did not run
    EXPECT_EQ(m_pApp->SensorList()->Lookup(1), nullptr);
    // A refused start is still counted, although no sensor is listed; a null record, by contrast,
    // leaves the count alone.
    EXPECT_EQ(m_pApp->StartCount(), 1);
    const auto lines = capture::Log::Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].iLevel, 1);
    EXPECT_EQ(lines[0].iStatus, -1);
    EXPECT_EQ(lines[0].iCode, -1);
    EXPECT_EQ(lines[0].strText, c.pszLine);
    EXPECT_EQ(fakehost::SocketCount(), 0u);
  }
}

TEST_F(ExportsTest, TheConfiguredAddressBecomesTheSender) {
  ReloadWithSettings("\"Address\"=\"10.0.0.7\"\r\n\"Port\"=dword:00000bb8\r\n");
  ASSERT_EQ(Start(1), TRUE);
  EXPECT_EQ(fakehost::SocketSender(3000), 0x0A000007u);
  const auto frame = testframes::MakeFrame(1);
  EXPECT_FALSE(fakehost::Deliver(3000, frame.data(), 128, fakehost::kLoopback));
  EXPECT_TRUE(fakehost::Deliver(3000, frame.data(), 128, 0x0A000007u));
}

// The record is checked before the start is counted, so the count stays at 0.
TEST_F(ExportsTest, ANullRecordChangesNothing) {
  EXPECT_EQ(::Startup(nullptr, 0, 0, 0, &capture::Log::Callback, 0), FALSE);
  EXPECT_EQ(m_pApp->StartCount(), 0);
  EXPECT_EQ(::Identify(nullptr, 1), FALSE);
}

TEST_F(ExportsTest, UnregisteredIndices) {
  // A started sensor keeps the log callback in place; without one the lines expected below would
  // be dropped.
  ASSERT_EQ(Start(1), TRUE);
  capture::Log::Take();
  tagSENSORINFO info = Info(9);
  // Outputs start at 5 so that a write for an unknown index would show.
  DWORD a = 5;
  DWORD b = 5;
  int c = 5;
  EXPECT_EQ(::Identify(&info, 9), FALSE);
  EXPECT_EQ(::SendCommand(9, 1, nullptr), FALSE);
  EXPECT_EQ(::RetrieveStatus(nullptr, &a, &b, &c, 9), FALSE);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(::RouteMessage(nullptr, 12, 0, 0, 9), FALSE);
  EXPECT_EQ(::ResetSensor(9), FALSE);
  // The one call here that answers TRUE for an index it does not know.
  EXPECT_EQ(::IsSensorHealthy(9), TRUE);
  EXPECT_EQ(
      capture::Log::TakeTexts(),
      (Texts{"[OrvaneVC] Identify() request.",
             "[OrvaneVC] Sensor: 9, Command: ", "[OrvaneVC] Routed Message, Sensor: 9, Size: 12",
             "[OrvaneVC] ResetSensor(), Sensor: 9", "[OrvaneVC] IsSensorHealthy(), Sensor: 9"}));
}

TEST_F(ExportsTest, SensorCallsOnAVehicleSensor) {
  ASSERT_EQ(Start(2), TRUE);
  capture::Log::Take();
  char szCommand[] = "go";
  EXPECT_EQ(::SendCommand(2, 5, szCommand), TRUE);
  tagSENSORINFO info = Info(2);
  info.dwDeviceId = 42;
  // Identify logs its request but returns FALSE and leaves the record alone, even for a sensor
  // that exists.
  EXPECT_EQ(::Identify(&info, 2), FALSE);
  EXPECT_EQ(info.dwDeviceId, 42u);
  DWORD a = 5;
  DWORD b = 5;
  int c = 5;
  // Returns FALSE as it does for an unknown index, but here the outputs are written: 5 becomes 0
  // and -1. The next call shows that null outputs are accepted.
  EXPECT_EQ(::RetrieveStatus(nullptr, &a, &b, &c, 2), FALSE);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(::RetrieveStatus(nullptr, nullptr, nullptr, nullptr, 2), FALSE);
  const unsigned char message[3] = {1, 2, 3};
  EXPECT_EQ(::RouteMessage(message, 3, 0, 123, 2), FALSE);
  EXPECT_EQ(::IsSensorHealthy(2), TRUE);
  EXPECT_EQ(::Load(nullptr, nullptr, nullptr, 2), FALSE);
  EXPECT_EQ(capture::Log::TakeTexts(),
            (Texts{"[OrvaneVC] Sensor: 2, Command: go", "[OrvaneVC] Identify() request.",
                   "[OrvaneVC] Routed Message, Sensor: 2, Size: 3",
                   "[OrvaneVC] IsSensorHealthy(), Sensor: 2"}));
}

TEST_F(ExportsTest, ResetSensorFollowsThePortAndForcesTheVerdict) {
  ASSERT_EQ(Start(1), TRUE);
  // Blocking the port does not touch the socket that is already open; the failure comes when
  // ResetSensor has to open it again. The verdict turns unhealthy with no time passing, and a
  // reset that succeeds turns it back just as quickly.
  fakehost::BlockPort(3100, true);
  EXPECT_EQ(::ResetSensor(1), FALSE);
  capture::Log::Take();
  EXPECT_EQ(::IsSensorHealthy(1), FALSE);
  EXPECT_EQ(capture::Log::TakeTexts(),
            (Texts{"[OrvaneVC] IsSensorHealthy(), Sensor: 1",
                   "[OrvaneVC] IsSensorHealthy(), Sensor is unhealthy"}));
  fakehost::BlockPort(3100, false);
  EXPECT_EQ(::ResetSensor(1), TRUE);
  EXPECT_EQ(::IsSensorHealthy(1), TRUE);
}

// The port is taken: both starts succeed on a link without a socket and are
// unhealthy at once; the one that tried to open the port says why, once.
TEST_F(ExportsTest, AStartWithoutASocketIsUnhealthyAtOnceAndSaysWhy) {
#ifdef _WIN32
  GTEST_SKIP() << "the line carries the Linux error text";
#endif
  fakehost::BlockPort(3100, true);
  ASSERT_EQ(Start(1), TRUE);
  const auto lines = capture::Log::Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].strText, "[OrvaneVC] UDP port 3100 cannot be opened: Address already in use.");
  EXPECT_EQ(lines[0].iLevel, 1);
  EXPECT_EQ(lines[0].iStatus, -1);
  EXPECT_EQ(lines[0].iCode, -1);
  EXPECT_EQ(lines[1].strText, "[OrvaneVC] Startup (Index: 1, AutoStart: 0)");
  // The second sensor joins the link that is already there and does not try the port again, so the
  // reason is not logged twice.
  ASSERT_EQ(Start(2), TRUE);
  EXPECT_EQ(capture::Log::TakeTexts(), Texts{"[OrvaneVC] Startup (Index: 2, AutoStart: 0)"});
  EXPECT_EQ(::IsSensorHealthy(1), FALSE);
  EXPECT_EQ(::IsSensorHealthy(2), FALSE);
  // The statistics say so too, and what dates the records: nothing, with no socket.
  ORVANE_LINK_STATISTICS stats{};
  // The caller states its structure's size before the call, since the export writes no further
  // than that.
  stats.cbSize = sizeof stats;
  ASSERT_EQ(::GetLinkStatistics(1, &stats), TRUE);
  EXPECT_EQ(stats.wSocketOpen, 0u);
  EXPECT_EQ(stats.dwTimeSource, ORVANE_TIME_NONE);
  fakehost::BlockPort(3100, false);
  // The reset through sensor 1 opens the shared link's socket, after which the statistics report
  // it open and dated by the kernel.
  EXPECT_EQ(::ResetSensor(1), TRUE);
  EXPECT_EQ(::IsSensorHealthy(1), TRUE);
  ASSERT_EQ(::GetLinkStatistics(1, &stats), TRUE);
  EXPECT_EQ(stats.wSocketOpen, 1u);
  EXPECT_EQ(stats.dwTimeSource, ORVANE_TIME_KERNEL);
}

TEST_F(ExportsTest, ShutdownOfAnIndexNeverStarted) {
  ASSERT_EQ(Start(1), TRUE);
  capture::Log::Take();
  // An unknown index still lowers the count, from 1 to 0 here, and the second call finds it at 0
  // and leaves it there. The count therefore does not tell how many sensors are running.
  EXPECT_EQ(::Shutdown(8), FALSE);
  EXPECT_EQ(m_pApp->StartCount(), 0);
  EXPECT_EQ(capture::Log::TakeTexts(), Texts{"[OrvaneVC] Shutdown (Index: 8)."});
  EXPECT_EQ(::Shutdown(8), FALSE);
  EXPECT_EQ(m_pApp->StartCount(), 0);
  // Sensor 1 still runs, so the callback stays until it is shut down too.
  EXPECT_EQ(::Shutdown(1), TRUE);
  ::GetModuleVersion();
  // GetModuleVersion() ran after the last sensor was gone, and its line is absent because the
  // callback was released with that shutdown.
  EXPECT_EQ(capture::Log::TakeTexts(),
            (Texts{"[OrvaneVC] Shutdown (Index: 8).", "[OrvaneVC] Shutdown (Index: 1)."}));
}

TEST_F(ExportsTest, TheLastShutdownsLineIsTheLastOne) {
  ASSERT_EQ(Start(1), TRUE);
  ASSERT_EQ(Start(2), TRUE);
  capture::Log::Take();
  EXPECT_EQ(::Shutdown(2), TRUE);
  EXPECT_EQ(::Shutdown(1), TRUE);
  EXPECT_EQ(::IsSensorHealthy(1), TRUE);
  EXPECT_EQ(capture::Log::TakeTexts(),
            (Texts{"[OrvaneVC] Shutdown (Index: 2).", "[OrvaneVC] Shutdown (Index: 1)."}));
  // The last shutdown also takes down the shared link and closes its socket.
  EXPECT_EQ(CTestAccess::VehicleIF(), nullptr);
  EXPECT_EQ(fakehost::SocketCount(), 0u);
}

// The first start's callback, null here, stays in force while sensors run. Two shutdowns bring the
// count back to 0, so the start of sensor 3 is a first start again and its callback is used.
TEST_F(ExportsTest, ANullCallbackDropsLinesUntilTheCountReturnsToZero) {
  tagSENSORINFO info = Info(1);
  ASSERT_EQ(::Startup(&info, 0, 0, 0, nullptr, 0), TRUE);
  ASSERT_EQ(Start(2), TRUE);  // a later callback is not looked at
  EXPECT_EQ(::IsSensorHealthy(1), TRUE);
  EXPECT_TRUE(capture::Log::Take().empty());
  ::Shutdown(1);
  ::Shutdown(2);
  ASSERT_EQ(Start(3), TRUE);
  EXPECT_EQ(capture::Log::TakeTexts(), Texts{"[OrvaneVC] Startup (Index: 3, AutoStart: 0)"});
}

TEST_F(ExportsTest, RepeatedIndicesActOnTheEarliestEntry) {
  ASSERT_EQ(Start(1), TRUE);
  // Kept for comparison and not followed, since the first shutdown removes this entry. The second
  // sensor was created while the first still existed, so their addresses differ.
  CSensor *pFirst = m_pApp->SensorList()->Lookup(1);
  ASSERT_EQ(Start(1), TRUE);
  EXPECT_EQ(m_pApp->SensorList()->Indices(), (std::vector<int>{1, 1}));
  EXPECT_EQ(::Shutdown(1), TRUE);
  ASSERT_NE(m_pApp->SensorList()->Lookup(1), nullptr);
  EXPECT_NE(m_pApp->SensorList()->Lookup(1), pFirst);
  EXPECT_EQ(::Shutdown(1), TRUE);
}

// Two starts of one index, then one shutdown: the sensor left is still started and
// must still get its records, one per record as before.
TEST_F(ExportsTest, TheSensorLeftOfARepeatedIndexKeepsGettingRecords) {
  capture::RecordSink sink;
  // ASSERT needs a function that returns nothing and leaves just this lambda; the record counts
  // below would expose a run cut short.
  auto fiftyFrames = [](uint32_t dwFirst) {
    for (uint32_t i = 0; i < 50; ++i) {
      const auto frame = testframes::MakeFrame(2, dwFirst + i);
      ASSERT_TRUE(fakehost::Deliver(3100, frame.data(), 128));
    }
  };
  ASSERT_EQ(Start(1), TRUE);
  ASSERT_EQ(Start(1), TRUE);
  fiftyFrames(0);
  // Five type 2 frames close a record, so 50 frames make 10. Two sensors with the same index must
  // not double that to 20.
  EXPECT_EQ(sink.Count(), 10u);
  ASSERT_EQ(::Shutdown(1), TRUE);
  EXPECT_EQ(::SendCommand(1, 0, nullptr), TRUE);
  sink.Clear();
  // The numbering goes on from 50, so the remaining sensor sees one continuous stream.
  fiftyFrames(50);
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 10u);
  for (const auto &record : records) EXPECT_EQ(record.header.iSensorIndex, 1);
  ASSERT_EQ(::Shutdown(1), TRUE);
  EXPECT_EQ(fakehost::SocketCount(), 0u);
}

TEST_F(ExportsTest, VersionAndLoad) {
  ASSERT_EQ(Start(1), TRUE);
  capture::Log::Take();
  EXPECT_EQ(::GetModuleVersion(), 3.0);
  // The version is printed with two decimals, and the Load call below adds no line of its own.
  EXPECT_EQ(capture::Log::TakeTexts(), Texts{"[OrvaneVC] GetModuleVersion(), Version is 3.00"});
  EXPECT_EQ(::Load(nullptr, nullptr, nullptr, 0), FALSE);
  EXPECT_TRUE(capture::Log::Take().empty());
}

// With no module object even IsSensorHealthy answers FALSE, although a loaded module answers TRUE
// for an index it does not know. Startup must leave the caller's record as it was.
TEST_F(ExportsTest, WithoutAModuleObjectEveryExportFails) {
  m_pLifetime.reset();
  m_pApp.reset();
  tagSENSORINFO info = Info(1);
  EXPECT_EQ(::Startup(&info, 0, 0, 0, nullptr, 0), FALSE);
  EXPECT_EQ(info.dwDeviceId, 0u);
  EXPECT_EQ(::Shutdown(1), FALSE);
  EXPECT_EQ(::Identify(&info, 1), FALSE);
  EXPECT_EQ(::SendCommand(1, 0, nullptr), FALSE);
  EXPECT_EQ(::RetrieveStatus(nullptr, nullptr, nullptr, nullptr, 1), FALSE);
  EXPECT_EQ(::RouteMessage(nullptr, 0, 0, 0, 1), FALSE);
  EXPECT_EQ(::ResetSensor(1), FALSE);
  EXPECT_EQ(::IsSensorHealthy(1), FALSE);
  EXPECT_EQ(::GetModuleVersion(), 0.0);
  EXPECT_EQ(::Load(nullptr, nullptr, nullptr, 1), FALSE);
}

}  // namespace
