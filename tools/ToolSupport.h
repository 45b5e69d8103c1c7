// What the three tools share besides the capture format: their exit statuses, the
// form of their error messages, printf into a string, number parsing for option
// values, and the getopt_long loop with its --help.
//
// Every message starts with the tool's name, which each tool passes in.
#ifndef ORVANE_TOOLS_TOOLSUPPORT_H
#define ORVANE_TOOLS_TOOLSUPPORT_H

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace orvtools {

// The exit statuses each tool's --help text promises.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// vsnprintf into a string; a text is cut at 511 characters.
std::string Printf(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

// "TOOL: WHAT" and a pointer to --help on standard error; returns kExitUsage.
int UsageError(const char *pszTool, const std::string &strWhat);
// "TOOL: WHAT" on standard error; returns kExitFailure.
int Failure(const char *pszTool, const std::string &strWhat);

// What getopt_long reported for iOpt ':' (an option without its value) or for an
// option it does not know, as a usage error.
int OptionError(const char *pszTool, int iOpt, char **argv);

// A whole decimal number from lMin to lMax, nothing after it.
bool ParseInt(const char *pszText, long lMin, long lMax, long *plValue);
// A whole decimal number up to qwMax, without a sign, nothing after it.
bool ParseUnsigned(const char *pszText, uint64_t qwMax, uint64_t *pqwValue);
// A finite number; with ppEnd, what follows it is left there rather than refused.
bool ParseNumber(const char *pszText, double *pdValue, const char **ppEnd = nullptr);
// A finite number above 0, nothing after it.
bool ParsePositive(const char *pszText, double *pdValue);

// The value getopt_long gives for --version; each tool lists
// {"version", no_argument, nullptr, kVersionOption} among its long options.
constexpr int kVersionOption = 'V';  // --version alone: no tool takes -V

// "TOOL (OrvaneVC) <project version>" and the module version the tool is built
// for, on standard output.
void PrintVersion(const char *pszTool);

// Runs getopt_long over the arguments (its own messages off) and hands each option
// to fnOption, until fnOption returns a status other than kExitOk, which is
// returned. -h or --help prints the usage to standard output, --version the
// version; either sets *pbStop and ends the loop with kExitOk. After the loop,
// optind is at the first operand.
int ParseEachOption(int argc, char **argv, const char *pszShort, const option *pLong,
                    void (*pfnPrintUsage)(FILE *), bool *pbStop,
                    const std::function<int(int iOpt)> &fnOption);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_TOOLSUPPORT_H
