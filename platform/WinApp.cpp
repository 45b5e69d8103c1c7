/*
 * Ties InitInstance and ExitInstance to a CModuleLifetime's life, with m_bRunning recording
 * whether ExitInstance is still due.
 */
#include "platform/WinApp.h"

#include "platform/Afx.h"

AFX_MODULE_STATE *AfxGetStaticModuleState() {
  static AFX_MODULE_STATE s_state;
  return &s_state;
}

CWinApp::CWinApp(LPCSTR /*pszAppName*/) {}

CWinApp::~CWinApp() = default;

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

CModuleLifetime::CModuleLifetime(CWinApp &app) : m_app(app) {
  try {
    const bool bRunning = m_app.InitInstance() != FALSE;
    m_app.m_bRunning = bRunning;
    if (!bRunning) m_app.ExitInstance();
  } catch (...) {
    m_app.m_bRunning = false;
  }
}

CModuleLifetime::~CModuleLifetime() {
  if (!m_app.m_bRunning) return;
  // Cleared first, so IsRunning is already false while ExitInstance runs.
  m_app.m_bRunning = false;
  // An exception leaving a destructor would end the process.
  try {
    m_app.ExitInstance();
  } catch (...) {
  }
}
