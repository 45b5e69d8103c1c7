#include "tools/vehicle/FaultSchedule.h"

namespace orvvehicle {

FaultSchedule::FaultSchedule(const uint32_t *pdwShares) : m_pdwShares(pdwShares) {
  for (int i = 0; i < kFaultKinds; ++i) m_dwAll += pdwShares[i];
}

int FaultSchedule::Next() {
  for (int i = 0; i < kFaultKinds; ++i) m_llDue[i] += m_pdwShares[i];
  m_llDueAll += m_dwAll;
  if (m_llDueAll < kShareScale) return -1;
  m_llDueAll -= kShareScale;
  int iFault = -1;
  for (int i = 0; i < kFaultKinds; ++i) {
    if (m_pdwShares[i] != 0 && (iFault < 0 || m_llDue[i] > m_llDue[iFault])) iFault = i;
  }
  m_llDue[iFault] -= kShareScale;
  return iFault;
}

}  // namespace orvvehicle
