// Which generated frames carry which damage: the shares of --bad-checksum,
// --bad-length, --unknown-type, --empty and --short spread evenly over the run,
// each kept exact.
//
// Thread rules: one thread; the shares it reads are the caller's and must outlive it.
#ifndef ORVANE_TOOLS_VEHICLE_FAULTSCHEDULE_H
#define ORVANE_TOOLS_VEHICLE_FAULTSCHEDULE_H

#include <cstdint>

#include "tools/vehicle/VehicleOptions.h"

namespace orvvehicle {

// Spreads the shares evenly, at most one fault per frame, and keeps each exact over
// the run: a frame is damaged each time the running sum of all the shares passes a
// whole frame, so the total is exact; the damage goes to the kind furthest behind
// its own share, so that no kind loses a fault to a frame that another took.
class FaultSchedule {
 public:
  // pdwShares: kFaultKinds shares in millionths, adding up to at most kShareScale.
  explicit FaultSchedule(const uint32_t *pdwShares);
  // The damage of the next frame, a Fault, or -1 for none.
  int Next();

 private:
  const uint32_t *m_pdwShares;        // millionths of the frames, per kind
  uint32_t m_dwAll = 0;               // their sum, at most kShareScale
  int64_t m_llDueAll = 0;             // millionths of a damaged frame due, all kinds
  int64_t m_llDue[kFaultKinds] = {};  // per kind; below 0 when ahead of its share
};

}  // namespace orvvehicle

#endif  // ORVANE_TOOLS_VEHICLE_FAULTSCHEDULE_H
