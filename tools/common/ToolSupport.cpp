#include "tools/common/ToolSupport.h"

#include <cstdarg>

namespace orvtools {

std::string Printf(const char *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  char szText[512];
  std::vsnprintf(szText, sizeof szText, pszFormat, args);
  va_end(args);
  return szText;
}

std::string Printable(const std::string &strText) {
  std::string strOut(strText);
  for (char &c : strOut) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return strOut;
}

int UsageError(const char *pszTool, const std::string &strWhat) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", pszTool, Printable(strWhat).c_str(), pszTool);
  return kExitUsage;
}

int Failure(const char *pszTool, const std::string &strWhat) {
  std::fprintf(stderr, "%s: %s\n", pszTool, Printable(strWhat).c_str());
  return kExitFailure;
}

void PrintVersion(const char *pszTool) {
  std::printf("%s (OrvaneVC) %s\nfor the OrvaneVC module version %s (liborvanevc.so)\n", pszTool,
              ORVANE_PROJECT_VERSION, ORVANE_MODULE_VERSION);
}

}  // namespace orvtools
