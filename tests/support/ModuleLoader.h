// The built liborvanevc.so loaded with dlopen, as a host loads it, with its ten
// exports looked up. ORVANE_MODULE_PATH names the file (the test targets define it).
#ifndef ORVANE_TESTS_SUPPORT_MODULELOADER_H
#define ORVANE_TESTS_SUPPORT_MODULELOADER_H

#include <dlfcn.h>

#include <string>

#include "OrvaneVC.h"

namespace testsupport {

// The exports, looked up in the loaded module.
struct ModuleApi {
  decltype(&::Startup) Startup = nullptr;
  decltype(&::Shutdown) Shutdown = nullptr;
  decltype(&::Identify) Identify = nullptr;
  decltype(&::Load) Load = nullptr;
  decltype(&::GetModuleVersion) GetModuleVersion = nullptr;
  decltype(&::SendCommand) SendCommand = nullptr;
  decltype(&::RetrieveStatus) RetrieveStatus = nullptr;
  decltype(&::RouteMessage) RouteMessage = nullptr;
  decltype(&::ResetSensor) ResetSensor = nullptr;
  decltype(&::IsSensorHealthy) IsSensorHealthy = nullptr;
  decltype(&::GetLinkStatistics) GetLinkStatistics = nullptr;
};

// One dlopen of the module; dlclose on Close or destruction. The exports are
// members, so that a test calls module.Startup(...) as a host calls Startup.
class ModuleLoader : public ModuleApi {
 public:
  ModuleLoader() = default;
  ~ModuleLoader() { Close(); }
  ModuleLoader(const ModuleLoader &) = delete;
  ModuleLoader &operator=(const ModuleLoader &) = delete;

  // Loads the module (or a copy of it at pszPath, with these dlopen flags) and
  // looks up every export; false when either failed, with Error() saying which
  // (IsOpen() tells a failed dlopen from a missing export).
  bool Open(const char *pszPath = ORVANE_MODULE_PATH, int iFlags = RTLD_NOW | RTLD_LOCAL) {
    m_pHandle = dlopen(pszPath, iFlags);
    if (m_pHandle == nullptr) {
      const char *pszError = dlerror();
      m_strError = pszError != nullptr ? pszError : "dlopen failed";
      return false;
    }
    Resolve("Startup", Startup);
    Resolve("Shutdown", Shutdown);
    Resolve("Identify", Identify);
    Resolve("Load", Load);
    Resolve("GetModuleVersion", GetModuleVersion);
    Resolve("SendCommand", SendCommand);
    Resolve("RetrieveStatus", RetrieveStatus);
    Resolve("RouteMessage", RouteMessage);
    Resolve("ResetSensor", ResetSensor);
    Resolve("IsSensorHealthy", IsSensorHealthy);
    Resolve("GetLinkStatistics", GetLinkStatistics);
    return m_strError.empty();
  }

  bool IsOpen() const { return m_pHandle != nullptr; }
  // Why the module is not usable; empty when it is.
  const std::string &Error() const { return m_strError; }
  const ModuleApi &Api() const { return *this; }

  // dlclose's result: 0 on success. Nothing to close gives 0 too.
  int Close() {
    if (m_pHandle == nullptr) return 0;
    const int iResult = dlclose(m_pHandle);
    m_pHandle = nullptr;
    static_cast<ModuleApi &>(*this) = ModuleApi{};
    return iResult;
  }

  // True while the module is mapped into the process, by anyone's dlopen.
  static bool IsMapped() {
    void *pHandle = dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (pHandle == nullptr) return false;
    dlclose(pHandle);
    return true;
  }

 private:
  template <typename Fn>
  void Resolve(const char *pszName, Fn &pfn) {
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    pfn = reinterpret_cast<Fn>(dlsym(m_pHandle, pszName));
    if (pfn == nullptr && m_strError.empty()) m_strError = std::string("no export ") + pszName;
  }

  void *m_pHandle = nullptr;  // from dlopen; NULL when closed or not loaded
  std::string m_strError;     // why the module is not usable; empty when it is
};

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_MODULELOADER_H
