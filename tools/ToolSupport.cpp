#include "tools/ToolSupport.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace orvtools {

// Text beyond 511 bytes is cut off.
std::string Printf(const char *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  char szText[512];
  std::vsnprintf(szText, sizeof szText, pszFormat, args);
  va_end(args);
  return szText;
}

int UsageError(const char *pszTool, const std::string &strWhat) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", pszTool, strWhat.c_str(), pszTool);
  return kExitUsage;
}

int Failure(const char *pszTool, const std::string &strWhat) {
  std::fprintf(stderr, "%s: %s\n", pszTool, strWhat.c_str());
  return kExitFailure;
}

int OptionError(const char *pszTool, int iOpt, char **argv) {
  if (iOpt == ':') {
    return UsageError(pszTool, std::string("option '") + argv[optind - 1] + "' needs a value");
  }
  // optopt names a short option; a long one is known only by its argument.
  if (optopt != 0) return UsageError(pszTool, Printf("unknown option '-%c'", optopt));
  return UsageError(pszTool, std::string("unknown option '") + argv[optind - 1] + "'");
}

bool ParseInt(const char *pszText, long lMin, long lMax, long *plValue) {
  char *pEnd = nullptr;
  errno = 0;
  const long lValue = std::strtol(pszText, &pEnd, 10);
  if (errno != 0 || pEnd == pszText || *pEnd != '\0' || lValue < lMin || lValue > lMax)
    return false;
  *plValue = lValue;
  return true;
}

bool ParseUnsigned(const char *pszText, uint64_t qwMax, uint64_t *pqwValue) {
  char *pEnd = nullptr;
  errno = 0;
  // strtoull would take "-1" as the largest value.
  if (*pszText == '-' || *pszText == '+') return false;
  const unsigned long long ullValue = std::strtoull(pszText, &pEnd, 10);
  if (errno != 0 || pEnd == pszText || *pEnd != '\0' || ullValue > qwMax) return false;
  *pqwValue = ullValue;
  return true;
}

bool ParseNumber(const char *pszText, double *pdValue, const char **ppEnd) {
  char *pEnd = nullptr;
  const double dValue = std::strtod(pszText, &pEnd);
  if (pEnd == pszText || !std::isfinite(dValue)) return false;
  if (ppEnd == nullptr && *pEnd != '\0') return false;
  if (ppEnd != nullptr) *ppEnd = pEnd;
  *pdValue = dValue;
  return true;
}

bool ParsePositive(const char *pszText, double *pdValue) {
  return ParseNumber(pszText, pdValue) && *pdValue > 0;
}

void PrintVersion(const char *pszTool) {
  std::printf("%s (OrvaneVC) %s\nfor the OrvaneVC module version %s (liborvanevc.so)\n", pszTool,
              ORVANE_PROJECT_VERSION, ORVANE_MODULE_VERSION);
}

int ParseEachOption(int argc, char **argv, const char *pszShort, const option *pLong,
                    void (*pfnPrintUsage)(FILE *), bool *pbStop,
                    const std::function<int(int iOpt)> &fnOption) {
  opterr = 0;
  int iOpt = 0;
  while ((iOpt = getopt_long(argc, argv, pszShort, pLong, nullptr)) != -1) {
    if (iOpt == 'h' || iOpt == kVersionOption) {
      if (iOpt == 'h') {
        pfnPrintUsage(stdout);
      } else {
        const char *pszSlash = std::strrchr(argv[0], '/');
        PrintVersion(pszSlash != nullptr ? pszSlash + 1 : argv[0]);
      }
      *pbStop = true;
      return kExitOk;
    }
    const int iStatus = fnOption(iOpt);
    if (iStatus != kExitOk) return iStatus;
  }
  return kExitOk;
}

}  // namespace orvtools
