// The vehicle's pacing: its monotonic clock, sleeps that a stop signal (SIGINT,
// SIGTERM) ends at once, and the run's bounds in time.
//
// Thread rules: the vehicle's one thread; the stop flag is set by the signal
// handler and only read elsewhere.
#ifndef ORVANE_TOOLS_VEHICLE_PACING_H
#define ORVANE_TOOLS_VEHICLE_PACING_H

#include "tools/vehicle/VehicleOptions.h"

namespace orvvehicle {

// From then on SIGINT and SIGTERM set the stop flag instead of ending the process.
void InstallStopHandlers();
// A stop signal came.
bool StopRequested();

// The monotonic clock, seconds.
double Now();

// Sleeps until the monotonic time dAt; false when a stop signal came first.
bool SleepUntil(double dAt);

// The run's bounds: -d limits its time, whatever the pace, and -n its frames.
class RunLimit {
 public:
  // The run starts now.
  explicit RunLimit(const Options &options);
  // When the run started, on Now().
  double Start() const { return m_dStart; }
  // Waits until dAt seconds into the run; false when the run ends first (its
  // time is up, or a stop signal came).
  bool WaitFor(double dAt) const;

 private:
  double m_dStart;  // the run's start, seconds on Now()
  double m_dEnd;    // its end by -d, seconds on Now(); infinity without -d
};

}  // namespace orvvehicle

#endif  // ORVANE_TOOLS_VEHICLE_PACING_H
