// Names from a binary's symbol or export table, as the tests read them.
#ifndef ORVANE_TESTS_SUPPORT_SYMBOLS_H
#define ORVANE_TESTS_SUPPORT_SYMBOLS_H

#include <cxxabi.h>

#include <cstdlib>
#include <string>

namespace testsupport {

// The demangled name; the name itself when it is not a C++ name.
inline std::string Demangle(const std::string &strName) {
  int iStatus = 0;
  char *pszDemangled = abi::__cxa_demangle(strName.c_str(), nullptr, nullptr, &iStatus);
  if (iStatus != 0 || pszDemangled == nullptr) return strName;
  std::string strDemangled(pszDemangled);
  std::free(pszDemangled);
  return strDemangled;
}

inline bool StartsWith(const std::string &str, const std::string &strPrefix) {
  return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_SYMBOLS_H
