// Stand-ins for the pieces of the application framework the module uses.
//
// The framework keeps a module state per thread that every exported entry point
// makes current for its duration. No such state exists here, so the guard does
// nothing; the entry points keep it so that the same sources build on Windows.
#ifndef ORVANE_PLATFORM_AFX_H
#define ORVANE_PLATFORM_AFX_H

#include "hostutil/HostTypes.h"

struct AFX_MODULE_STATE {};

// The module's own framework state.
AFX_MODULE_STATE *AfxGetStaticModuleState();

// Makes a module state current for a scope and gives the caller's back at its end.
class AFX_MAINTAIN_STATE2 {
 public:
  explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE *pState) : m_pState(pState) {}
  AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2 &) = delete;
  AFX_MAINTAIN_STATE2 &operator=(const AFX_MAINTAIN_STATE2 &) = delete;

 private:
  [[maybe_unused]] AFX_MODULE_STATE *m_pState;  // the state made current; unused here
};

#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _ctlState(p)

// Initialises the socket layer. pData must be NULL. TRUE on success.
BOOL AfxSocketInit(void *pData = nullptr);

#endif  // ORVANE_PLATFORM_AFX_H
