// The settings the module reads, read again by the host with the module's own
// code, so that the host can name them in its lines, explain a failed start and
// check the port before the module tries it.
//
// Thread rules: ReadSettings reads the settings file or the registry; a Settings
// is a plain value afterwards. WarnAboutSettings writes to standard error. Any
// thread, though the host calls them on its main thread.
#ifndef ORVANE_TOOLS_HOST_HOSTSETTINGS_H
#define ORVANE_TOOLS_HOST_HOSTSETTINGS_H

#include <cstdint>
#include <string>

#include "module/LinkSettings.h"

namespace orvhost {

struct Settings {
  std::string strFile;          // the file the registry functions read
  bool bEmptyVariable = false;  // ORVANE_REGISTRY is set but empty
  orvane::LinkSettings link;    // what the module's reader made of them

  // The port the module would open; 0 for a setting it refuses (above 65535).
  uint16_t Port() const { return orvane::LinkPort(link.dwPort); }
  // 'Address "127.0.0.1", Port 3100 from FILE', or where the defaults come from.
  std::string Describe() const;
  // One line on why the defaults, or some of them, stay; empty when nothing is amiss.
  std::string Warning() const;
};

// The settings as the module reads them at its load.
Settings ReadSettings();

// Warns on standard error of an empty ORVANE_REGISTRY and of Settings::Warning.
void WarnAboutSettings(const Settings &settings);

// Why a sensor's start failed, by the settings: an address or port the module
// refuses, or the port that could not be opened.
std::string LikelyCause(const Settings &settings);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_HOSTSETTINGS_H
