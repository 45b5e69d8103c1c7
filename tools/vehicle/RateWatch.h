// Says once, on standard error, when the generated frames go out slower than
// asked: over each second of sending, below 95 % of the rate. The silences do
// not count as sending.
//
// Thread rules: one thread.
#ifndef ORVANE_TOOLS_VEHICLE_RATEWATCH_H
#define ORVANE_TOOLS_VEHICLE_RATEWATCH_H

#include <cstdint>

namespace orvvehicle {

class RateWatch {
 public:
  // dRate: frames per second asked; dStart: the run's start, seconds on Now().
  RateWatch(double dRate, double dStart) : m_dRate(dRate), m_dFrom(dStart) {}
  // A frame went out at dNow (seconds on Now()), dSilent seconds of silence into the run.
  void Sent(double dNow, double dSilent);

 private:
  const double m_dRate;      // frames per second asked
  double m_dFrom;            // start of the current window, seconds on Now()
  double m_dSilentFrom = 0;  // the silences' total at its start, seconds
  uint64_t m_qwFrames = 0;   // frames sent in it
  bool m_bTold = false;      // said once already
};

}  // namespace orvvehicle

#endif  // ORVANE_TOOLS_VEHICLE_RATEWATCH_H
