#include "tools/vehicle/VehicleOptions.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/common/OptionLoop.h"
#include "tools/common/OptionValues.h"
#include "tools/common/ToolSupport.h"

namespace orvvehicle {

namespace {

using orvtools::kExitOk;
using orvtools::kExitUsage;
using orvtools::ParseNumber;
using orvtools::ParseUnsigned;
using orvtools::Printf;
using orvtools::UsageError;

// The ranges of the number options, each named in the help. Times stay far below
// what a wait in nanoseconds can hold.
constexpr double kMinRate = 0.001;
constexpr double kMaxRate = 10000000;
constexpr uint64_t kMaxCount = 1000000000000000000ull;
constexpr double kMinSeconds = 0.001;
constexpr double kMaxSeconds = 1e9;
constexpr uint64_t kMaxMix = 1000000;
constexpr double kMinSpeed = 0.001;
constexpr double kMaxSpeed = 1000000;
constexpr uint64_t kMaxBurst = 1000000;

void PrintUsage(FILE *pTo) {
  std::fprintf(
      pTo,
      "Usage: %s [OPTION]...\n"
      "Sends the frames of a vehicle computer over UDP: well-formed 128-byte frames of\n"
      "type 1 and type 2, each carrying a sequence number of its type in its first\n"
      "payload word; or the UDP payloads of a pcap file, or the frames of a capture of\n"
      "orvane-host, again (--replay).\n"
      "\n"
      "  -t, --to HOST:PORT         destination, port 1 to 65535 (default 127.0.0.1:3100)\n"
      "  -f, --from ADDR            bind this local IPv4 address as the sender\n"
      "  -r, --rate N               frames per second, 0.001 to 10000000 (default 1000)\n"
      "  -n, --count N              stop after N frames (a replay: datagrams), 1 to 10^18\n"
      "  -d, --duration SECS        stop after SECS seconds, 0.001 to 1000000000, silences\n"
      "                             and a replay's pauses included\n"
      "  -x, --mix A:B              A type-1 frames for every B type-2 frames, each 0 to\n"
      "                             1000000, not both 0 (default 25:5)\n"
      "      --bad-checksum SHARE   send this share of frames with a wrong checksum\n"
      "      --bad-length SHARE     ... one byte too long (129 bytes, checksum valid)\n"
      "      --unknown-type SHARE   ... with frame type 3 (checksum valid)\n"
      "      --empty SHARE          ... as an empty datagram in place of the frame\n"
      "      --short SHARE          ... as its first 16 bytes (shorter than the header)\n"
      "                             SHARE: a fraction (0.05) or a percentage (5%%); damaged\n"
      "                             frames are spread evenly and use up their sequence number\n"
      "      --silence START:LEN    send nothing from START for LEN seconds (START 0 to\n"
      "                             1000000000, LEN 0.001 to 1000000000); repeatable\n"
      "      --restart-every SECS   restart every SECS seconds of the run, 0.001 to\n"
      "                             1000000000: the sequence numbers start again at 0\n"
      "      --foreign-burst AT:COUNT  at AT seconds into the run (0 to 1000000000), send\n"
      "                             COUNT frames (1 to 1000000) back to back from another\n"
      "                             sender, --foreign-from; repeatable\n"
      "      --foreign-from ADDR    the other sender's local IPv4 address (default\n"
      "                             127.0.0.2, which is on the loopback interface)\n"
      "      --replay FILE          send the UDP payloads of a pcap or pcapng file, or the\n"
      "                             frames of a capture of orvane-host (.orvcap) at their\n"
      "                             arrivals, so that a module makes the same records (at\n"
      "                             the original pace: --speed and --fast move the frames\n"
      "                             that a record's 1000 ms span closes it with)\n"
      "      --speed FACTOR         replay at FACTOR times the original pace, 0.001 to\n"
      "                             1000000 (default 1)\n"
      "      --fast                 replay as fast as possible\n"
      "      --filter-port PORT     replay only datagrams sent to this UDP port, 0 to 65535\n"
      "                             (a capture's go to the port it names)\n"
      "  -h, --help                 this text\n"
      "      --version              the tool's version and the module version it feeds\n"
      "\n"
      "Without --count or --duration it runs until SIGINT or SIGTERM (a replay: until\n"
      "the file ends). Exit status: 0 fine, 1 an error while running, 2 bad usage.\n",
      kTool);
}

// "0.05" or "5%", from 0 to 1, as millionths.
bool ParseShare(const char *pszText, uint32_t *pdwShare) {
  const char *pEnd = nullptr;
  double dValue = 0;
  if (!ParseNumber(pszText, 0, 100, &dValue, &pEnd)) return false;
  if (std::strcmp(pEnd, "%") == 0) {
    dValue /= 100;
  } else if (*pEnd != '\0') {
    return false;
  }
  if (dValue > 1) return false;
  *pdwShare = static_cast<uint32_t>(std::lround(dValue * kShareScale));
  return true;
}

bool ParseMix(const char *pszText, uint32_t *pdwMix) {
  const char *pColon = std::strchr(pszText, ':');
  if (pColon == nullptr) return false;
  uint64_t qwA = 0;
  uint64_t qwB = 0;
  const std::string strA(pszText, static_cast<size_t>(pColon - pszText));
  if (!ParseUnsigned(strA.c_str(), 0, kMaxMix, &qwA) ||
      !ParseUnsigned(pColon + 1, 0, kMaxMix, &qwB))
    return false;
  if (qwA + qwB == 0) return false;
  pdwMix[0] = static_cast<uint32_t>(qwA);
  pdwMix[1] = static_cast<uint32_t>(qwB);
  return true;
}

bool ParseSilence(const char *pszText, Silence *pSilence) {
  const char *pEnd = nullptr;
  if (!ParseNumber(pszText, 0, kMaxSeconds, &pSilence->dStart, &pEnd) || *pEnd != ':') return false;
  return ParseNumber(pEnd + 1, kMinSeconds, kMaxSeconds, &pSilence->dLength);
}

bool ParseBurst(const char *pszText, Burst *pBurst) {
  const char *pEnd = nullptr;
  if (!ParseNumber(pszText, 0, kMaxSeconds, &pBurst->dAt, &pEnd) || *pEnd != ':') return false;
  return ParseUnsigned(pEnd + 1, 1, kMaxBurst, &pBurst->qwCount);
}

enum LongOnly {
  kOptBadChecksum = 256,
  kOptBadLength,
  kOptUnknownType,
  kOptEmpty,
  kOptShort,
  kOptSilence,
  kOptRestartEvery,
  kOptForeignBurst,
  kOptForeignFrom,
  kOptReplay,
  kOptSpeed,
  kOptFast,
  kOptFilterPort
};

int ParseFaultShare(int iKind, const char *pszOption, Options *pOptions) {
  if (!ParseShare(optarg, &pOptions->dwShares[iKind])) {
    return UsageError(
        kTool, Printf("invalid share '%s' for %s (a fraction 0 to 1, or a percentage 0%% to 100%%)",
                      optarg, pszOption));
  }
  pOptions->bGenerating = true;
  return kExitOk;
}

int ParseForeignOption(int iOpt, Options *pOptions) {
  switch (iOpt) {
    case kOptForeignBurst: {
      Burst burst{};
      if (!ParseBurst(optarg, &burst)) {
        return UsageError(kTool, std::string("invalid burst '") + optarg +
                                     "' (AT:COUNT, AT seconds 0 to 1000000000, COUNT frames 1 "
                                     "to 1000000)");
      }
      pOptions->bursts.push_back(burst);
      return kExitOk;
    }
    case kOptForeignFrom: {
      in_addr address{};
      if (inet_pton(AF_INET, optarg, &address) != 1) {
        return UsageError(kTool, std::string("invalid address '") + optarg +
                                     "' for --foreign-from (a dotted IPv4 address)");
      }
      pOptions->strForeignFrom = optarg;
      return kExitOk;
    }
    default:
      return kExitUsage;
  }
}

int ParseTrafficOption(int iOpt, Options *pOptions) {
  pOptions->bGenerating = true;
  switch (iOpt) {
    case 'r':
      if (!ParseNumber(optarg, kMinRate, kMaxRate, &pOptions->dRate)) {
        return UsageError(kTool, std::string("invalid rate '") + optarg +
                                     "' (frames per second, 0.001 to 10000000)");
      }
      return kExitOk;
    case 'x':
      if (!ParseMix(optarg, pOptions->dwMix)) {
        return UsageError(kTool, std::string("invalid mix '") + optarg +
                                     "' (A:B, two whole numbers 0 to 1000000, not both 0)");
      }
      return kExitOk;
    case kOptSilence: {
      Silence silence{};
      if (!ParseSilence(optarg, &silence)) {
        return UsageError(kTool, std::string("invalid silence '") + optarg +
                                     "' (START:LENGTH in seconds, START 0 to 1000000000, LENGTH "
                                     "0.001 to 1000000000)");
      }
      pOptions->silences.push_back(silence);
      return kExitOk;
    }
    case kOptRestartEvery:
      if (!ParseNumber(optarg, kMinSeconds, kMaxSeconds, &pOptions->dRestartEvery)) {
        return UsageError(kTool, std::string("invalid time '") + optarg +
                                     "' for --restart-every (seconds, 0.001 to 1000000000)");
      }
      return kExitOk;
    default:
      return ParseForeignOption(iOpt, pOptions);
  }
}

int ParseReplayOption(int iOpt, Options *pOptions) {
  uint64_t qwValue = 0;
  switch (iOpt) {
    case kOptReplay:
      pOptions->strReplay = optarg;
      return kExitOk;
    case kOptFast:
      pOptions->bFast = true;
      pOptions->bReplayOnly = true;
      return kExitOk;
    case kOptSpeed:
      pOptions->bReplayOnly = true;
      if (!ParseNumber(optarg, kMinSpeed, kMaxSpeed, &pOptions->dSpeed)) {
        return UsageError(
            kTool, std::string("invalid speed '") + optarg + "' (a factor, 0.001 to 1000000)");
      }
      return kExitOk;
    case kOptFilterPort:
      pOptions->bReplayOnly = true;
      if (!ParseUnsigned(optarg, 0, 65535, &qwValue)) {
        return UsageError(
            kTool, std::string("invalid port '") + optarg + "' for --filter-port (0 to 65535)");
      }
      pOptions->iFilterPort = static_cast<int>(qwValue);
      return kExitOk;
    default:
      return kExitUsage;
  }
}

int ParseOption(int iOpt, Options *pOptions) {
  uint64_t qwValue = 0;
  switch (iOpt) {
    case 't':
      pOptions->strTo = optarg;
      return kExitOk;
    case 'f':
      pOptions->strFrom = optarg;
      return kExitOk;
    case 'n':
      if (!ParseUnsigned(optarg, 1, kMaxCount, &qwValue)) {
        return UsageError(
            kTool, std::string("invalid count '") + optarg + "' (a whole number, 1 to 10^18)");
      }
      pOptions->qwCount = qwValue;
      return kExitOk;
    case 'd':
      if (!ParseNumber(optarg, kMinSeconds, kMaxSeconds, &pOptions->dDuration)) {
        return UsageError(
            kTool, std::string("invalid duration '") + optarg + "' (seconds, 0.001 to 1000000000)");
      }
      return kExitOk;
    case 'r':
    case 'x':
    case kOptSilence:
    case kOptRestartEvery:
    case kOptForeignBurst:
    case kOptForeignFrom:
      return ParseTrafficOption(iOpt, pOptions);
    case kOptBadChecksum:
      return ParseFaultShare(kBadChecksum, "--bad-checksum", pOptions);
    case kOptBadLength:
      return ParseFaultShare(kBadLength, "--bad-length", pOptions);
    case kOptUnknownType:
      return ParseFaultShare(kUnknownTypeFault, "--unknown-type", pOptions);
    case kOptEmpty:
      return ParseFaultShare(kEmptyFault, "--empty", pOptions);
    case kOptShort:
      return ParseFaultShare(kShortFault, "--short", pOptions);
    case kOptReplay:
    case kOptSpeed:
    case kOptFast:
    case kOptFilterPort:
      return ParseReplayOption(iOpt, pOptions);
    default:
      return kExitUsage;
  }
}

int CheckCombination(const Options &options) {
  if (!options.strReplay.empty() && options.bGenerating) {
    return UsageError(
        kTool,
        "--replay sends the file's datagrams: --rate, --mix, --silence, the faults and the "
        "bursts do not apply");
  }
  if (options.strReplay.empty() && options.bReplayOnly) {
    return UsageError(kTool, "--speed, --fast and --filter-port apply only to --replay");
  }
  if (options.bFast && options.dSpeed != 1)
    return UsageError(kTool, "--fast and --speed exclude each other");
  uint64_t qwShares = 0;
  for (const uint32_t dwShare : options.dwShares) qwShares += dwShare;
  if (qwShares > kShareScale)
    return UsageError(kTool, "the fault shares add up to more than all frames");
  if (!options.bursts.empty() && options.strFrom == options.strForeignFrom)
    return UsageError(kTool, "--foreign-from is the vehicle's own address (--from)");
  return kExitOk;
}
}  // namespace

int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop) {
  static const option kLong[] = {{"to", required_argument, nullptr, 't'},
                                 {"from", required_argument, nullptr, 'f'},
                                 {"rate", required_argument, nullptr, 'r'},
                                 {"count", required_argument, nullptr, 'n'},
                                 {"duration", required_argument, nullptr, 'd'},
                                 {"mix", required_argument, nullptr, 'x'},
                                 {"bad-checksum", required_argument, nullptr, kOptBadChecksum},
                                 {"bad-length", required_argument, nullptr, kOptBadLength},
                                 {"unknown-type", required_argument, nullptr, kOptUnknownType},
                                 {"empty", required_argument, nullptr, kOptEmpty},
                                 {"short", required_argument, nullptr, kOptShort},
                                 {"silence", required_argument, nullptr, kOptSilence},
                                 {"restart-every", required_argument, nullptr, kOptRestartEvery},
                                 {"foreign-burst", required_argument, nullptr, kOptForeignBurst},
                                 {"foreign-from", required_argument, nullptr, kOptForeignFrom},
                                 {"replay", required_argument, nullptr, kOptReplay},
                                 {"speed", required_argument, nullptr, kOptSpeed},
                                 {"fast", no_argument, nullptr, kOptFast},
                                 {"filter-port", required_argument, nullptr, kOptFilterPort},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, orvtools::kVersionOption},
                                 {nullptr, 0, nullptr, 0}};
  const int iStatus =
      orvtools::ParseEachOption(kTool, argc, argv, "t:f:r:n:d:x:h", kLong, &PrintUsage, pbStop,
                                [pOptions](int iOpt) { return ParseOption(iOpt, pOptions); });
  if (iStatus != kExitOk || *pbStop) return iStatus;
  if (optind < argc)
    return UsageError(kTool, std::string("unexpected argument '") + argv[optind] + "'");
  std::sort(pOptions->silences.begin(), pOptions->silences.end(),
            [](const Silence &a, const Silence &b) { return a.dStart < b.dStart; });
  std::stable_sort(pOptions->bursts.begin(), pOptions->bursts.end(),
                   [](const Burst &a, const Burst &b) { return a.dAt < b.dAt; });
  return CheckCombination(*pOptions);
}

}  // namespace orvvehicle
