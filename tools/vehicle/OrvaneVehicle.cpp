// orvane-vehicle: a vehicle computer on the bench. Sends well-formed 128-byte
// frames of type 1 and type 2 over UDP at a chosen rate and mix, injects faults
// and silences, or replays the UDP payloads of a pcap / pcapng capture or the
// frames of a capture of orvane-host.
//
// Its parts: VehicleOptions (the options), Sender (the socket), Traffic (the
// generated frames, with FaultSchedule and RateWatch), Replay (a pcap file sent
// again), CaptureReplay (a capture of orvane-host sent again) and Pacing (the
// clock, the sleeps, the stop signals).
#include <cstdio>
#include <string>

#include "tools/common/ToolSupport.h"
#include "tools/vehicle/Pacing.h"
#include "tools/vehicle/Replay.h"
#include "tools/vehicle/Sender.h"
#include "tools/vehicle/Traffic.h"
#include "tools/vehicle/VehicleOptions.h"

using orvtools::kExitOk;
using orvvehicle::kTool;

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  orvvehicle::Options options;
  bool bStop = false;
  const int iStatus = orvvehicle::ParseOptions(argc, argv, &options, &bStop);
  if (iStatus != kExitOk || bStop) return iStatus;
  orvvehicle::Sender sender;
  const std::string strError = sender.Open(options);
  if (!strError.empty()) {
    // A malformed address is a usage error; one the system refuses is not.
    const bool bUsage = strError.rfind("invalid", 0) == 0;
    return bUsage ? orvtools::UsageError(kTool, strError) : orvtools::Failure(kTool, strError);
  }
  orvvehicle::InstallStopHandlers();
  return options.strReplay.empty() ? orvvehicle::Generate(options, sender)
                                   : orvvehicle::Replay(options, sender);
}
