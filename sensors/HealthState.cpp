/*
 * Steadies a sensor's health verdict: samples step a clamped counter whose two ends alone flip the
 * flag, while a forced sample sets flag and counter together.
 */
#include "sensors/HealthState.h"

#include <algorithm>

CHealthState::CHealthState() = default;

CHealthState::~CHealthState() = default;

bool CHealthState::Update(const bool &bResponding, const bool &bForce) noexcept {
  try {
    CCriticalGuard guard(m_csState);
    if (bForce) {
      m_bUnhealthy = !bResponding;
      m_iCount = m_bUnhealthy ? m_iUpperBound : m_iLowerBound;
      return false;
    }
    // Between the bounds the old verdict stands: from 0, four silent samples reach 4, still
    // healthy; the fifth reaches 5 and returns true, a sixth false.
    m_iCount = std::clamp(m_iCount + (bResponding ? -1 : 1), m_iLowerBound, m_iUpperBound);
    bool bChanged = false;
    if (m_iCount == m_iUpperBound) {
      bChanged = !m_bUnhealthy;
      m_bUnhealthy = true;
    } else if (m_iCount == m_iLowerBound) {
      bChanged = m_bUnhealthy;
      m_bUnhealthy = false;
    }
    return bChanged;
  } catch (...) {
    return false;
  }
}

bool CHealthState::IsHealthy() noexcept {
  try {
    CCriticalGuard guard(m_csState);
    return !m_bUnhealthy;
  } catch (...) {
    return true;
  }
}

int CHealthState::Count() {
  CCriticalGuard guard(m_csState);
  return m_iCount;
}
