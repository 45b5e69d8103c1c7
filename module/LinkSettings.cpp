#include "module/LinkSettings.h"

#include <cstring>

#include "platform/Format.h"
#include "platform/Registry.h"

namespace orvane {

const char kLinkSettingsKey[] = ".DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane";

namespace {

constexpr DWORD kAddressBufferSize = 16;  // 15 characters and the NUL

// A value's type as the registry editor and its files show it.
std::string TypeName(DWORD dwType) {
  switch (dwType) {
    case REG_SZ:
      return "text";
    case REG_EXPAND_SZ:
      return "expandable text";
    case REG_MULTI_SZ:
      return "a text list";
    case REG_BINARY:
      return "hex bytes";
    case REG_DWORD:
      return "a dword";
    case REG_QWORD:
      return "a qword";
    default:
      return Format("a value of type %lu", static_cast<unsigned long>(dwType));
  }
}

// A query's bytes are the value only when the value is of the type asked for: the
// bytes of "80" are no port.
void ReadAddress(HKEY hKey, LinkSettings &settings) {
  char szAddress[kAddressBufferSize] = {};
  DWORD dwType = 0;
  DWORD cbData = kAddressBufferSize;
  const LONG lResult = RegQueryValueExA(hKey, "Address", nullptr, &dwType,
                                        reinterpret_cast<LPBYTE>(szAddress), &cbData);
  if (lResult != ERROR_SUCCESS && lResult != ERROR_MORE_DATA) return;
  if (dwType != REG_SZ && dwType != REG_EXPAND_SZ) {
    settings.wrongTypes.push_back("Address is " + TypeName(dwType) + ", not text");
  } else if (lResult == ERROR_MORE_DATA) {
    settings.oddValues.push_back("Address is longer than 15 characters, so the default stays");
  } else if (cbData > 0) {
    settings.strAddress.assign(szAddress, strnlen(szAddress, kAddressBufferSize));
  }
}

void ReadPort(HKEY hKey, LinkSettings &settings) {
  DWORD dwPort = 0;
  DWORD dwType = 0;
  DWORD cbData = sizeof dwPort;
  const LONG lResult =
      RegQueryValueExA(hKey, "Port", nullptr, &dwType, reinterpret_cast<LPBYTE>(&dwPort), &cbData);
  if (lResult != ERROR_SUCCESS && lResult != ERROR_MORE_DATA) return;
  const unsigned long ulBytes = cbData;
  if (dwType != REG_DWORD && dwType != REG_BINARY) {
    settings.wrongTypes.push_back("Port is " + TypeName(dwType) + ", not a dword");
  } else if (cbData != sizeof dwPort) {
    // On a failed query cbData is the size the value needs.
    settings.wrongTypes.push_back(dwType == REG_DWORD
                                      ? Format("Port is a dword of %lu bytes, not 4", ulBytes)
                                      : Format("Port is %lu hex bytes, not 4", ulBytes));
  } else {
    settings.dwPort = dwPort;
    // Taken as a dword; the reference host still says that the form is unusual.
    if (dwType == REG_BINARY) {
      settings.oddValues.push_back(
          Format("Port is stored as hex bytes, not as a dword; its 4 bytes read as %lu",
                 static_cast<unsigned long>(dwPort)));
    }
  }
}

}  // namespace

LinkSettings ReadLinkSettings() {
  LinkSettings settings;
  settings.strSource = RegSource();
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
