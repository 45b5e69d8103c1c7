/*
 * Keeps the one registered module object and, under m_csHost, the host's log callback and the
 * count of starts. The first object built registers itself and becomes the sensors' log; a later
 * one stays unregistered, and its destructor leaves the first in place.
 */
#include "module/DriverModule.h"

#include <string>

#include "module/HostLog.h"
#include "platform/Format.h"
#include "sensors/VehicleSensor.h"

// Constant initialisation: set before any constructor runs, so it cannot wipe out the registration
// of a global object built in another source file.
CDriverModule *CDriverModule::s_pInstance = nullptr;

CDriverModule::CDriverModule()
    : m_bSettingsLoaded(false),
      m_iStartCount(0),
      m_dModuleVersion(2.0),
      m_pfnLogCallback(nullptr) {
  if (s_pInstance != nullptr) return;
  s_pInstance = this;
  CVehicleSensor::SetLog(this);
}

CDriverModule::~CDriverModule() {
  if (s_pInstance != this) return;
  CVehicleSensor::SetLog(nullptr);
  s_pInstance = nullptr;
}

CDriverModule *CDriverModule::GetInstance() { return s_pInstance; }

void CDriverModule::SetLogCallback(LOGCALLBACK pfnLogCallback) {
  CCriticalGuard guard(m_csHost);
  m_pfnLogCallback = pfnLogCallback;
}

int CDriverModule::IncrementStartCount() {
  CCriticalGuard guard(m_csHost);
  return ++m_iStartCount;
}

int CDriverModule::DecrementStartCount() {
  CCriticalGuard guard(m_csHost);
  // A shutdown without a start goes from 0 to -1 and back to 0; otherwise the next start would
  // bring the count only to 0 and look idle.
  if (--m_iStartCount < 0) m_iStartCount = 0;
  return m_iStartCount;
}

int CDriverModule::StartCount() {
  CCriticalGuard guard(m_csHost);
  return m_iStartCount;
}

bool CDriverModule::WriteLine(int iLevel, int iStatus, int iCode, const char *pszFormat,
                              va_list args) {
  // Held through the callback, so once SetLogCallback returns, no call to the previous callback is
  // still running.
  CCriticalGuard guard(m_csHost);
  if (m_pfnLogCallback == nullptr) return false;
  const std::string strLine = orvane::FormatV(pszFormat, args);
  if (strLine.empty()) return false;
  return m_pfnLogCallback(iLevel, iStatus, iCode, strLine.c_str()) != 0;
}

bool CDriverModule::WriteStatus(const bool &bFailed, const int &iCode, const char *pszLine) {
  // The line is finished text: passed as the format itself, a percent sign in it would be read as
  // a conversion.
  return HostLogStatus(bFailed, iCode, "%s", pszLine);
}

bool CDriverModule::WriteNotice(const char *pszLine) { return HostLog(1, -1, -1, "%s", pszLine); }
