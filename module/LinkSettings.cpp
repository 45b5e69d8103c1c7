/*
 * Reads the link settings from the registry into a structure that starts out with the defaults, so
 * a value that cannot be read leaves its default in place. ReadLinkSettings opens the key and
 * hands it to ReadAddress and ReadPort, which note odd values as text instead of failing. LinkPort
 * turns the stored number into a port.
 */
#include "module/LinkSettings.h"

#include <cstring>

#include "platform/Format.h"
#include "platform/Registry.h"

namespace orvane {

const char kLinkSettingsKey[] = ".DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane";

namespace {

constexpr DWORD kAddressBufferSize = 16;  // 15 characters and the NUL

const char *TypeName(DWORD dwType) {
  switch (dwType) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
      return "text";
    case REG_BINARY:
      return "hex bytes";
    case REG_QWORD:
      return "a qword";
    default:
      return "a value of another type";
  }
}

void ReadAddress(HKEY hKey, LinkSettings &settings) {
  char szAddress[kAddressBufferSize] = {};
  DWORD dwType = 0;
  DWORD cbData = kAddressBufferSize;
  const LONG lResult = RegQueryValueExA(hKey, "Address", nullptr, &dwType,
                                        reinterpret_cast<LPBYTE>(szAddress), &cbData);
  if (lResult == ERROR_SUCCESS && cbData > 0) {
    // Registry text may come back without a NUL, so the search for its end stops at the buffer's
    // size.
    settings.strAddress.assign(szAddress, strnlen(szAddress, kAddressBufferSize));
  } else if (lResult == ERROR_MORE_DATA) {
    settings.oddValues.push_back("Address is longer than 15 characters, so the default stays");
  }
}

void ReadPort(HKEY hKey, LinkSettings &settings) {
  DWORD dwPort = 0;
  DWORD dwType = 0;
  DWORD cbData = sizeof dwPort;
  const LONG lResult =
      RegQueryValueExA(hKey, "Port", nullptr, &dwType, reinterpret_cast<LPBYTE>(&dwPort), &cbData);
  if (lResult == ERROR_SUCCESS) {
    // Taken whatever the type, with bytes the query did not fill left at 0. The text "80" with its
    // NUL is the three bytes 0x38 0x30 0x00, which read as 12344 on a little-endian machine.
    settings.dwPort = dwPort;
    if (dwType != REG_DWORD) {
      settings.oddValues.push_back(Format("Port is stored as %s, not as a dword; its %lu bytes read as %lu",
                                                TypeName(dwType), static_cast<unsigned long>(cbData),
                                                static_cast<unsigned long>(dwPort)));
    }
  } else if (lResult == ERROR_MORE_DATA) {
    settings.oddValues.push_back(
        Format("Port is stored as %s of more than 4 bytes, not as a dword, so the default stays",
                     TypeName(dwType)));
  }
}

}  // namespace

LinkSettings ReadLinkSettings() {
  LinkSettings settings;
  HKEY hKey = nullptr;
  // Read access is all the module needs, so a host that may not write the settings
  // still gets them.
  if (RegOpenKeyExA(HKEY_USERS, kLinkSettingsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
    RegLastOpenProblem(settings.strUnusedFile, settings.strUnusedReason);
    return settings;
  }
  settings.bKeyOpened = true;
  ReadAddress(hKey, settings);
  ReadPort(hKey, settings);
  RegCloseKey(hKey);
  return settings;
}

unsigned short LinkPort(const DWORD &dwPort) {
  // A plain cast would turn 68636 into 3100 and open a port that was not set.
  return dwPort > 0xFFFFu ? 0 : static_cast<unsigned short>(dwPort);
}

}  // namespace orvane
