/*
 * Sends printf-style lines to the registered module object. HostLog passes its argument list
 * through HostLogV to WriteLine, while HostLogStatus formats its text first and then sends it
 * through HostLog. A throw on the way, a missing module object included, comes back as false.
 */
#include "module/HostLog.h"

#include <cstdarg>
#include <string>

#include "module/DriverApp.h"
#include "platform/Error.h"
#include "platform/Format.h"

namespace {

struct VaListEnd {
  va_list &args;
  ~VaListEnd() { va_end(args); }
};

bool HostLogV(int iLevel, int iStatus, int iCode, const char *pszFormat, va_list args) {
  try {
    CDriverModule *pThis = CDriverModule::GetInstance();
    if (pThis == nullptr) throw COrvaneError("pthis is NULL");
    return pThis->WriteLine(iLevel, iStatus, iCode, pszFormat, args);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool HostLog(int iLevel, int iStatus, int iCode, const char *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  VaListEnd end{args};
  return HostLogV(iLevel, iStatus, iCode, pszFormat, args);
}

bool HostLogStatus(const bool &bFailed, const int &iCode, const char *pszFormat, ...) {
  try {
    if (GetDriverApp() == nullptr) return false;
    va_list args;
    va_start(args, pszFormat);
    VaListEnd end{args};
    const std::string strLine = orvane::FormatV(pszFormat, args);
    // Already formatted text goes in as an argument of "%s", so a percent sign in it is not read
    // as a conversion.
    return HostLog(2, bFailed ? 0 : 1, iCode, "%s", strLine.c_str());
  } catch (...) {
    return false;
  }
}
