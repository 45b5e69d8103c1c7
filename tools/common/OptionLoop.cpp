#include "tools/common/OptionLoop.h"

#include <cstring>
#include <string>
#include <vector>

#include "tools/common/ToolSupport.h"

namespace orvtools {

namespace {

// What Deliver returns for --help and --version: the walk ends, the tool stops
// with kExitOk.
constexpr int kStopWalk = -1;

struct ShortOption {
  bool bKnown = false;        // the letter is one of the tool's options
  int iHasArg = no_argument;  // no_argument, required_argument or optional_argument
};

ShortOption FindShort(const char *pszShort, char c) {
  if (c == ':') return {};
  for (const char *p = pszShort; *p != '\0'; ++p) {
    if (*p == ':') continue;
    if (*p != c) continue;
    if (p[1] != ':') return {true, no_argument};
    return {true, p[2] == ':' ? optional_argument : required_argument};
  }
  return {};
}

// The long option named by strName, exactly or as the only prefix; *pbAmbiguous
// when the prefix names several different options.
const option *FindLong(const option *pLong, const std::string &strName, bool *pbAmbiguous,
                       std::string *pstrCandidates) {
  *pbAmbiguous = false;
  const option *pFound = nullptr;
  for (const option *p = pLong; p->name != nullptr; ++p) {
    if (strName == p->name) return p;
  }
  for (const option *p = pLong; p->name != nullptr; ++p) {
    if (std::strncmp(p->name, strName.c_str(), strName.size()) != 0) continue;
    *pstrCandidates += std::string(pstrCandidates->empty() ? "" : ", ") + "--" + p->name;
    if (pFound != nullptr && (pFound->val != p->val || pFound->has_arg != p->has_arg))
      *pbAmbiguous = true;
    if (pFound == nullptr) pFound = p;
  }
  return *pbAmbiguous ? nullptr : pFound;
}

// Walks the arguments; what ParseEachOption does apart from --help.
class OptionWalk {
 public:
  OptionWalk(const char *pszTool, int argc, char **argv, const char *pszShort, const option *pLong,
             void (*pfnPrintUsage)(FILE *), bool *pbStop)
      : m_pszTool(pszTool),
        m_argc(argc),
        m_argv(argv),
        m_pszShort(pszShort),
        m_pLong(pLong),
        m_pfnPrintUsage(pfnPrintUsage),
        m_pbStop(pbStop) {}

  // Each option in turn to fnEach; the operands end up after the options.
  int Run(const std::function<int(int iOpt)> &fnEach) {
    std::vector<char *> options;
    std::vector<char *> operands;
    int i = 1;
    for (; i < m_argc; ++i) {
      char *pszArg = m_argv[i];
      if (std::strcmp(pszArg, "--") == 0) {
        options.push_back(pszArg);
        ++i;
        break;
      }
      if (pszArg[0] != '-' || pszArg[1] == '\0') {
        operands.push_back(pszArg);
        continue;
      }
      options.push_back(pszArg);
      const int iFirst = i;
      const int iStatus = pszArg[1] == '-' ? LongOption(&i, fnEach) : ShortOptions(&i, fnEach);
      if (iStatus == kStopWalk) return kExitOk;
      if (iStatus != kExitOk) return iStatus;
      for (int j = iFirst + 1; j <= i; ++j) options.push_back(m_argv[j]);
    }
    for (; i < m_argc; ++i) operands.push_back(m_argv[i]);
    int iAt = 1;
    for (char *p : options) m_argv[iAt++] = p;
    optind = iAt;
    for (char *p : operands) m_argv[iAt++] = p;
    return kExitOk;
  }

 private:
  // The value of an option that needs one: the rest of its argument when present
  // (pszAttached), else the next argument; nullptr after a usage error.
  const char *Value(const std::string &strTyped, const char *pszAttached, int *pi, int *piStatus) {
    const char *pszValue = pszAttached;
    if (pszValue == nullptr) {
      if (*pi + 1 >= m_argc) {
        *piStatus = UsageError(m_pszTool, "option '" + strTyped + "' needs a value");
        return nullptr;
      }
      pszValue = m_argv[++*pi];
    }
    if (*pszValue == '\0') {
      *piStatus = UsageError(m_pszTool, "option '" + strTyped + "' has an empty value");
      return nullptr;
    }
    return pszValue;
  }

  // Hands one option to fnEach with optarg and optind set as getopt_long sets
  // them. fnEach may take the argument after the option as its value by moving
  // optind on ("--timeline 2 FILE"); *pi follows.
  int Deliver(int iVal, const char *pszValue, int *pi, const std::function<int(int iOpt)> &fnEach) {
    if (iVal == 'h' || iVal == kVersionOption) {
      if (iVal == 'h') {
        m_pfnPrintUsage(stdout);
      } else {
        PrintVersion(m_pszTool);
      }
      *m_pbStop = true;
      return kStopWalk;
    }
    optarg = const_cast<char *>(pszValue);
    optind = *pi + 1;
    const int iStatus = fnEach(iVal);
    if (optind > *pi + 1 && optind <= m_argc) *pi = optind - 1;
    return iStatus;
  }

  int LongOption(int *pi, const std::function<int(int iOpt)> &fnEach) {
    const char *pszName = m_argv[*pi] + 2;
    const char *pszEquals = std::strchr(pszName, '=');
    const size_t cchName =
        pszEquals != nullptr ? static_cast<size_t>(pszEquals - pszName) : std::strlen(pszName);
    const std::string strTyped(m_argv[*pi], cchName + 2);
    bool bAmbiguous = false;
    std::string strCandidates;
    const option *pFound =
        FindLong(m_pLong, std::string(pszName, cchName), &bAmbiguous, &strCandidates);
    if (bAmbiguous) {
      return UsageError(m_pszTool,
                        "option '" + strTyped + "' is ambiguous (" + strCandidates + ")");
    }
    if (pFound == nullptr) return UsageError(m_pszTool, "unknown option '" + strTyped + "'");
    const std::string strOption = std::string("--") + pFound->name;
    const char *pszValue = nullptr;
    if (pFound->has_arg == no_argument) {
      if (pszEquals != nullptr)
        return UsageError(m_pszTool, "option '" + strOption + "' takes no value");
    } else if (pFound->has_arg == optional_argument) {
      pszValue = pszEquals != nullptr ? pszEquals + 1 : nullptr;
      if (pszValue != nullptr && *pszValue == '\0')
        return UsageError(m_pszTool, "option '" + strOption + "' has an empty value");
    } else {
      int iStatus = kExitOk;
      pszValue = Value(strOption, pszEquals != nullptr ? pszEquals + 1 : nullptr, pi, &iStatus);
      if (pszValue == nullptr) return iStatus;
    }
    if (pFound->flag != nullptr) {
      *pFound->flag = pFound->val;
      return kExitOk;
    }
    return Deliver(pFound->val, pszValue, pi, fnEach);
  }

  int ShortOptions(int *pi, const std::function<int(int iOpt)> &fnEach) {
    const char *pszArg = m_argv[*pi];
    for (const char *p = pszArg + 1; *p != '\0'; ++p) {
      const std::string strTyped = std::string("-") + *p;
      const ShortOption found = FindShort(m_pszShort, *p);
      if (!found.bKnown) return UsageError(m_pszTool, "unknown option '" + strTyped + "'");
      if (found.iHasArg == no_argument) {
        const int iStatus = Deliver(static_cast<unsigned char>(*p), nullptr, pi, fnEach);
        if (iStatus != kExitOk) return iStatus;
        continue;
      }
      const char *pszAttached = p[1] != '\0' ? p + 1 : nullptr;
      if (found.iHasArg == optional_argument) {
        return Deliver(static_cast<unsigned char>(*p), pszAttached, pi, fnEach);
      }
      int iStatus = kExitOk;
      const char *pszValue = Value(strTyped, pszAttached, pi, &iStatus);
      if (pszValue == nullptr) return iStatus;
      return Deliver(static_cast<unsigned char>(*p), pszValue, pi, fnEach);
    }
    return kExitOk;
  }

  const char *m_pszTool;            // the first word of every message
  int m_argc;                       // the arguments, argv[0] the program
  char **m_argv;                    // reordered by Run: options first, then operands
  const char *m_pszShort;           // getopt's letters, ':' after one that takes a value
  const option *m_pLong;            // getopt_long's table, ended by a NULL name
  void (*m_pfnPrintUsage)(FILE *);  // --help's text
  bool *m_pbStop;                   // set after --help or --version
};

}  // namespace

int ParseEachOption(const char *pszTool, int argc, char **argv, const char *pszShort,
                    const option *pLong, void (*pfnPrintUsage)(FILE *), bool *pbStop,
                    const std::function<int(int iOpt)> &fnOption) {
  return OptionWalk(pszTool, argc, argv, pszShort, pLong, pfnPrintUsage, pbStop).Run(fnOption);
}

}  // namespace orvtools
