// The link settings, "Address" and "Port", as the module reads them once at load,
// and the port a start makes of the stored value. The reference host links this
// same code, so that what it reports is what the module does.
//
// Thread rules: none of its own; ReadLinkSettings goes through the registry
// functions, which keep their own lock.
#ifndef ORVANE_MODULE_LINKSETTINGS_H
#define ORVANE_MODULE_LINKSETTINGS_H

#include <string>
#include <vector>

#include "OrvaneVC.h"

namespace orvane {

// The key under HKEY_USERS that holds the settings.
extern const char kLinkSettingsKey[];

struct LinkSettings {
  std::string strAddress = ORVANE_DEFAULT_ADDRESS;  // the vehicle computer's dotted IPv4 address
  DWORD dwPort = ORVANE_DEFAULT_PORT;               // as stored; LinkPort gives what a start opens
  bool bKeyOpened = false;                          // false: the defaults stay
  std::string strUnusedFile;    // a settings file that could not serve the key; else empty
  std::string strUnusedReason;  // why, beside strUnusedFile
  std::string strSource;        // where the key was looked for (platform/Registry.h RegSource)
  // Values of a type other than their own, so not used, and why: "Port is text, not a
  // dword". The first start names them.
  std::vector<std::string> wrongTypes;
  // Values of their own type that were there but not taken: "Address is longer ..".
  std::vector<std::string> oddValues;
};

// Opens the key for reading and takes each value of its own type that reads back
// (Address text, Port a dword or 4 hex bytes); the defaults stay for the rest.
LinkSettings ReadLinkSettings();

// The UDP port a start opens for a stored dwPort: 0, which a start refuses, for 0
// and for every value above 65535 (not cut to its low 16 bits).
unsigned short LinkPort(const DWORD &dwPort);

}  // namespace orvane

#endif  // ORVANE_MODULE_LINKSETTINGS_H
