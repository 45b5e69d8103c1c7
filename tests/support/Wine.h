// Whether the test runs under Wine rather than on Windows itself: Wine's ntdll
// exports wine_get_version, Windows' does not. For the few tests whose premise
// Wine does not hold, which then say why they are skipped.
#ifndef ORVANE_TESTS_SUPPORT_WINE_H
#define ORVANE_TESTS_SUPPORT_WINE_H

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

inline bool RunsUnderWine() {
#ifdef _WIN32
  const HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
  return hNtdll != nullptr && GetProcAddress(hNtdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_WINE_H
