// The settings the module reads, read again by the host with the module's own
// code, so that the host can name them in its lines, explain a failed start,
// check the port before the module tries it, and refuse to run on the defaults
// when the settings it was given are not used.
//
// Thread rules: ReadSettings reads the settings file or the registry; a Settings
// is a plain value afterwards. JudgeSettings writes to standard error. Any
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
  std::string strFileKeys;      // what the unused file holds instead (SettingsFileKeys)

  // The port the module would open; 0 for a setting it refuses (above 65535).
  uint16_t Port() const { return orvane::LinkPort(link.dwPort); }
  // 'Address "127.0.0.1", Port 3100 from FILE', or where the defaults come from.
  std::string Describe() const;
  // One line on why the defaults, or some of them, stay; empty when nothing is amiss.
  std::string Warning() const;
  // The module does not use what it was given: a settings file that cannot serve
  // the key, or a value of another type than its own. As the module's own line
  // at the first start counts it.
  bool Unused() const { return !link.strUnusedFile.empty() || !link.wrongTypes.empty(); }
  // Why the host does not run on them, with what --defaults would run on.
  std::string Refusal() const;

 private:
  // "settings: FILE, key KEY: "
  std::string Where() const;
  // 'Address "127.0.0.1", Port 3100'
  std::string Values() const;
};

// The settings as the module reads them at its load.
Settings ReadSettings();

// The host's policy on the settings: kExitOk to run on them, warned of on
// standard error where something is amiss (an empty ORVANE_REGISTRY,
// Settings::Warning); the usage status after Settings::Refusal where they are
// not used, unless bDefaults (--defaults) says to run on the defaults.
int JudgeSettings(const Settings &settings, bool bDefaults);

// Why a sensor's start failed, by the settings: an address or port the module
// refuses, or the port that could not be opened.
std::string LikelyCause(const Settings &settings);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_HOSTSETTINGS_H
