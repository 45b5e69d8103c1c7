// The host log channel: text lines to the callback the host passed to Startup.
//
// Lines are formatted whole, whatever their length, and handed to the callback
// under the host lock, so it is never called from two threads at once. Empty lines
// are not sent. Nothing thrown while formatting or by the callback leaves these
// functions. Writing a line never fails an operation: callers go on either way.
#ifndef ORVANE_MODULE_HOSTLOG_H
#define ORVANE_MODULE_HOSTLOG_H

// True when a non-empty line reached the callback and it returned non-zero.
bool HostLog(int iLevel, int iStatus, int iCode, const char *pszFormat, ...)
    __attribute__((format(printf, 4, 5)));

// A health report: level 2, status 0 when bFailed and 1 otherwise, code iCode.
bool HostLogStatus(const bool &bFailed, const int &iCode, const char *pszFormat, ...)
    __attribute__((format(printf, 3, 4)));

#endif  // ORVANE_MODULE_HOSTLOG_H
