// The settings the module reads at its next load, for tests: value lines of the
// module's key, as the registry editor writes them ("Address"="...",
// "Port"=dword:...).
//
// On Linux they go to a registry file of the test process's own, named by
// ORVANE_REGISTRY. On Windows they go into the real registry, in a key of the test
// process's own that stands in for HKEY_USERS for the whole process
// (RegOverridePredefKey), so that parallel tests and the machine's own settings stay
// apart. Threads: the test's thread, while the module is not loaded.
#ifndef ORVANE_TESTS_SUPPORT_SETTINGS_H
#define ORVANE_TESTS_SUPPORT_SETTINGS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace testsupport {

// A registry file holding these value lines in the module's key.
inline std::string SettingsText(const std::string &strValues) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n" +
         strValues;
}

inline void WriteSettings(const std::string &strPath, const std::string &strValues) {
  std::ofstream(strPath, std::ios::binary | std::ios::trunc) << SettingsText(strValues);
}

inline std::string AddressLine(const std::string &strAddress) {
  return "\"Address\"=\"" + strAddress + "\"\r\n";
}

inline std::string PortLine(uint32_t dwPort) {
  char szLine[32];
  std::snprintf(szLine, sizeof szLine, "\"Port\"=dword:%08x\r\n", dwPort);
  return szLine;
}

#ifdef _WIN32

// The key below the stand-in for HKEY_USERS that the module opens.
constexpr char kSettingsKey[] = ".DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane";

// The test process's stand-in for HKEY_USERS, made and put in place on first use.
inline HKEY SettingsRoot() {
  static const HKEY s_hRoot = [] {
    const std::string strKey =
        "Software\\OrvaneTests\\" + std::to_string(GetCurrentProcessId());
    HKEY hKey = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, strKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                    KEY_ALL_ACCESS, nullptr, &hKey, nullptr);
    RegOverridePredefKey(HKEY_USERS, hKey);
    return hKey;
  }();
  return s_hRoot;
}

inline void ForgetSettings() { RegDeleteTreeA(SettingsRoot(), ".DEFAULT"); }

// Takes the lines "Name"="text", "Name"=dword:hhhhhhhh and "Name"=hex:hh,hh,..; other
// lines fail the test.
inline void UseSettings(const std::string &strValues) {
  ForgetSettings();
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(SettingsRoot(), kSettingsKey, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  std::istringstream lines(strValues);
  std::string strLine;
  while (std::getline(lines, strLine)) {
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
    const size_t iEnd = strLine.find("\"=");
    ASSERT_TRUE(strLine.size() > 2 && strLine[0] == '"' && iEnd != std::string::npos) << strLine;
    const std::string strName = strLine.substr(1, iEnd - 1);
    const std::string strData = strLine.substr(iEnd + 2);
    if (strData.rfind("dword:", 0) == 0) {
      const DWORD dwValue = static_cast<DWORD>(std::stoul(strData.substr(6), nullptr, 16));
      RegSetValueExA(hKey, strName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dwValue),
                     sizeof dwValue);
    } else if (strData.rfind("hex:", 0) == 0) {
      std::string strBytes;
      std::istringstream hex(strData.substr(4));
      for (std::string strByte; std::getline(hex, strByte, ',');) {
        strBytes.push_back(static_cast<char>(std::stoul(strByte, nullptr, 16)));
      }
      RegSetValueExA(hKey, strName.c_str(), 0, REG_BINARY,
                     reinterpret_cast<const BYTE *>(strBytes.data()),
                     static_cast<DWORD>(strBytes.size()));
    } else {
      ASSERT_TRUE(strData.size() >= 2 && strData.front() == '"' && strData.back() == '"') << strLine;
      const std::string strText = strData.substr(1, strData.size() - 2);
      RegSetValueExA(hKey, strName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(strText.c_str()),
                     static_cast<DWORD>(strText.size() + 1));
    }
  }
  RegCloseKey(hKey);
}

inline void UseNoSettings() { ForgetSettings(); }

#else

// The registry file of this test process: ctest runs test processes side by side.
inline std::string SettingsPath() {
  return testing::TempDir() + "orvane-settings-" + std::to_string(getpid()) + ".reg";
}

inline void UseSettings(const std::string &strValues) {
  WriteSettings(SettingsPath(), strValues);
  setenv("ORVANE_REGISTRY", SettingsPath().c_str(), 1);
}

inline void UseNoSettings() { setenv("ORVANE_REGISTRY", "/nonexistent/orvane-test.reg", 1); }

inline void ForgetSettings() {
  unsetenv("ORVANE_REGISTRY");
  std::remove(SettingsPath().c_str());
}

#endif

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_SETTINGS_H
