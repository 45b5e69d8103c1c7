// orvane-host.exe as a Windows user runs it: its own process beside orvanevc.dll,
// the settings in the registry, a vehicle sending over loopback, a capture that
// the capture reader takes whole (and, in a second test, orvane-records on Linux).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/Wait.h"
#include "tools/common/CaptureReader.h"

#include <iphlpapi.h>

namespace {

using Ms = std::chrono::milliseconds;

constexpr char kSettingsKey[] = ".DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane";
constexpr size_t kFramesPerRecord = 25;  // type-1 frames the module puts in one record
constexpr DWORD kExitPatienceMs = 30000;

// The host is another process, so the settings go into the prefix's registry
// itself, volatile, and are taken away at the end.
class RegistrySettings {
 public:
  explicit RegistrySettings(unsigned short wPort) {
    HKEY hKey = nullptr;
    m_bWritten = RegCreateKeyExA(HKEY_USERS, kSettingsKey, 0, nullptr, REG_OPTION_VOLATILE,
                                 KEY_WRITE, nullptr, &hKey, nullptr) == ERROR_SUCCESS;
    if (!m_bWritten) return;
    const char szAddress[] = "127.0.0.1";
    const DWORD dwPort = wPort;
    m_bWritten = RegSetValueExA(hKey, "Address", 0, REG_SZ,
                                reinterpret_cast<const BYTE *>(szAddress),
                                sizeof szAddress) == ERROR_SUCCESS &&
                 RegSetValueExA(hKey, "Port", 0, REG_DWORD,
                                reinterpret_cast<const BYTE *>(&dwPort),
                                sizeof dwPort) == ERROR_SUCCESS;
    RegCloseKey(hKey);
  }
  ~RegistrySettings() { RegDeleteKeyA(HKEY_USERS, kSettingsKey); }
  RegistrySettings(const RegistrySettings &) = delete;
  RegistrySettings &operator=(const RegistrySettings &) = delete;
  bool Written() const { return m_bWritten; }

 private:
  bool m_bWritten = false;
};

std::string SelfFolder() {
  char szSelf[MAX_PATH * 4];
  const DWORD cch = GetModuleFileNameA(nullptr, szSelf, sizeof szSelf);
  const std::string strSelf(szSelf, cch);
  return strSelf.substr(0, strSelf.find_last_of("\\/") + 1);
}

// orvane-host.exe from beside this program, with the arguments; killed at the end
// if it is still running.
class HostProcess {
 public:
  HostProcess(const std::string &strArguments, DWORD dwFlags = 0) {
    std::string strCommand = "\"" + SelfFolder() + "orvane-host.exe\" " + strArguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    m_bStarted = CreateProcessA(nullptr, &strCommand[0], nullptr, nullptr, FALSE, dwFlags,
                                nullptr, nullptr, &startup, &m_info) != 0;
  }
  ~HostProcess() {
    if (!m_bStarted) return;
    if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(m_info.hProcess, 99);
      WaitForSingleObject(m_info.hProcess, INFINITE);
    }
    CloseHandle(m_info.hThread);
    CloseHandle(m_info.hProcess);
  }
  HostProcess(const HostProcess &) = delete;
  HostProcess &operator=(const HostProcess &) = delete;

  bool Started() const { return m_bStarted; }
  DWORD Id() const { return m_info.dwProcessId; }
  // The exit status, or -1 when it has not ended within dwMs.
  long WaitForExit(DWORD dwMs) const {
    if (WaitForSingleObject(m_info.hProcess, dwMs) != WAIT_OBJECT_0) return -1;
    DWORD dwStatus = 0;
    GetExitCodeProcess(m_info.hProcess, &dwStatus);
    return static_cast<long>(dwStatus);
  }
  bool Running() const { return WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT; }

 private:
  bool m_bStarted = false;
  PROCESS_INFORMATION m_info{};
};

// Whether some socket has the UDP port bound, read from the system's table: a probe
// that bound the port itself would now and then take it from the host starting up.
bool PortIsBound(unsigned short wPort) {
  std::vector<unsigned char> table(sizeof(MIB_UDPTABLE));
  for (int iTry = 0; iTry < 4; ++iTry) {
    ULONG cb = static_cast<ULONG>(table.size());
    const DWORD dwResult = GetExtendedUdpTable(table.data(), &cb, FALSE, AF_INET, UDP_TABLE_BASIC, 0);
    if (dwResult == ERROR_INSUFFICIENT_BUFFER) {
      table.resize(cb);
      continue;
    }
    if (dwResult != NO_ERROR) return false;
    const auto *pTable = reinterpret_cast<const MIB_UDPTABLE *>(table.data());
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
      if (ntohs(static_cast<u_short>(pTable->table[i].dwLocalPort)) == wPort) return true;
    }
    return false;
  }
  return false;
}

// The module's socket holds the port once the host listens. The host binds the
// port for a moment first, to see that it is free; the port bound twice a quarter
// second apart is the module's.
bool WaitUntilListening(const HostProcess &host, unsigned short wPort) {
  const auto listening = [&] {
    if (!PortIsBound(wPort)) return false;
    std::this_thread::sleep_for(Ms(250));
    return PortIsBound(wPort);
  };
  return testsupport::PollUntil([&] { return !host.Running() || listening(); }, Ms(15000),
                                Ms(20)) &&
         host.Running();
}

struct CaptureCounts {
  bool bOpened = false;
  bool bEnded = false;  // read to its end without a fault
  bool bShutDown = false;  // the module's line of a sensor's shutdown is in it
  size_t cRecords = 0;
  int32_t iSensor = 0;  // of the last record
  uint16_t wPort = 0;   // from the capture's header
  std::string strFault;
};

CaptureCounts ReadCapture(const std::string &strPath) {
  CaptureCounts counts;
  orvtools::CaptureReader reader;
  orvtools::Fault fault;
  counts.bOpened = reader.Open(strPath, &fault);
  if (!counts.bOpened) {
    counts.strFault = fault.strWhat;
    return counts;
  }
  counts.wPort = reader.Port();
  for (;;) {
    orvtools::CaptureEntry entry;
    const auto result = reader.NextEntry(&entry, &fault);
    if (result == orvtools::CaptureReader::Result::kRecord) {
      if (entry.dwType == orvtools::kEntryRecord) {
        ++counts.cRecords;
        counts.iSensor = entry.record.iSensorIndex;
      } else if (entry.dwType == orvtools::kEntryLogLine &&
                 entry.log.strText.find("Shutdown (Index: ") != std::string::npos) {
        counts.bShutDown = true;
      }
      continue;
    }
    counts.bEnded = result == orvtools::CaptureReader::Result::kEnd;
    if (!counts.bEnded) counts.strFault = fault.strWhat;
    return counts;
  }
}

TEST(HostExeTest, WritesTheRecordsOfAVehicleToACapture) {
  const unsigned short wPort = testsupport::FreeUdpPort();
  const RegistrySettings settings(wPort);
  ASSERT_TRUE(settings.Written());
  const std::string strCapture = ORVANE_HOST_EXE_CAPTURE;
  std::remove(strCapture.c_str());
  HostProcess host("-d 3 -s 4 -o \"" + strCapture + "\"");
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(WaitUntilListening(host, wPort));

  const testsupport::PlainSocket vehicle(testsupport::kLoopback, 0);
  constexpr size_t kRecords = 8;
  ASSERT_TRUE(vehicle.SendFrames(wPort, 1, kRecords * kFramesPerRecord));
  EXPECT_EQ(host.WaitForExit(kExitPatienceMs), 0);

  const CaptureCounts counts = ReadCapture(strCapture);
  ASSERT_TRUE(counts.bOpened) << counts.strFault;
  EXPECT_TRUE(counts.bEnded) << counts.strFault;
  EXPECT_EQ(counts.wPort, wPort);
  // Loopback loses nothing here, but the first datagrams may beat the socket.
  EXPECT_GE(counts.cRecords, kRecords - 1);
  EXPECT_LE(counts.cRecords, kRecords);
  EXPECT_EQ(counts.iSensor, 4);
  EXPECT_TRUE(counts.bShutDown);
}

TEST(HostExeTest, CtrlCStopsItWithACompleteCapture) {
  // Ctrl-C goes through the console, which a run under ctest has none of.
  DWORD dwMode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &dwMode)) {
    // The run in a terminal that ctest makes for this test must not skip it.
    ASSERT_EQ(std::getenv("ORVANE_IN_TERMINAL"), nullptr) << "no console under the terminal";
    GTEST_SKIP() << "no console to send Ctrl-C through (error " << GetLastError() << ")";
  }
  const unsigned short wPort = testsupport::FreeUdpPort();
  const RegistrySettings settings(wPort);
  ASSERT_TRUE(settings.Written());
  const std::string strCapture = std::string(ORVANE_HOST_EXE_CAPTURE) + ".break";
  std::remove(strCapture.c_str());
  HostProcess host("-o \"" + strCapture + "\"");
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(WaitUntilListening(host, wPort));
  const testsupport::PlainSocket vehicle(testsupport::kLoopback, 0);
  ASSERT_TRUE(vehicle.SendFrames(wPort, 1, 2 * kFramesPerRecord));
  std::this_thread::sleep_for(Ms(200));

  // Ctrl-C to every process of the console, as a user's key press goes; this
  // program lets it pass.
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    GTEST_SKIP() << "no console to send Ctrl-C through (error " << GetLastError() << ")";
  }
  EXPECT_EQ(host.WaitForExit(kExitPatienceMs), 0);
  const CaptureCounts counts = ReadCapture(strCapture);
  EXPECT_TRUE(counts.bEnded) << counts.strFault;
  EXPECT_GE(counts.cRecords, 1u);
  // Stopped as by --duration: the sensors shut down, not the process ended.
  EXPECT_TRUE(counts.bShutDown);
}

}  // namespace
