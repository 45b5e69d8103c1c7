// The module as the host loads it: the library, opened by path, and the exports
// the host calls, looked up by name. GetLinkStatistics is optional: a module
// without it still runs, without the link's figures.
//
// Thread rules: LoadModule and CloseLibrary on the main thread; the exports are
// the module's, callable from any thread as its header says.
#ifndef ORVANE_TOOLS_HOST_MODULEAPI_H
#define ORVANE_TOOLS_HOST_MODULEAPI_H

#include <string>

#include "OrvaneVC.h"

namespace orvhost {

struct ModuleApi {
  decltype(&::Startup) Startup = nullptr;                      // starts a sensor
  decltype(&::Shutdown) Shutdown = nullptr;                    // stops one
  decltype(&::GetModuleVersion) GetModuleVersion = nullptr;    // for the host's first line
  decltype(&::GetLinkStatistics) GetLinkStatistics = nullptr;  // NULL for a module without it
};

// Loads the module: an empty text with *ppHandle (for CloseLibrary) and *pApi
// set, or an error text with nothing loaded.
std::string LoadModule(const std::string &strPath, void **ppHandle, ModuleApi *pApi);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_MODULEAPI_H
