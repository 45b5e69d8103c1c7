#include "tools/vehicle/RateWatch.h"

#include <algorithm>
#include <cstdio>

#include "tools/vehicle/VehicleOptions.h"

namespace orvvehicle {

void RateWatch::Sent(double dNow, double dSilent) {
  ++m_qwFrames;
  const double dSpan = dNow - m_dFrom - (dSilent - m_dSilentFrom);
  if (m_bTold || dNow - m_dFrom < 1.0) return;
  const double dReached = static_cast<double>(m_qwFrames) / std::max(dSpan, 1e-9);
  if (dReached < 0.95 * m_dRate) {
    std::fprintf(stderr,
                 "%s: warning: reached only %.0f frames/s of the %.0f asked (over %.1f s of "
                 "sending); this machine sends no faster\n",
                 kTool, dReached, m_dRate, dSpan);
    m_bTold = true;
  }
  m_dFrom = dNow;
  m_dSilentFrom = dSilent;
  m_qwFrames = 0;
}

}  // namespace orvvehicle
