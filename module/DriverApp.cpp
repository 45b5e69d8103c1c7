#include "module/DriverApp.h"

#include <cstring>

#include "module/HostLog.h"
#include "platform/Afx.h"
#include "platform/Registry.h"
#include "sensors/VehicleSensor.h"

namespace {
constexpr char kSettingsKey[] = ".DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane";
constexpr DWORD kAddressBufferSize = 16;
}  // namespace

CDriverApp::CDriverApp()
    : CWinApp(nullptr), m_strAddress("127.0.0.1"), m_dwPort(3100), m_pWatchSentinel(nullptr) {}

CDriverApp::~CDriverApp() {
  const bool bOff = false;
  SetHealthWatch(bOff, 0);
  // The sensors release the shared interface as they go; whatever is left after
  // them goes exactly once, here.
  m_SensorList.DeleteAll();
  CVehicleSensor::DestroyVehicleIF();
}

BOOL CDriverApp::InitInstance() {
  if (!AfxSocketInit(nullptr)) return FALSE;
  ModuleVersion(3.0);
  LoadSettings();
  return TRUE;
}

int CDriverApp::ExitInstance() { return CWinApp::ExitInstance(); }

void CDriverApp::LoadSettings() {
  try {
    CCriticalGuard guard(m_csHost);
    if (m_bSettingsLoaded) return;
    m_bSettingsLoaded = true;
    HKEY hKey = nullptr;
    // Read access is all the module needs, so a host that may not write the
    // settings still gets them.
    if (RegOpenKeyExA(HKEY_USERS, kSettingsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
      std::string strFile;
      std::string strReason;
      if (orvane::RegLastOpenProblem(strFile, strReason)) {
        m_strUnusedSettings = strFile + " not used (" + strReason + ")";
      }
      return;
    }
    char szAddress[kAddressBufferSize] = {};
    DWORD dwType = 0;
    DWORD cbData = kAddressBufferSize;
    if (RegQueryValueExA(hKey, "Address", nullptr, &dwType, reinterpret_cast<LPBYTE>(szAddress),
                         &cbData) == ERROR_SUCCESS &&
        cbData > 0) {
      m_strAddress.assign(szAddress, strnlen(szAddress, kAddressBufferSize));
    }
    DWORD dwPort = 0;
    cbData = sizeof dwPort;
    if (RegQueryValueExA(hKey, "Port", nullptr, &dwType, reinterpret_cast<LPBYTE>(&dwPort),
                         &cbData) == ERROR_SUCCESS) {
      m_dwPort = dwPort;
    }
    RegCloseKey(hKey);
  } catch (...) {
  }
}

void CDriverApp::ReportUnusedSettings() {
  std::string strUnused;
  {
    CCriticalGuard guard(m_csHost);
    strUnused.swap(m_strUnusedSettings);
  }
  if (strUnused.empty()) return;
  HostLog(1, -1, -1, "[OrvaneVC] Settings from %s; using %s:%lu.", strUnused.c_str(),
          GetAddress().c_str(), static_cast<unsigned long>(GetPort()));
}

std::string CDriverApp::GetAddress() const {
  std::string strAddress;
  try {
    CCriticalGuard guard(m_csHost);
    strAddress = m_strAddress;
  } catch (...) {
  }
  return strAddress;
}

DWORD CDriverApp::GetPort() const {
  CCriticalGuard guard(m_csHost);
  return m_dwPort;
}

CDriverApp *GetDriverApp() {
  auto *pApp = dynamic_cast<CDriverApp *>(CDriverModule::GetInstance());
  return pApp != nullptr && pApp->IsRunning() ? pApp : nullptr;
}
