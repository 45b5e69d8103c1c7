// The host's calls on the real module: what each returns and which lines it logs,
// for started sensors, for indices never started, for refused settings and for
// NULL pointers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ModuleHost.h"

namespace {

using Lines = std::vector<std::pair<int, std::string>>;  // level and text of each line

// The entry points' lines since the last call, all of which carry status and
// code -1.
Lines TakeEntryPointLines() {
  Lines lines;
  for (const capture::LogLine &line : capture::Log::Take()) {
    EXPECT_EQ(line.iStatus, -1) << line.strText;
    EXPECT_EQ(line.iCode, -1) << line.strText;
    lines.emplace_back(line.iLevel, line.strText);
  }
  return lines;
}

class HostCallsTest : public it::ModuleTest {};

struct RefusedCase {
  const char *pszName;
  const char *pszAddress;
  bool bOwnPort;  // the test's free port; otherwise dwPort
  DWORD dwPort;
  const char *pszLine;  // the one line the start logs
};
void PrintTo(const RefusedCase &c, std::ostream *pOut) { it::PrintCaseName(c, pOut); }

class RefusedSettingsTest : public it::ModuleTest,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettingsTest, StartupFailsWithOneLineAndRegistersNothing) {
  const RefusedCase &c = GetParam();
  LoadWith(it::AddressLine(c.pszAddress) + it::PortLine(c.bOwnPort ? m_wPort : c.dwPort));
  tagSENSORINFO info = it::SensorInfo(1);
  EXPECT_EQ(Start(info), FALSE);
  EXPECT_EQ(TakeEntryPointLines(), (Lines{{1, c.pszLine}}));
  EXPECT_EQ(info.dwHostCode64, 1u);  // written as soon as the sensor was made
  EXPECT_EQ(info.dwDeviceId, 0u);    // not described: the link was refused first
  // Nothing holds the port and no thread was started for the sensor.
  EXPECT_TRUE(it::PortIsFree(m_wPort));
  EXPECT_TRUE(it::WaitUntil([&] { return it::ThreadCount() == m_iThreadsBeforeLoad; }));
  char szCommand[] = "ping";
  EXPECT_EQ(Api().SendCommand(1, 0, szCommand), FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedSettingsTest,
    ::testing::Values(RefusedCase{"EmptyAddress", "", true, 0,
                                  "[OrvaneVC] Address \"\" in the settings is not a "
                                  "dotted IPv4 address."},
                      RefusedCase{"NotADottedAddress", "vehicle", true, 0,
                                  "[OrvaneVC] Address \"vehicle\" in the settings is not "
                                  "a dotted IPv4 address."},
                      RefusedCase{"PortZero", "127.0.0.1", false, 0,
                                  "[OrvaneVC] Port 0 in the settings is outside 1-65535."},
                      RefusedCase{"Port65536", "127.0.0.1", false, 65536,
                                  "[OrvaneVC] Port 65536 in the settings is outside "
                                  "1-65535."},
                      // Its low 16 bits make a usable port, yet it is refused.
                      RefusedCase{"Port70000", "127.0.0.1", false, 70000,
                                  "[OrvaneVC] Port 70000 in the settings is outside "
                                  "1-65535."}),
    it::CaseName<RefusedCase>);

TEST_F(HostCallsTest, AStartedVehicleSensorAnswersEachCall) {
  LoadDefault();
  ASSERT_EQ(Start(5), TRUE);
  capture::Log::Take();

  char szCommand[] = "GO";
  EXPECT_EQ(Api().SendCommand(5, 3, szCommand), TRUE);

  tagSENSORINFO probe;
  std::memset(&probe, 0x5A, sizeof probe);
  tagSENSORINFO before = probe;
  EXPECT_EQ(Api().Identify(&probe, 5), FALSE);
  EXPECT_EQ(std::memcmp(&probe, &before, sizeof probe), 0) << "Identify wrote the record";

  unsigned char abyStatus[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  DWORD dwValue1 = 9;
  DWORD dwValue2 = 9;
  int iValue = 9;
  EXPECT_EQ(Api().RetrieveStatus(abyStatus, &dwValue1, &dwValue2, &iValue, 5), FALSE);
  EXPECT_EQ(dwValue1, 0u);
  EXPECT_EQ(dwValue2, 0u);
  EXPECT_EQ(iValue, -1);
  EXPECT_EQ(abyStatus[0], 1);

  const unsigned char abyMessage[3] = {1, 2, 3};
  EXPECT_EQ(Api().RouteMessage(abyMessage, 3, 7, 0, 5), FALSE);
  EXPECT_EQ(Api().IsSensorHealthy(5), TRUE);

  EXPECT_EQ(TakeEntryPointLines(), (Lines{{1, "[OrvaneVC] Sensor: 5, Command: GO"},
                                          {0, "[OrvaneVC] Identify() request."},
                                          {1, "[OrvaneVC] Routed Message, Sensor: 5, Size: 3"},
                                          {0, "[OrvaneVC] IsSensorHealthy(), Sensor: 5"}}));
}

TEST_F(HostCallsTest, AnIndexNeverStartedGetsTheFailureValues) {
  LoadDefault();
  ASSERT_EQ(Start(5), TRUE);
  capture::Log::Take();

  char szCommand[] = "GO";
  EXPECT_EQ(Api().SendCommand(6, 3, szCommand), FALSE);
  tagSENSORINFO probe = it::SensorInfo(6);
  EXPECT_EQ(Api().Identify(&probe, 6), FALSE);
  DWORD dwValue1 = 9;
  DWORD dwValue2 = 9;
  int iValue = 9;
  EXPECT_EQ(Api().RetrieveStatus(nullptr, &dwValue1, &dwValue2, &iValue, 6), FALSE);
  EXPECT_EQ(iValue, 9) << "no sensor, so nothing is written";
  EXPECT_EQ(Api().RouteMessage(nullptr, 0, 0, 0, 6), FALSE);
  EXPECT_EQ(Api().ResetSensor(6), FALSE);
  // Healthy, and without the unhealthy line: there is no sensor to be unhealthy.
  EXPECT_EQ(Api().IsSensorHealthy(6), TRUE);

  EXPECT_EQ(TakeEntryPointLines(), (Lines{{1, "[OrvaneVC] Sensor: 6, Command: GO"},
                                          {0, "[OrvaneVC] Identify() request."},
                                          {1, "[OrvaneVC] Routed Message, Sensor: 6, Size: 0"},
                                          {0, "[OrvaneVC] ResetSensor(), Sensor: 6"},
                                          {0, "[OrvaneVC] IsSensorHealthy(), Sensor: 6"}}));
  // The started sensor is untouched by all of it.
  EXPECT_EQ(Api().SendCommand(5, 0, szCommand), TRUE);
}

TEST_F(HostCallsTest, ShutdownOfAnIndexNeverStartedFailsAfterItsLine) {
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  ASSERT_EQ(Start(2), TRUE);
  capture::Log::Take();
  EXPECT_EQ(Api().Shutdown(9), FALSE);
  EXPECT_EQ(TakeEntryPointLines(), (Lines{{1, "[OrvaneVC] Shutdown (Index: 9)."}}));
  char szCommand[] = "";
  EXPECT_EQ(Api().SendCommand(1, 0, szCommand), TRUE);
  EXPECT_EQ(Api().SendCommand(2, 0, szCommand), TRUE);
}

TEST_F(HostCallsTest, TheLastShutdownsLineIsTheLastLineAndTheLinkCloses) {
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  ASSERT_EQ(Start(2), TRUE);
  capture::Log::Take();
  EXPECT_EQ(Api().Shutdown(1), TRUE);
  EXPECT_FALSE(it::PortIsFree(m_wPort)) << "sensor 2 still uses the link";
  EXPECT_EQ(Api().Shutdown(2), TRUE);
  EXPECT_EQ(TakeEntryPointLines(), (Lines{{1, "[OrvaneVC] Shutdown (Index: 1)."},
                                          {1, "[OrvaneVC] Shutdown (Index: 2)."}}));

  // The callback went with the last sensor: lines that would follow reach no one.
  char szCommand[] = "GO";
  EXPECT_EQ(Api().SendCommand(2, 0, szCommand), FALSE);
  EXPECT_EQ(Api().IsSensorHealthy(2), TRUE);
  EXPECT_EQ(Api().GetModuleVersion(), 3.0);
  EXPECT_TRUE(capture::Log::Take().empty());

  // The socket and the sentinel went too.
  EXPECT_TRUE(it::PortIsFree(m_wPort));
  EXPECT_TRUE(it::WaitUntil([&] { return it::ThreadCount() == m_iThreadsBeforeLoad; }));
}

TEST_F(HostCallsTest, NullPointersGiveTheFailureValueNotACrash) {
  LoadDefault();
  EXPECT_EQ(Api().Startup(nullptr, 0, 0, 0, &capture::Log::Callback, 0), FALSE);
  EXPECT_TRUE(capture::Log::Take().empty());

  // The refused call changed nothing: this start is the first, and installs the log.
  ASSERT_EQ(Start(1), TRUE);
  EXPECT_EQ(TakeEntryPointLines(), (Lines{{1, "[OrvaneVC] Startup (Index: 1, AutoStart: 0)"}}));

  EXPECT_EQ(Api().RetrieveStatus(nullptr, nullptr, nullptr, nullptr, 1), FALSE);
  EXPECT_EQ(Api().SendCommand(1, 0, nullptr), TRUE);
  EXPECT_EQ(Api().Identify(nullptr, 1), FALSE);
  EXPECT_EQ(Api().RouteMessage(nullptr, 0, 0, 0, 1), FALSE);
  EXPECT_EQ(TakeEntryPointLines(), (Lines{{1, "[OrvaneVC] Sensor: 1, Command: "},
                                          {0, "[OrvaneVC] Identify() request."},
                                          {1, "[OrvaneVC] Routed Message, Sensor: 1, Size: 0"}}));
  // Still started and served.
  EXPECT_EQ(Api().IsSensorHealthy(1), TRUE);
  EXPECT_EQ(Api().Shutdown(1), TRUE);
}

}  // namespace
