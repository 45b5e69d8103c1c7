// CWinApp: the framework's application object base, and its load/unload hooks.
//
// The module defines one application object as a global and, right after it in
// the same source file, one CModuleLifetime for it. Globals of one file are built
// in order and destroyed in reverse, so InitInstance runs when the library has
// been loaded and the object built, and ExitInstance before the object goes. If
// InitInstance fails, ExitInstance runs at once and the module stays loaded but
// inert: CWinApp::IsRunning is false.
#ifndef ORVANE_PLATFORM_WINAPP_H
#define ORVANE_PLATFORM_WINAPP_H

#include <atomic>

#include "hostutil/HostTypes.h"

class CWinApp {
 public:
  explicit CWinApp(LPCSTR pszAppName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp &) = delete;
  CWinApp &operator=(const CWinApp &) = delete;

  virtual BOOL InitInstance();
  virtual int ExitInstance();

  // True between a successful InitInstance and ExitInstance.
  bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }

 private:
  friend class CModuleLifetime;
  // InitInstance succeeded and ExitInstance has not run. Atomic: the module's own
  // threads still read it while the unload clears it.
  std::atomic<bool> m_bRunning{false};
};

// Runs the application object's hooks at load and unload.
class CModuleLifetime {
 public:
  explicit CModuleLifetime(CWinApp &app);
  ~CModuleLifetime();
  CModuleLifetime(const CModuleLifetime &) = delete;
  CModuleLifetime &operator=(const CModuleLifetime &) = delete;

 private:
  CWinApp &m_app;  // the module's application object
};

#endif  // ORVANE_PLATFORM_WINAPP_H
