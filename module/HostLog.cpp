/*
 * Turns printf-style arguments into one text line and hands it to the host's callback. Write,
 * WriteStatus and WriteNotice all end in WriteV, which holds the host lock across the null test,
 * the formatting and the call.
 */
#include "module/HostLog.h"

#include <string>

namespace {

// Runs va_end on every way out of Write, once the return value is computed.
struct VaListEnd {
  va_list &args;
  ~VaListEnd() { va_end(args); }
};

}  // namespace

void CHostLog::SetLogCallback(LOGCALLBACK pfnLogCallback) {
  CCriticalGuard guard(m_csHost);
  m_pfnLogCallback = pfnLogCallback;
}

bool CHostLog::Write(int iLevel, int iStatus, int iCode, const char *pszFormat, ...) noexcept {
  va_list args;
  va_start(args, pszFormat);
  VaListEnd end{args};
  return WriteV(iLevel, iStatus, iCode, pszFormat, args);
}

bool CHostLog::WriteV(int iLevel, int iStatus, int iCode, const char *pszFormat,
                      va_list args) noexcept {
  try {
    CCriticalGuard guard(m_csHost);
    // No callback: the line is dropped without being formatted.
    if (m_pfnLogCallback == nullptr) return false;
    const std::string strLine = orvane::FormatV(pszFormat, args);
    if (strLine.empty()) return false;
    // The text lives only until this call returns, so a callback that keeps it must copy it.
    return m_pfnLogCallback(iLevel, iStatus, iCode, strLine.c_str()) != 0;
  } catch (...) {
    return false;
  }
}

bool CHostLog::WriteStatus(const bool &bFailed, const int &iCode, const char *pszLine) {
  // The line is whole: it is not formatted a second time.
  return Write(2, bFailed ? 0 : 1, iCode, "%s", pszLine);
}

bool CHostLog::WriteNotice(const char *pszLine) { return Write(1, -1, -1, "%s", pszLine); }
