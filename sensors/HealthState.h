// CHealthState: a sensor's health verdict, which turns only after a run of like
// samples.
//
// Each silent sample moves the counter up, each responding one down, within 0 and 5;
// reaching 5 turns the verdict unhealthy, reaching 0 turns it healthy again. A forced
// update sets the verdict and the counter at once. Thread-safe: m_csState makes each
// call one step, and is never held while another lock is taken.
#ifndef ORVANE_SENSORS_HEALTHSTATE_H
#define ORVANE_SENSORS_HEALTHSTATE_H

#include "platform/UtilityLibrary.h"

class CHealthState {
 public:
  CHealthState();
  virtual ~CHealthState();
  CHealthState(const CHealthState &) = delete;
  CHealthState &operator=(const CHealthState &) = delete;

  // True when an unforced sample changed the verdict; a forced one reports false.
  bool Update(const bool &bResponding, const bool &bForce) noexcept;
  bool IsHealthy() noexcept;

 private:
  friend class CTestAccess;  // tests read the counter

  int Count() ORVANE_EXCLUDES(m_csState);

  const int m_iLowerBound = 0;  // counter value at which the verdict turns healthy
  const int m_iUpperBound = 5;  // counter value at which the verdict turns unhealthy
  CCritical m_csState;          // guards m_bUnhealthy and m_iCount
  // the verdict: true while the sensor is not responding
  bool m_bUnhealthy ORVANE_GUARDED_BY(m_csState) = false;
  // the counter, from m_iLowerBound to m_iUpperBound
  int m_iCount ORVANE_GUARDED_BY(m_csState) = 0;
};

#endif  // ORVANE_SENSORS_HEALTHSTATE_H
