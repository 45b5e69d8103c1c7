// The vehicle's generated traffic: frames of type 1 and 2 in the mix asked, each
// with the sequence number of its type, at the rate asked, with the fault shares,
// silences, restarts and another sender's bursts; and the line that reports what
// went out.
//
// Thread rules: the vehicle's one thread.
#ifndef ORVANE_TOOLS_VEHICLE_TRAFFIC_H
#define ORVANE_TOOLS_VEHICLE_TRAFFIC_H

#include "tools/vehicle/Sender.h"
#include "tools/vehicle/VehicleOptions.h"

namespace orvvehicle {

// Sends until the count, the duration or a stop signal ends the run; the exit
// status, a send error's message already printed.
int Generate(const Options &options, Sender &sender);

}  // namespace orvvehicle

#endif  // ORVANE_TOOLS_VEHICLE_TRAFFIC_H
