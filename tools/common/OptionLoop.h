// The tools' option loop: getopt_long's syntax and tables, with messages that
// name an option as it was typed, and --help and --version for every tool.
//
// Thread rules: the main thread, before any other starts: the loop sets getopt's
// globals (optarg, optind) and reorders argv.
#ifndef ORVANE_TOOLS_COMMON_OPTIONLOOP_H
#define ORVANE_TOOLS_COMMON_OPTIONLOOP_H

#include <getopt.h>

#include <cstdio>
#include <functional>

namespace orvtools {

// The option value of --version; each tool lists
// {"version", no_argument, nullptr, kVersionOption} among its long options.
constexpr int kVersionOption = 'V';  // --version alone: no tool takes -V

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

#endif  // ORVANE_TOOLS_COMMON_OPTIONLOOP_H
