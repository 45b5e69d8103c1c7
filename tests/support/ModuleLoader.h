// The built liborvanevc.so loaded with dlopen (orvanevc.dll with LoadLibrary), as a
// host loads it, with its ten exports looked up. ORVANE_MODULE_PATH names the file
// (the test targets define it).
#ifndef ORVANE_TESTS_SUPPORT_MODULELOADER_H
#define ORVANE_TESTS_SUPPORT_MODULELOADER_H

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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
#ifdef _WIN32
  bool Open(const char *pszPath = ORVANE_MODULE_PATH) {
    m_pHandle = LoadLibraryA(pszPath);
    if (m_pHandle == nullptr) {
      m_strError = "LoadLibrary failed: error " + std::to_string(GetLastError());
      return false;
    }
#else
  bool Open(const char *pszPath = ORVANE_MODULE_PATH, int iFlags = RTLD_NOW | RTLD_LOCAL) {
    m_pHandle = dlopen(pszPath, iFlags);
    if (m_pHandle == nullptr) {
      const char *pszError = dlerror();
      m_strError = pszError != nullptr ? pszError : "dlopen failed";
      return false;
    }
#endif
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

  // dlclose's result: 0 on success (so too for FreeLibrary). Nothing to close gives 0 too.
  int Close() {
    if (m_pHandle == nullptr) return 0;
#ifdef _WIN32
    const int iResult = FreeLibrary(m_pHandle) ? 0 : -1;
#else
    const int iResult = dlclose(m_pHandle);
#endif
    m_pHandle = nullptr;
    static_cast<ModuleApi &>(*this) = ModuleApi{};
    return iResult;
  }

  // True while the module is mapped into the process, by anyone's dlopen.
  static bool IsMapped() {
#ifdef _WIN32
    return GetModuleHandleA(ORVANE_MODULE_PATH) != nullptr;
#else
    void *pHandle = dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (pHandle == nullptr) return false;
    dlclose(pHandle);
    return true;
#endif
  }

 private:
  template <typename Fn>
  void Resolve(const char *pszName, Fn &pfn) {
#ifdef _WIN32
    pfn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m_pHandle, pszName)));
#else
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    pfn = reinterpret_cast<Fn>(dlsym(m_pHandle, pszName));
#endif
    if (pfn == nullptr && m_strError.empty()) m_strError = std::string("no export ") + pszName;
  }

#ifdef _WIN32
  HMODULE m_pHandle = nullptr;  // from LoadLibrary; NULL when closed or not loaded
#else
  void *m_pHandle = nullptr;  // from dlopen; NULL when closed or not loaded
#endif
  std::string m_strError;     // why the module is not usable; empty when it is
};

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_MODULELOADER_H
