/*
 * Reads the module's link settings once into a plain value, then words that value for the host's
 * messages. ReadSettings fills the value, and JudgeSettings either refuses the run or lets it go
 * on with its warnings printed. Warning and Refusal share Where and Values, so both name the
 * source and the defaults alike. LikelyCause works on the same value later, once a start has
 * failed.
 */
#include "tools/host/HostSettings.h"

#include <cinttypes>
#include <cstdio>

#include "sensors/Ipv4Address.h"
#include "tools/common/ToolSupport.h"
#include "tools/host/HostOptions.h"
#include "tools/host/HostPlatform.h"

namespace orvhost {

using orvtools::Printable;
using orvtools::Printf;

std::string Settings::Describe() const {
  std::string strText = Printf("Address \"%s\", Port %" PRIu32, link.strAddress.c_str(),
                               static_cast<uint32_t>(link.dwPort));
  if (link.dwPort > 0xFFFFu) strText += " (above 65535: refused)";
  if (link.bKeyOpened) return strText + " from " + strFile;
  return strText + " (defaults: " + strFile +
         (SettingsMissing(strFile) ? " does not exist)" : " has no usable key)");
}

std::string Settings::Where() const {
  return "settings: " + strFile + ", key HKEY_USERS\\" + orvane::kLinkSettingsKey + ": ";
}

std::string Settings::Values() const {
  return Printf("Address \"%s\", Port %" PRIu32, link.strAddress.c_str(),
                static_cast<uint32_t>(link.dwPort));
}

std::string Settings::Warning() const {
  const std::string strWhere = Where();
  // With an unused file the defaults stay as a whole, so this case returns before single values
  // are looked at.
  if (!link.strUnusedFile.empty()) {
    return strWhere + "not used (" + link.strUnusedReason + "); the defaults stay: " + Values() +
           (strFileKeys.empty() ? "" : "; " + strFileKeys);
  }
  std::string strOdd;
  // A value of the wrong type is replaced by its default, and the text says so; the odd values
  // below are listed as they are.
  for (const std::string &strValue : link.wrongTypes) {
    strOdd += (strOdd.empty() ? "" : "; ") + strValue + ", so the default stays";
  }
  for (const std::string &strValue : link.oddValues)
    strOdd += (strOdd.empty() ? "" : "; ") + strValue;
  return strOdd.empty() ? std::string() : strWhere + strOdd;
}

std::string Settings::Refusal() const {
  std::string strWhy;
  if (!link.strUnusedFile.empty()) {
    strWhy = "not used (" + link.strUnusedReason + ")";
    if (!strFileKeys.empty()) strWhy += "; " + strFileKeys;
    if (SettingsMissing(strFile))
      strWhy += std::string("; ") + kTool + " --write-settings " + strFile + " writes one";
  } else {
    for (const std::string &strValue : link.wrongTypes)
      strWhy += (strWhy.empty() ? "" : "; ") + strValue;
  }
  return Where() + strWhy + "; not running on the defaults (" + Values() +
         ") unless told so with --defaults";
}

Settings ReadSettings() {
  Settings settings;
  settings.strFile = SettingsSource(&settings.bEmptyVariable);
  settings.link = orvane::ReadLinkSettings();
  // Filled only for an unused file; otherwise strFileKeys stays empty and the messages leave that
  // part out.
  if (!settings.link.strUnusedFile.empty())
    settings.strFileKeys = SettingsFileKeys(settings.link.strUnusedFile);
  return settings;
}

int JudgeSettings(const Settings &settings, bool bDefaults) {
  if (settings.bEmptyVariable) {
    std::fprintf(stderr,
                 "%s: warning: ORVANE_REGISTRY is empty, so taken as unset: settings from %s\n",
                 kTool, settings.strFile.c_str());
  }
  // Comes before the warning, because Refusal already gives the reasons; with bDefaults the run
  // goes on and Warning reports them instead.
  if (settings.Unused() && !bDefaults) return orvtools::UsageError(kTool, settings.Refusal());
  const std::string strWarning = settings.Warning();
  if (!strWarning.empty())
    std::fprintf(stderr, "%s: warning: %s\n", kTool, Printable(strWarning).c_str());
  return orvtools::kExitOk;
}

// The first check that fits names the cause, so the last line, on opening the port, is reached
// only when address and port are both acceptable.
std::string LikelyCause(const Settings &settings) {
  DWORD dwAddress = 0;
  const orvane::LinkSettings &link = settings.link;
  if (link.strAddress.empty()) return "the Address setting is empty";
  if (!orvane::ParseDottedIpv4(link.strAddress, &dwAddress)) {
    return "the Address setting \"" + link.strAddress + "\" is not a dotted IPv4 address";
  }
  if (link.dwPort == 0) return "the Port setting is 0";
  // Zero itself is handled above, so 0 from Port here means a value above 65535: 70000 gives 0,
  // and the text still shows 70000.
  if (settings.Port() == 0) {
    return Printf("the Port setting %" PRIu32 " is above 65535, which the module refuses",
                  static_cast<uint32_t>(link.dwPort));
  }
  return Printf("the module could not open UDP port %u (see its lines above)", settings.Port());
}

}  // namespace orvhost
