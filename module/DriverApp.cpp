#include "module/DriverApp.h"

#include <cstdarg>

#include "module/LinkSettings.h"
#include "platform/Afx.h"
#include "platform/Format.h"
#include "platform/ModuleHold.h"
#include "sensors/VehicleSensor.h"

CDriverApp::CDriverApp()
    : CWinApp(nullptr), m_strAddress(ORVANE_DEFAULT_ADDRESS), m_dwPort(ORVANE_DEFAULT_PORT), m_pWatchSentinel(nullptr) {}

CDriverApp::~CDriverApp() {
  const bool bOff = false;
  SetHealthWatch(bOff, 0);
  // The sensors give their references back as they go; the last one destroys the
  // shared interface.
  m_SensorList.DeleteAll();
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
  strUnused.swap(m_strUnusedSettings);
  if (strUnused.empty()) return;
  m_HostLog.Write(1, -1, -1, "[OrvaneVC] Settings from %s; using %s:%lu.", strUnused.c_str(),
                  GetAddress().c_str(), static_cast<unsigned long>(GetPort()));
}

std::string CDriverApp::GetAddress() const {
  std::string strAddress;
  try {
    strAddress = m_strAddress;
  } catch (...) {
  }
  return strAddress;
}

DWORD CDriverApp::GetPort() const { return m_dwPort; }

void CDriverApp::HoldWhileRunning() {
  if (!m_bModuleHeld) m_bModuleHeld = orvane::HoldModule();
}

bool CDriverApp::GiveUpHoldWhenIdle() {
  // The start count does not matter: a start that failed counts, but runs nothing.
  if (!m_bModuleHeld || !m_SensorList.IsEmpty() || IsHealthWatchOn()) return false;
  m_bModuleHeld = false;
  return true;
}

CDriverApp *GetDriverApp() {
  // CDriverModule's constructor registers the object before its CDriverApp part exists; the cast
  // gives NULL then.
  auto *pApp = dynamic_cast<CDriverApp *>(CDriverModule::GetInstance());
  return pApp != nullptr && pApp->IsRunning() ? pApp : nullptr;
}

bool HostLogStatus(const bool &bFailed, const int &iCode, const char *pszFormat, ...) {
  try {
    if (GetDriverApp() == nullptr) return false;
    va_list args;
    va_start(args, pszFormat);
    std::string strLine;
    try {
      strLine = orvane::FormatV(pszFormat, args);
    } catch (...) {
      va_end(args);
      throw;
    }
    va_end(args);
    return HostLog(2, bFailed ? 0 : 1, iCode, "%s", strLine.c_str());
  } catch (...) {
    return false;
  }
}
