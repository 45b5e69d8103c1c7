// What every tool says the same way: its exit statuses, the form of its error
// messages, printf into a string, the escaping of texts from outside, and the
// --version text. OptionValues.h and OptionLoop.h hold the option parsing.
//
// Every message starts with the tool's name, which each tool passes in.
//
// Thread rules: plain functions; the messages go to standard error and the
// version to standard output, whole, from any thread.
#ifndef ORVANE_TOOLS_COMMON_TOOLSUPPORT_H
#define ORVANE_TOOLS_COMMON_TOOLSUPPORT_H

#include <cstdio>
#include <string>

// MinGW's stdio takes the C99 formats (%zu) under a name of its own. Only GNU
// compilers check formats.
#ifdef __MINGW_PRINTF_FORMAT
#define ORVTOOLS_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define ORVTOOLS_PRINTF_FORMAT printf
#endif
#if defined(__GNUC__)
#define ORVTOOLS_PRINTF_LIKE(iFormat, iFirst) \
  __attribute__((format(ORVTOOLS_PRINTF_FORMAT, iFormat, iFirst)))
#else
#define ORVTOOLS_PRINTF_LIKE(iFormat, iFirst)
#endif

namespace orvtools {

// The exit statuses each tool's --help text promises.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// vsnprintf into a string; a text is cut at 511 characters.
std::string Printf(const char *pszFormat, ...) ORVTOOLS_PRINTF_LIKE(1, 2);

// A text from outside (an argument, a file name, a setting, a file's contents) as
// it may reach a terminal: every control character, DEL included, becomes '?', as
// in the module's log lines that orvane-host prints.
std::string Printable(const std::string &strText);

// "TOOL: WHAT" and a pointer to --help on standard error; returns kExitUsage.
// WHAT goes through Printable.
int UsageError(const char *pszTool, const std::string &strWhat);
// "TOOL: WHAT" on standard error; returns kExitFailure. WHAT goes through Printable.
int Failure(const char *pszTool, const std::string &strWhat);

// "TOOL (OrvaneVC) <project version>" and the module version the tool is built
// for, on standard output.
void PrintVersion(const char *pszTool);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_TOOLSUPPORT_H
