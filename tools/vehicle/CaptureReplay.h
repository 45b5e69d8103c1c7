// The vehicle's replay of a capture that orvane-host wrote (.orvcap): the frames
// of its records sent again at their estimated arrivals (FrameSchedule.h), so that
// a module receiving them at the original pace makes the same records, those its
// span closed included; and the line that reports what was sent.
//
// Thread rules: the vehicle's one thread.
#ifndef ORVANE_TOOLS_VEHICLE_CAPTUREREPLAY_H
#define ORVANE_TOOLS_VEHICLE_CAPTUREREPLAY_H

#include <string>

#include "tools/vehicle/Sender.h"
#include "tools/vehicle/VehicleOptions.h"

namespace orvvehicle {

// The file starts with a capture's magic, "ORVCAP01".
bool IsCaptureFile(const std::string &strPath);

// Replays the capture options.strReplay until its records, the count, the
// duration or a stop signal end it; the exit status, an error's message already
// printed. A file that ends inside an entry has the records before it replayed,
// then fails.
int ReplayCapture(const Options &options, Sender &sender);

}  // namespace orvvehicle

#endif  // ORVANE_TOOLS_VEHICLE_CAPTUREREPLAY_H
