// The registry file the module reads its settings from (ORVANE_REGISTRY names it):
// value lines in the module's key.
#ifndef ORVANE_TESTS_SUPPORT_SETTINGS_H
#define ORVANE_TESTS_SUPPORT_SETTINGS_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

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

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_SETTINGS_H
