#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FakeHostUtil.h"
#include "support/Capture.h"
#include "module/DriverApp.h"
#include "platform/WinApp.h"
#include "support/Settings.h"

namespace {

// The registry file stand-in is Linux's: on Windows the system's own registry
// answers, and its behaviour is not ours to test.
#ifndef _WIN32
const char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";
// Ends in CR LF, so the tests can append value lines straight after the header and this key.
const char kKey[] = "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n";

// Needs a running test, because current_test_info() is null outside one. The test's name in the
// path keeps two tests from sharing a file, but all rows of one test use the same path.
std::string TempPath() {
  return (testing::TempDir() + "orvane-settings-") +
         testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg";
}

// Binary mode keeps CR LF, NUL and the UTF-16 bytes exactly as the row gives them. The temporary
// stream closes at the end of the statement, so the file is complete before a module object reads
// it.
void WriteFile(const std::string &strPath, const std::string &strBytes) {
  std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strBytes;
}

// Holds for ASCII input, where the high byte of a UTF-16 unit is zero: after the byte-order mark
// FF FE, "P" becomes 50 00.
std::string Utf16Le(const std::string &strAscii) {
  std::string out = "\xFF\xFE";
  for (char c : strAscii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Owns its text, so the result of Load() stays valid after the module object it came from is gone.
struct Settings {
  std::string strAddress;
  DWORD dwPort;
};

// Loads a module object over the file (or no file) and reads its settings.
Settings Load(const std::string *pBytes) {
  const std::string strPath = TempPath();
  // An earlier row left its file at this same path; without the removal the "no file" row could
  // read it.
  std::remove(strPath.c_str());
  if (pBytes != nullptr) WriteFile(strPath, *pBytes);
  // Stays set until the lifetime object exists, since the file is read by then, and is cleared
  // afterwards so that later tests do not pick it up.
  setenv("ORVANE_REGISTRY", strPath.c_str(), 1);
  CDriverApp app;
  CModuleLifetime lifetime(app);
  unsetenv("ORVANE_REGISTRY");
  // The result is built before lifetime and app are destroyed, so both getters still run on a
  // started module.
  return Settings{app.GetAddress(), app.GetPort()};
}

struct SettingsCase {
  const char *pszName;
  // False means that no file is written at all and strBytes is ignored, which is a different case
  // from a file with no content.
  bool bFile;
  std::string strBytes;
  std::string strAddress;
  DWORD dwPort;
};

TEST(DriverAppSettings, CasesGiveWhatTheRegistryWould) {
  const std::string key = std::string(kHeader) + kKey;
  // A row that sets one value expects the default for the other. The "binary" row passes its
  // length because a plain literal would end at its first NUL. In "bad line skipped" the malformed
  // dword and the unclosed quote are passed over and the next Address line still counts.
  const SettingsCase cases[] = {
      {"no file", false, "", "127.0.0.1", 3100},
      {"no key", true,
       std::string(kHeader) +
           "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Other]\r\n\"Port\"=dword:00000001\r\n",
       "127.0.0.1", 3100},
      {"example", true, key + "\"Address\"=\"10.1.2.3\"\r\n\"Port\"=dword:00000c1c\r\n", "10.1.2.3",
       3100},
      {"15 characters", true, key + "\"Address\"=\"192.168.100.200\"\r\n", "192.168.100.200", 3100},
      {"16 characters", true, key + "\"Address\"=\"192.168.100.2000\"\r\n", "127.0.0.1", 3100},
      // Text (hex(1), UTF-16 in a version 5 file) that fills the buffer without a NUL.
      {"16 bytes without NUL", true,
       key + "\"Address\"=hex(1):31,00,32,00,33,00,34,00,35,00,36,00,37,00,38,00,39,00,30,00,31,00,"
             "32,00,33,00,34,00,35,00,36,00\r\n",
       "1234567890123456", 3100},
      {"address as expandable text", true,
       key + "\"Address\"=hex(2):31,00,2e,00,32,00,2e,00,33,00,2e,00,34,00,00,00\r\n", "1.2.3.4",
       3100},
      // Values of another type than their own are not used: the default stands.
      {"address as hex bytes", true, key + "\"Address\"=hex:31,2e,32,2e,33,2e,34,00\r\n",
       "127.0.0.1", 3100},
      {"address as a dword", true, key + "\"Address\"=dword:0a000001\r\n", "127.0.0.1", 3100},
      {"address as a text list", true,
       key + "\"Address\"=hex(7):31,00,2e,00,32,00,2e,00,33,00,2e,00,34,00,00,00,00,00\r\n",
       "127.0.0.1", 3100},
      {"empty address", true, key + "\"Address\"=\"\"\r\n", "", 3100},
      {"port 0", true, key + "\"Port\"=dword:00000000\r\n", "127.0.0.1", 0},
      {"port above 16 bits", true, key + "\"Port\"=dword:00010c1c\r\n", "127.0.0.1", 0x10C1C},
      {"port as long text", true, key + "\"Port\"=\"3101\"\r\n", "127.0.0.1", 3100},
      // Text that fits the 4-byte query is no number either: "80" is not 12344.
      {"port as short text", true, key + "\"Port\"=\"80\"\r\n", "127.0.0.1", 3100},
      {"port as three characters", true, key + "\"Port\"=\"310\"\r\n", "127.0.0.1", 3100},
      {"port as 4 hex bytes", true, key + "\"Port\"=hex:1d,0c,00,00\r\n", "127.0.0.1", 3101},
      {"port as 2 hex bytes", true, key + "\"Port\"=hex:1d,0c\r\n", "127.0.0.1", 3100},
      {"port as 8 hex bytes", true, key + "\"Port\"=hex:1d,0c,00,00,00,00,00,00\r\n", "127.0.0.1",
       3100},
      {"port as a qword", true, key + "\"Port\"=hex(b):1d,0c,00,00,00,00,00,00\r\n", "127.0.0.1",
       3100},
      {"port as a 2-byte dword", true, key + "\"Port\"=hex(4):1d,0c\r\n", "127.0.0.1", 3100},
      {"case of names", true,
       std::string(kHeader) + "[hkey_users\\.default\\software\\ZELTHA\\5183\\orvane]"
                              "\r\n\"ADDRESS\"=\"10.0.0.9\"\r\n\"port\"=dword:00000bb8\r\n",
       "10.0.0.9", 3000},
      {"regedit utf-16", true,
       Utf16Le(key + "\"Address\"=\"10.9.8.7\"\r\n\"Port\"=dword:00000c1d\r\n"), "10.9.8.7", 3101},
      {"no header", true, std::string(kKey) + "\"Port\"=dword:00000001\r\n", "127.0.0.1", 3100},
      {"binary", true, std::string("\x00\x01\x02\xFF\xFE\x00garbage", 14), "127.0.0.1", 3100},
      {"bad line skipped", true,
       key + "\"Port\"=dword:0000000g1\r\n\"Address\"=\"10.0.0.1\r\n\"Address\"=\"10.0.0.2\"\r\n",
       "10.0.0.2", 3100},
  };
  for (const SettingsCase &c : cases) {
    const Settings s = Load(c.bFile ? &c.strBytes : nullptr);
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    EXPECT_EQ(s.strAddress, c.strAddress) << c.pszName;
    EXPECT_EQ(s.dwPort, c.dwPort) << c.pszName;
  }
}

// What the first start after a load logs about the settings file, or "" for nothing.
std::string UnusedSettingsLine(const std::string *pBytes, const std::string &strPath) {
  std::remove(strPath.c_str());
  if (pBytes != nullptr) WriteFile(strPath, *pBytes);
  setenv("ORVANE_REGISTRY", strPath.c_str(), 1);
  CDriverApp app;
  CModuleLifetime lifetime(app);
  unsetenv("ORVANE_REGISTRY");
  // The file is gone before the report is asked for, so the reason has to come from what was noted
  // at load time. A second look at the disk would call a used file missing.
  std::remove(strPath.c_str());
  // Drops whatever loading or an earlier row logged, so that the count below covers the two
  // reports alone.
  capture::Log::Take();
  app.SetLogCallback(&capture::Log::Callback);
  app.ReportUnusedSettings();
  app.ReportUnusedSettings();  // told once only
  const auto lines = capture::Log::Take();
  if (lines.empty()) return "";
  EXPECT_EQ(lines.size(), 1u);
  // The early return above guarantees a first line here. ASSERT cannot be used in a function that
  // returns a string.
  EXPECT_EQ(lines[0].iLevel, 1);
  EXPECT_EQ(lines[0].iStatus, -1);
  EXPECT_EQ(lines[0].iCode, -1);
  return lines[0].strText;
}

TEST(DriverAppSettings, AFileOrValuesThatWereNotUsedAreNamedWithTheReason) {
  const std::string key = std::string(kHeader) + kKey;
  struct Case {
    const char *pszName;
    bool bFile;
    std::string strBytes;
    const char *pszWhat;  // after "Settings from <file>"; NULL: nothing logged
    // Rows may leave this out when both defaults stand; it is not looked at when pszWhat is NULL.
    const char *pszUsing = "127.0.0.1:3100";
  };
  // Silence does not mean that each value was taken: an address that is too long has the right
  // type, so it falls back to the default with nothing logged.
  const Case cases[] = {
      {"used", true, key + "\"Port\"=dword:00000c1d\r\n", nullptr},
      {"used, no values", true, key, nullptr},
      {"used, address too long", true, key + "\"Address\"=\"192.168.100.2000\"\r\n", nullptr},
      {"used, port as 4 hex bytes", true, key + "\"Port\"=hex:1d,0c,00,00\r\n", nullptr},
      {"no file", false, "", " not used (no such file)"},
      {"no header", true, std::string(kKey) + "\"Port\"=dword:00000001\r\n",
       " not used (not a registry file)"},
      {"no key", true, std::string(kHeader) + "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Other]\r\n",
       " not used (no such key)"},
      {"port as text", true, key + "\"Address\"=\"10.0.0.2\"\r\n\"Port\"=\"80\"\r\n",
       ": Port is text, not a dword", "10.0.0.2:3100"},
      {"both of another type", true,
       key + "\"Address\"=dword:0a000002\r\n\"Port\"=hex(b):50,00,00,00,00,00,00,00\r\n",
       ": Address is a dword, not text; Port is a qword, not a dword"},
      {"address as hex bytes", true,
       key + "\"Address\"=hex:31,2e,32,2e,33,2e,34,00\r\n\"Port\"=dword:00000c1d\r\n",
       ": Address is hex bytes, not text", "127.0.0.1:3101"},
      {"port as 2 hex bytes", true, key + "\"Port\"=hex:1d,0c\r\n", ": Port is 2 hex bytes, not 4"},
      {"port as 8 hex bytes", true, key + "\"Port\"=hex:1d,0c,00,00,00,00,00,00\r\n",
       ": Port is 8 hex bytes, not 4"},
      {"port as a 2-byte dword", true, key + "\"Port\"=hex(4):1d,0c\r\n",
       ": Port is a dword of 2 bytes, not 4"},
      {"port of type 0", true, key + "\"Port\"=hex(0):1d,0c,00,00\r\n",
       ": Port is a value of type 0, not a dword"},
  };
  const std::string strPath = TempPath();
  for (const Case &c : cases) {
    const std::string strLine = UnusedSettingsLine(c.bFile ? &c.strBytes : nullptr, strPath);
    if (c.pszWhat == nullptr) {
      EXPECT_EQ(strLine, "") << c.pszName;
    } else {
      EXPECT_EQ(strLine,
                "[OrvaneVC] Settings from " + strPath + c.pszWhat + "; using " + c.pszUsing + ".")
          << c.pszName;
    }
  }
  // A folder exists but cannot serve as the file, which is a reason apart from "no such file". The
  // null bytes keep the helper from trying to write to it.
  const std::string strFolder = testing::TempDir();
  EXPECT_EQ(UnusedSettingsLine(nullptr, strFolder),
            "[OrvaneVC] Settings from " + strFolder +
                " not used (not a regular file); using 127.0.0.1:3100.");
}

#endif  // _WIN32

// Port 1 is in place when the module loads. The settings then change to 2 and LoadSettings() is
// called again, and the port must still be 1.
TEST(DriverAppSettings, AreReadOnce) {
  testsupport::UseSettings(testsupport::PortLine(1));
  CDriverApp app;
  CModuleLifetime lifetime(app);
  testsupport::UseSettings(testsupport::PortLine(2));
  app.LoadSettings();
  testsupport::ForgetSettings();
  EXPECT_EQ(app.GetPort(), 1u);
}

// Wherever the settings live, the registry file here or the system's registry on
// Windows, a value of another type than its own is not used, and the first start
// says which and why.
TEST(DriverAppSettings, AValueOfAnotherTypeLeavesTheDefaultAndIsNamed) {
#ifdef _WIN32
  // The log line names its source, in words on Windows and as the file's path elsewhere.
  const std::string strSource = "the registry";
#else
  const std::string strSource = testsupport::SettingsPath();
#endif
  struct Case {
    const char *pszName;
    std::string strValues;
    const char *pszAddress;
    DWORD dwPort;
    const char *pszWhat;  // NULL: nothing logged
  };
  // The address row also sets port 3101, which differs from the default, so the line must show the
  // default address beside the port that was accepted.
  const Case cases[] = {
      {"port as text", "\"Port\"=\"80\"\r\n", "127.0.0.1", 3100, "Port is text, not a dword"},
      {"address as a dword", "\"Address\"=dword:0a000001\r\n" + testsupport::PortLine(3101),
       "127.0.0.1", 3101, "Address is a dword, not text"},
      {"port as 4 hex bytes", testsupport::AddressLine("10.0.0.1") + "\"Port\"=hex:1d,0c,00,00\r\n",
       "10.0.0.1", 3101, nullptr},
      {"port as 2 hex bytes", "\"Port\"=hex:1d,0c\r\n", "127.0.0.1", 3100,
       "Port is 2 hex bytes, not 4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    testsupport::UseSettings(c.strValues);
    CDriverApp app;
    CModuleLifetime lifetime(app);
    // The settings are withdrawn before anything is compared, so values and log line must both
    // rest on the one read at load.
    testsupport::ForgetSettings();
    EXPECT_EQ(app.GetAddress(), c.pszAddress);
    EXPECT_EQ(app.GetPort(), c.dwPort);
    capture::Log::Take();
    app.SetLogCallback(&capture::Log::Callback);
    app.ReportUnusedSettings();
    const auto lines = capture::Log::Take();
    if (c.pszWhat == nullptr) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Stops the test before lines[0] is touched if nothing was logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].iLevel, 1);
    EXPECT_EQ(lines[0].iStatus, -1);
    EXPECT_EQ(lines[0].iCode, -1);
    EXPECT_EQ(lines[0].strText, "[OrvaneVC] Settings from " + strSource + ": " + c.pszWhat +
                                    "; using " + c.pszAddress + ":" + std::to_string(c.dwPort) +
                                    ".");
  }
}

// Construction alone gives version 2 and no registration; the lifetime object brings version 3 and
// makes the instance known to GetDriverApp() and the exports.
TEST(DriverAppTest, VersionIsThreeOnceLoadedAndTheInstanceIsRegistered) {
  EXPECT_EQ(GetDriverApp(), nullptr);
  {
    CDriverApp app;
    EXPECT_EQ(app.ModuleVersion(), 2.0);
    EXPECT_EQ(GetDriverApp(), nullptr);  // not started yet
    CModuleLifetime lifetime(app);
    EXPECT_EQ(app.ModuleVersion(), 3.0);
    EXPECT_EQ(GetDriverApp(), &app);
    EXPECT_EQ(::GetModuleVersion(), 3.0);
  }
  // Leaving the block destroys lifetime first and app second. With no instance registered, the
  // exported version is 0.
  EXPECT_EQ(GetDriverApp(), nullptr);
  EXPECT_EQ(::GetModuleVersion(), 0.0);
}

// Both calls return the new count. A decrement at zero must stay at zero: at -1, the next start
// would bring the count to 0 instead of 1.
TEST(DriverAppTest, StartCountNeverGoesBelowZero) {
  CDriverApp app;
  EXPECT_EQ(app.DecrementStartCount(), 0);
  EXPECT_EQ(app.IncrementStartCount(), 1);
  EXPECT_EQ(app.IncrementStartCount(), 2);
  EXPECT_EQ(app.DecrementStartCount(), 1);
  EXPECT_EQ(app.DecrementStartCount(), 0);
  EXPECT_EQ(app.DecrementStartCount(), 0);
}

}  // namespace
