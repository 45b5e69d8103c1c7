// The options of orvane-host: the run (module, sensors, capture, duration, queue)
// or the --write-settings form, and their parsing with the --help text.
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

struct Options {
  std::string strModule;                 // the module to load; ParseOptions fills the default in
  std::string strOut;                    // empty: records are counted, not stored; "-": stdout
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
