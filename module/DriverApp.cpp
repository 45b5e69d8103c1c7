#include "module/DriverApp.h"

#include "module/HostLog.h"
#include "module/LinkSettings.h"
#include "platform/Afx.h"
#include "platform/ModuleHold.h"
#include "sensors/VehicleSensor.h"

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
    const orvane::LinkSettings settings = orvane::ReadLinkSettings();
    m_strAddress = settings.strAddress;
    m_dwPort = settings.dwPort;
    if (!settings.strUnusedFile.empty()) {
      m_strUnusedSettings = settings.strUnusedFile + " not used (" + settings.strUnusedReason + ")";
    } else if (!settings.wrongTypes.empty()) {
      m_strUnusedSettings = settings.strSource + ": ";
      for (size_t i = 0; i < settings.wrongTypes.size(); ++i) {
        m_strUnusedSettings += (i == 0 ? "" : "; ") + settings.wrongTypes[i];
      }
    }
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

void CDriverApp::HoldWhileRunning() {
  if (!m_bModuleHeld) m_bModuleHeld = orvane::HoldModule();
}

bool CDriverApp::GiveUpHoldWhenIdle() {
  if (!m_bModuleHeld || StartCount() != 0 || !m_SensorList.IsEmpty()) return false;
  m_bModuleHeld = false;
  return true;
}

CDriverApp *GetDriverApp() {
  auto *pApp = dynamic_cast<CDriverApp *>(CDriverModule::GetInstance());
  return pApp != nullptr && pApp->IsRunning() ? pApp : nullptr;
}
