// The vehicle's replay: the UDP payloads of a pcap or pcapng file sent again, at
// the file's pace (or a multiple of it, or as fast as possible), optionally only
// those to one port; and the line that reports what was sent and what was not. A
// capture of orvane-host goes to CaptureReplay.h. Without libpcap a pcap file's
// replay reports that it is not available.
//
// Thread rules: the vehicle's one thread.
#ifndef ORVANE_TOOLS_VEHICLE_REPLAY_H
#define ORVANE_TOOLS_VEHICLE_REPLAY_H

#include "tools/vehicle/Sender.h"
#include "tools/vehicle/VehicleOptions.h"

namespace orvvehicle {

// Replays options.strReplay, a pcap, pcapng or capture file, until the file, the count, the
// duration or a stop signal ends it; the exit status, an error's message already printed.
int Replay(const Options &options, Sender &sender);

}  // namespace orvvehicle

#endif  // ORVANE_TOOLS_VEHICLE_REPLAY_H
