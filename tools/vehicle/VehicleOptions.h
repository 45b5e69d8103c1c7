// The options of orvane-vehicle: where the frames go, generated traffic (rate,
// mix, fault shares, silences, restarts, bursts of another sender) or a replay of
// a capture, and the run's bounds; their parsing with the --help text.
//
// Thread rules: ParseOptions on the main thread (the option loop sets getopt's
// globals); the vehicle has no other thread.
#ifndef ORVANE_TOOLS_VEHICLE_VEHICLEOPTIONS_H
#define ORVANE_TOOLS_VEHICLE_VEHICLEOPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvvehicle {

// The first word of every message of the vehicle.
constexpr char kTool[] = "orvane-vehicle";
constexpr uint32_t kShareScale = 1000000;  // shares are kept in millionths, exactly

// A stretch of the run without frames.
struct Silence {
  double dStart;   // seconds into the run
  double dLength;  // seconds
};

// A burst of datagrams from another sender than the vehicle.
struct Burst {
  double dAt;        // seconds into the run
  uint64_t qwCount;  // datagrams, back to back
};

// The kinds of damage a generated frame may carry, and their names in the report:
// a frame sent damaged, or an empty or short datagram sent in its place.
enum Fault { kBadChecksum, kBadLength, kUnknownTypeFault, kEmptyFault, kShortFault, kFaultKinds };
constexpr const char *kFaultNames[kFaultKinds] = {"bad checksum", "bad length", "unknown type",
                                                  "empty", "short"};

struct Options {
  std::string strTo = "127.0.0.1:3100";      // HOST:PORT the frames go to
  std::string strFrom;                       // the local address to send from; empty: any
  double dRate = 1000;                       // frames per second
  uint64_t qwCount = 0;                      // 0: no limit
  double dDuration = 0;                      // 0: no limit
  uint32_t dwMix[2] = {25, 5};               // A:B, A type-1 frames for every B type-2
  uint32_t dwShares[kFaultKinds] = {};       // millionths of the frames
  std::vector<Silence> silences;             // by their start, after ParseOptions
  double dRestartEvery = 0;                  // seconds between restarts; 0: none
  std::vector<Burst> bursts;                 // by their time, after ParseOptions
  std::string strForeignFrom = "127.0.0.2";  // the other sender's local address
  std::string strReplay;                     // the capture to replay; empty: generate
  double dSpeed = 1;                         // a replay's pace against the original
  bool bFast = false;                        // replay without pauses
  int iFilterPort = -1;                      // replay only datagrams to this port; -1: all
  bool bGenerating = false;  // an option that only generated traffic takes was given
  bool bReplayOnly = false;  // an option that only --replay takes was given
};

// Parses the arguments into *pOptions and checks that they go together. kExitOk
// to run (or, with *pbStop set, to stop at once after --help or --version); any
// other status is the exit status, its usage error already printed.
int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop);

}  // namespace orvvehicle

#endif  // ORVANE_TOOLS_VEHICLE_VEHICLEOPTIONS_H
