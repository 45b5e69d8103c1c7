// What the three tools share besides the capture format: their exit statuses, the
// form of their error messages, printf into a string, the escaping of texts from
// outside, strict number parsing for option values, and the option loop with its
// --help.
//
// Every message starts with the tool's name, which each tool passes in.
#ifndef ORVANE_TOOLS_COMMON_TOOLSUPPORT_H
#define ORVANE_TOOLS_COMMON_TOOLSUPPORT_H

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// MinGW's stdio takes the C99 formats (%zu) under a name of its own.
#ifdef __MINGW_PRINTF_FORMAT
#define ORVTOOLS_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define ORVTOOLS_PRINTF_FORMAT printf
#endif

namespace orvtools {

// The exit statuses each tool's --help text promises.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// vsnprintf into a string; a text is cut at 511 characters.
std::string Printf(const char *pszFormat, ...) __attribute__((format(ORVTOOLS_PRINTF_FORMAT, 1, 2)));

// A text from outside (an argument, a file name, a setting, a file's contents) as
// it may reach a terminal: every control character, DEL included, becomes '?', as
// in the module's log lines that orvane-host prints.
std::string Printable(const std::string &strText);

// "TOOL: WHAT" and a pointer to --help on standard error; returns kExitUsage.
// WHAT goes through Printable.
int UsageError(const char *pszTool, const std::string &strWhat);
// "TOOL: WHAT" on standard error; returns kExitFailure. WHAT goes through Printable.
int Failure(const char *pszTool, const std::string &strWhat);

// Option values are taken whole and exactly: no blanks, no sign but where one is
// asked, nothing after the number. Each returns false, *p...Value unchanged, for
// any other text or a value outside [min, max].
//
// Digits only (a count, a port).
bool ParseUnsigned(const char *pszText, uint64_t qwMin, uint64_t qwMax, uint64_t *pqwValue);
// Digits with an optional leading '-' (a sensor index).
bool ParseInt(const char *pszText, long lMin, long lMax, long *plValue);
// A decimal number without a sign: digits with an optional fraction and exponent
// ("250", "0.05", ".5", "1e-3"); no hexadecimal, "inf" or "nan". With ppEnd, the
// number is the longest such start of the text and *ppEnd points after it.
bool ParseNumber(const char *pszText, double dMin, double dMax, double *pdValue,
                 const char **ppEnd = nullptr);

// The option value of --version; each tool lists
// {"version", no_argument, nullptr, kVersionOption} among its long options.
constexpr int kVersionOption = 'V';  // --version alone: no tool takes -V

// "TOOL (OrvaneVC) <project version>" and the module version the tool is built
// for, on standard output.
void PrintVersion(const char *pszTool);

// Runs through the options (getopt_long's syntax and tables: "-abc", "-nVALUE",
// "-n VALUE", "--name=VALUE", "--name VALUE", an unambiguous prefix of a long
// name, "--" ends the options) and hands each option to fnOption with optarg set,
// until fnOption returns a status other than kExitOk, which is returned. An
// unknown option, a value missing, given to an option that takes none, or empty,
// is a usage error that names the option as it was typed. -h or --help prints the
// usage to standard output, --version the version; either sets *pbStop and ends
// the loop with kExitOk. After the loop, the operands are at argv[optind] onwards,
// in their order.
int ParseEachOption(const char *pszTool, int argc, char **argv, const char *pszShort,
                    const option *pLong, void (*pfnPrintUsage)(FILE *), bool *pbStop,
                    const std::function<int(int iOpt)> &fnOption);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_TOOLSUPPORT_H
