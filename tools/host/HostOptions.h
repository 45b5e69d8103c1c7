// The options of orvane-host: the run (module, sensors, capture and its files,
// status feed, duration, queue, settings policy) or the --write-settings form, and
// their parsing with the --help text.
//
// Thread rules: ParseOptions on the main thread before any other starts (the
// option loop sets getopt's globals); an Options is read-only afterwards.
#ifndef ORVANE_TOOLS_HOST_HOSTOPTIONS_H
#define ORVANE_TOOLS_HOST_HOSTOPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvhost {

// The first word of every message of the host.
constexpr char kTool[] = "orvane-host";
// Records the capture writer may hold back unless --queue says otherwise.
constexpr size_t kDefaultQueue = 1024;

// How a capture is split into files, as tcpdump's -C, -G and -W split a savefile.
struct Rotation {
  uint64_t qwFileBytes = 0;  // most bytes per file, its header and end entry included; 0: any
  double dFileSeconds = 0;   // seconds a file is written to; 0: any
  uint64_t qwKeep = 0;       // the newest files kept, the older ones of the run removed; 0: all
  bool Rotates() const { return qwFileBytes != 0 || dFileSeconds > 0; }
};

struct Options {
  std::string strModule;                 // the module to load; ParseOptions fills the default in
  std::string strOut;                    // empty: records are counted, not stored; "-": stdout
  Rotation rotation;                     // --file-size, --file-seconds, --file-count
  std::string strStatusJson;             // the status feed's file; "-": stdout; empty: none
  bool bDefaults = false;                // run on the defaults when the settings are not used
  std::vector<int> sensors;              // indexes to start, in order, each once; at least one
  bool bAutostart = false;               // the sensors' activate-on-startup flag
  double dDuration = 0;                  // seconds; 0: until a signal
  size_t cQueue = kDefaultQueue;         // records the capture writer may hold back
  std::string strWriteSettings;          // --write-settings: write this file and stop
  std::string strAddress = "127.0.0.1";  // for --write-settings
  long lPort = 3100;                     // for --write-settings
  bool bSettingsValue = false;           // --address or --port was given
};

// Parses the arguments into *pOptions. kExitOk to run (or, with *pbStop set, to
// stop at once after --help or --version); any other status is the exit status,
// its usage error already printed.
int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_HOSTOPTIONS_H
