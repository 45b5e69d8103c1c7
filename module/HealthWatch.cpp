// The health watch: a sentinel that samples the link of every sensor each period.

#include "module/DriverApp.h"
#include "sensors/VehicleSensor.h"

bool CDriverApp::SetHealthWatch(const bool &bOn, const DWORD &dwPeriod) {
  try {
    if (!bOn) {
      DeleteSentinel(TakeSentinel());
      return true;
    }
    CWatchSentinel *pFailed = nullptr;
    {
      CCriticalGuard guard(m_csWatch);
      if (m_pWatchSentinel != nullptr) return true;
      try {
        m_pWatchSentinel = new CWatchSentinel(dwPeriod);
      } catch (...) {
        m_pWatchSentinel = nullptr;
      }
      if (m_pWatchSentinel == nullptr) return false;
      if (m_pWatchSentinel->SetHealthCheckCallback(&HealthCheckCallback, this)) return true;
      // A sentinel that cannot call back (its thread did not start) is no watch:
      // kept, it would make every later start believe the watch is on.
      pFailed = m_pWatchSentinel;
      m_pWatchSentinel = nullptr;
    }
    delete pFailed;
    return false;
  } catch (...) {
    return false;
  }
}

CWatchSentinel *CDriverApp::TakeSentinel() {
  CCriticalGuard guard(m_csWatch);
  CWatchSentinel *pSentinel = m_pWatchSentinel;
  m_pWatchSentinel = nullptr;
  return pSentinel;
}

void CDriverApp::DeleteSentinel(CWatchSentinel *pSentinel) { delete pSentinel; }

CWatchSentinel *CDriverApp::RetireWhenIdle() {
  try {
    // Shutdowns lower the count outside the module lock, so a count read as 0
    // here stays 0 until the lock is released; starts raise it only under it.
    if (StartCount() != 0 || !m_SensorList.IsEmpty()) return nullptr;
    SetLogCallback(nullptr);
    // With no sensor left the link is gone; the next one starts from 0.
    m_LinkReport.Restart();
    return TakeSentinel();
  } catch (...) {
    return nullptr;
  }
}

bool CDriverApp::IsHealthWatchOn() {
  CCriticalGuard guard(m_csWatch);
  return m_pWatchSentinel != nullptr;
}

void HealthCheckCallback(void *pContext, const int &iSensorIndex) {
  if (pContext == nullptr) return;
  static_cast<CDriverApp *>(pContext)->RunHealthCheck(iSensorIndex);
}

void CDriverApp::RunHealthCheck(const int &iSensorIndex) noexcept {
  try {
    CCriticalGuard guard(m_csSensors);
    std::vector<int> indices;
    if (iSensorIndex == -1) {
      indices = m_SensorList.Indices();
    } else if (iSensorIndex >= 0) {
      indices.push_back(iSensorIndex);
    }
    for (const int iIndex : indices) {
      // Every sensor in the table is a vehicle sensor.
      auto *pSensor = static_cast<CVehicleSensor *>(m_SensorList.Lookup(iIndex));
      if (pSensor != nullptr) pSensor->ReportHealth();
    }
    if (iSensorIndex == -1) ReportLink();
  } catch (...) {
  }
}

void CDriverApp::ReportLink() {
  tagLINKSAMPLE sample;
  if (!CVehicleSensor::SampleLink(sample)) return;
  m_LinkReport.Check(m_HostLog, sample.stats, sample.lastRefusal, sample.dwSender,
                     CSystemTime::GetTickCount());
}
