/*
 * Opens the module's library and fills ModuleApi with its exports, found by name. Resolve fetches
 * one export, and LoadModule decides which of them the host cannot do without.
 */
#include "tools/host/ModuleApi.h"

#include "tools/host/HostPlatform.h"

namespace orvhost {

namespace {

template <typename Fn>
bool Resolve(void *pHandle, const char *pszName, Fn *ppfn) {
  // Both systems guarantee that an export's address converts to a function pointer.
  *ppfn = reinterpret_cast<Fn>(LibrarySymbol(pHandle, pszName));
  return *ppfn != nullptr;
}

}  // namespace

std::string LoadModule(const std::string &strPath, void **ppHandle, ModuleApi *pApi) {
  std::string strError;
  *ppHandle = OpenLibrary(strPath, &strError);
  if (*ppHandle == nullptr) return "cannot load module " + strPath + ": " + strError;
  // The chain stops at the first export not found, so the error names just that one.
  const char *pszMissing = !Resolve(*ppHandle, "Startup", &pApi->Startup)     ? "Startup"
                           : !Resolve(*ppHandle, "Shutdown", &pApi->Shutdown) ? "Shutdown"
                           : !Resolve(*ppHandle, "GetModuleVersion", &pApi->GetModuleVersion)
                               ? "GetModuleVersion"
                               : nullptr;
  if (pszMissing == nullptr) {
    // The result is ignored: without this export the pointer stays null, which ReadLinkFigures
    // checks before calling.
    Resolve(*ppHandle, "GetLinkStatistics", &pApi->GetLinkStatistics);
    return std::string();
  }
  CloseLibrary(*ppHandle);
  *ppHandle = nullptr;
  return "module " + strPath + " is not an OrvaneVC module: it has no export " + pszMissing;
}

}  // namespace orvhost
