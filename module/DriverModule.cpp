#include "module/DriverModule.h"

#include <cstdarg>

#include "sensors/VehicleSensor.h"

// Constant initialisation: set before any constructor runs, so it cannot wipe out the registration
// of a global object built in another source file.
CDriverModule *CDriverModule::s_pInstance = nullptr;

CDriverModule::CDriverModule() : m_bSettingsLoaded(false), m_iStartCount(0), m_dModuleVersion(2.0) {
  if (s_pInstance != nullptr) return;
  s_pInstance = this;
  CVehicleSensor::SetLog(&m_HostLog);
}

CDriverModule::~CDriverModule() {
  if (s_pInstance != this) return;
  CVehicleSensor::SetLog(nullptr);
  s_pInstance = nullptr;
}

CDriverModule *CDriverModule::GetInstance() { return s_pInstance; }

int CDriverModule::IncrementStartCount() {
  CCriticalGuard guard(m_HostLog.HostLock());
  return ++m_iStartCount;
}

int CDriverModule::DecrementStartCount() {
  CCriticalGuard guard(m_HostLog.HostLock());
  if (--m_iStartCount < 0) m_iStartCount = 0;
  return m_iStartCount;
}

int CDriverModule::StartCount() {
  CCriticalGuard guard(m_HostLog.HostLock());
  return m_iStartCount;
}

bool HostLog(int iLevel, int iStatus, int iCode, const char *pszFormat, ...) {
  CDriverModule *pThis = CDriverModule::GetInstance();  // NULL: "pthis is NULL"
  if (pThis == nullptr) return false;
  va_list args;
  va_start(args, pszFormat);
  const bool bSent = pThis->Log().WriteV(iLevel, iStatus, iCode, pszFormat, args);
  va_end(args);
  return bSent;
}
