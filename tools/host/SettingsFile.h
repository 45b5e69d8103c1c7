// --write-settings: a settings file that the module reads, in the registry
// editor's format, so that nobody writes a port in hexadecimal by hand.
//
// Thread rules: the main thread; writes the file (or standard output) and, on
// an error, its message to standard error.
#ifndef ORVANE_TOOLS_HOST_SETTINGSFILE_H
#define ORVANE_TOOLS_HOST_SETTINGSFILE_H

#include "tools/host/HostOptions.h"

namespace orvhost {

// Writes options.strAddress and options.lPort to options.strWriteSettings ("-":
// standard output); the exit status.
int WriteSettingsFile(const Options &options);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_SETTINGSFILE_H
