// orvane-vehicle: a vehicle computer on the bench. Sends well-formed 128-byte
// frames of type 1 and type 2 over UDP at a chosen rate and mix, injects faults
// and silences, or replays the UDP payloads of a pcap / pcapng capture.
#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#ifdef ORVANE_HAVE_PCAP
#include <pcap/pcap.h>
#endif

#include "tools/common/Capture.h"
#include "tools/common/Packet.h"
#include "tools/common/ToolSupport.h"

namespace {

using orvtools::Failure;
using orvtools::kExitOk;
using orvtools::kExitUsage;
using orvtools::ParseNumber;
using orvtools::ParseUnsigned;
using orvtools::Printable;
using orvtools::Printf;
using orvtools::UsageError;

constexpr char kTool[] = "orvane-vehicle";
constexpr uint32_t kShareScale = 1000000;  // shares are kept in millionths, exactly
constexpr uint32_t kUnknownType = 3;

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

struct Silence {
  double dStart;
  double dLength;
};

enum Fault { kBadChecksum, kBadLength, kUnknownTypeFault, kFaultKinds };
constexpr const char *kFaultNames[kFaultKinds] = {"bad checksum", "bad length", "unknown type"};

struct Options {
  std::string strTo = "127.0.0.1:3100";
  std::string strFrom;
  double dRate = 1000;
  uint64_t qwCount = 0;  // 0: no limit
  double dDuration = 0;  // 0: no limit
  uint32_t dwMix[2] = {25, 5};
  uint32_t dwShares[kFaultKinds] = {0, 0, 0};  // millionths of the frames
  std::vector<Silence> silences;
  std::string strReplay;
  double dSpeed = 1;
  bool bFast = false;
  int iFilterPort = -1;
  bool bGenerating = false;  // an option that only generated traffic takes was given
  bool bReplayOnly = false;  // an option that only --replay takes was given
};

void PrintUsage(FILE *pTo) {
  std::fprintf(
      pTo,
      "Usage: %s [OPTION]...\n"
      "Sends the frames of a vehicle computer over UDP: well-formed 128-byte frames of\n"
      "type 1 and type 2, each carrying a sequence number of its type in its first\n"
      "payload word, or the UDP payloads of a capture file (--replay).\n"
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
      "                             SHARE: a fraction (0.05) or a percentage (5%%); damaged\n"
      "                             frames are spread evenly and use up their sequence number\n"
      "      --silence START:LEN    send nothing from START for LEN seconds (START 0 to\n"
      "                             1000000000, LEN 0.001 to 1000000000); repeatable\n"
      "      --replay FILE          send the UDP payloads of a pcap or pcapng file\n"
      "      --speed FACTOR         replay at FACTOR times the original pace, 0.001 to\n"
      "                             1000000 (default 1)\n"
      "      --fast                 replay as fast as possible\n"
      "      --filter-port PORT     replay only datagrams sent to this UDP port, 0 to 65535\n"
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
  if (!ParseUnsigned(strA.c_str(), 0, kMaxMix, &qwA) || !ParseUnsigned(pColon + 1, 0, kMaxMix, &qwB))
    return false;
  if (qwA + qwB == 0) return false;
  pdwMix[0] = static_cast<uint32_t>(qwA);
  pdwMix[1] = static_cast<uint32_t>(qwB);
  return true;
}

bool ParseSilence(const char *pszText, Silence *pSilence) {
  const char *pEnd = nullptr;
  if (!ParseNumber(pszText, 0, kMaxSeconds, &pSilence->dStart, &pEnd) || *pEnd != ':')
    return false;
  return ParseNumber(pEnd + 1, kMinSeconds, kMaxSeconds, &pSilence->dLength);
}

enum LongOnly {
  kOptBadChecksum = 256,
  kOptBadLength,
  kOptUnknownType,
  kOptSilence,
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
    default:
      return kExitUsage;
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
        return UsageError(kTool,
                          std::string("invalid speed '") + optarg + "' (a factor, 0.001 to 1000000)");
      }
      return kExitOk;
    case kOptFilterPort:
      pOptions->bReplayOnly = true;
      if (!ParseUnsigned(optarg, 0, 65535, &qwValue)) {
        return UsageError(kTool, std::string("invalid port '") + optarg +
                                     "' for --filter-port (0 to 65535)");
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
        return UsageError(kTool, std::string("invalid count '") + optarg +
                                     "' (a whole number, 1 to 10^18)");
      }
      pOptions->qwCount = qwValue;
      return kExitOk;
    case 'd':
      if (!ParseNumber(optarg, kMinSeconds, kMaxSeconds, &pOptions->dDuration)) {
        return UsageError(kTool, std::string("invalid duration '") + optarg +
                                     "' (seconds, 0.001 to 1000000000)");
      }
      return kExitOk;
    case 'r':
    case 'x':
    case kOptSilence:
      return ParseTrafficOption(iOpt, pOptions);
    case kOptBadChecksum:
      return ParseFaultShare(kBadChecksum, "--bad-checksum", pOptions);
    case kOptBadLength:
      return ParseFaultShare(kBadLength, "--bad-length", pOptions);
    case kOptUnknownType:
      return ParseFaultShare(kUnknownTypeFault, "--unknown-type", pOptions);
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
#ifndef ORVANE_HAVE_PCAP
  if (!options.strReplay.empty())
    return UsageError(kTool, "--replay is not available: built without libpcap");
#endif
  if (!options.strReplay.empty() && options.bGenerating) {
    return UsageError(
        kTool,
        "--replay sends the file's datagrams: --rate, --mix, --silence and the fault shares "
        "do not apply");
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
  return kExitOk;
}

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
                                 {"silence", required_argument, nullptr, kOptSilence},
                                 {"replay", required_argument, nullptr, kOptReplay},
                                 {"speed", required_argument, nullptr, kOptSpeed},
                                 {"fast", no_argument, nullptr, kOptFast},
                                 {"filter-port", required_argument, nullptr, kOptFilterPort},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, orvtools::kVersionOption},
                                 {nullptr, 0, nullptr, 0}};
  const int iStatus = orvtools::ParseEachOption(
      kTool, argc, argv, "t:f:r:n:d:x:h", kLong, &PrintUsage, pbStop,
      [pOptions](int iOpt) { return ParseOption(iOpt, pOptions); });
  if (iStatus != kExitOk || *pbStop) return iStatus;
  if (optind < argc)
    return UsageError(kTool, std::string("unexpected argument '") + argv[optind] + "'");
  std::sort(pOptions->silences.begin(), pOptions->silences.end(),
            [](const Silence &a, const Silence &b) { return a.dStart < b.dStart; });
  return CheckCombination(*pOptions);
}

// ---------------------------------------------------------------------------
// The socket.

// HOST:PORT as an IPv4 socket address; an error text when it is not one.
std::string ResolveDestination(const std::string &strTo, sockaddr_in *pAddr) {
  const size_t iColon = strTo.rfind(':');
  uint64_t qwPort = 0;
  if (strTo.compare(0, 1, "[") == 0 || std::count(strTo.begin(), strTo.end(), ':') > 1) {
    return "invalid destination '" + strTo + "' (IPv4 only: the module listens on IPv4)";
  }
  if (iColon == std::string::npos || iColon == 0 ||
      !ParseUnsigned(strTo.c_str() + iColon + 1, 1, 65535, &qwPort)) {
    return "invalid destination '" + strTo + "' (HOST:PORT, port 1 to 65535)";
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *pResult = nullptr;
  const std::string strHost = strTo.substr(0, iColon);
  const int iError = getaddrinfo(strHost.c_str(), nullptr, &hints, &pResult);
  if (iError != 0) return "cannot resolve host '" + strHost + "': " + gai_strerror(iError);
  std::memcpy(pAddr, pResult->ai_addr, sizeof *pAddr);
  freeaddrinfo(pResult);
  pAddr->sin_port = htons(static_cast<uint16_t>(qwPort));
  return std::string();
}

class Sender {
 public:
  Sender() = default;
  ~Sender() {
    if (m_iFd >= 0) close(m_iFd);
  }
  Sender(const Sender &) = delete;
  Sender &operator=(const Sender &) = delete;

  // An error text, empty when the socket is ready.
  std::string Open(const Options &options) {
    std::string strError = ResolveDestination(options.strTo, &m_to);
    if (!strError.empty()) return strError;
    m_iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_iFd < 0) return std::string("cannot open a UDP socket: ") + std::strerror(errno);
    if (options.strFrom.empty()) return std::string();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, options.strFrom.c_str(), &from.sin_addr) != 1) {
      return "invalid source address '" + options.strFrom + "' (a dotted IPv4 address)";
    }
    if (bind(m_iFd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0) {
      return "cannot bind source address " + options.strFrom + ": " + std::strerror(errno);
    }
    return std::string();
  }

  // An error text, empty when the datagram went out.
  std::string Send(const unsigned char *pbyData, size_t cbData) {
    for (;;) {
      if (sendto(m_iFd, pbyData, cbData, 0, reinterpret_cast<const sockaddr *>(&m_to),
                 sizeof m_to) >= 0) {
        return std::string();
      }
      if (errno == EINTR) continue;
      // The kernel's queue is full for a moment: the frame waits, it is not lost.
      if (errno == ENOBUFS || errno == EAGAIN) {
        usleep(200);
        continue;
      }
      char szTo[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &m_to.sin_addr, szTo, sizeof szTo);
      return Printf("cannot send to %s:%u: %s", szTo, ntohs(m_to.sin_port), std::strerror(errno));
    }
  }

 private:
  int m_iFd = -1;
  sockaddr_in m_to{};
};

// ---------------------------------------------------------------------------
// Pacing and stopping.

volatile sig_atomic_t g_bStop = 0;

void OnStopSignal(int) { g_bStop = 1; }

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal ends the sleep at once.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Sleeps until the monotonic time dAt; false when a stop signal came first. A
// day at a time, so that no far time overflows the clock's seconds.
bool SleepUntil(double dAt) {
  constexpr double kLongestSleep = 86400;
  for (double dNow = Now(); !g_bStop && dNow < dAt; dNow = Now()) {
    const double dUntil = std::min(dAt, dNow + kLongestSleep);
    timespec at{};
    at.tv_sec = static_cast<time_t>(dUntil);
    at.tv_nsec = static_cast<long>((dUntil - static_cast<double>(at.tv_sec)) * 1e9);
    if (at.tv_nsec > 999999999) at.tv_nsec = 999999999;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  }
  return !g_bStop;
}

// The run's bounds: -d limits its time, whatever the pace, and -n its frames.
class RunLimit {
 public:
  explicit RunLimit(const Options &options)
      : m_dStart(Now()),
        m_dEnd(options.dDuration > 0 ? m_dStart + options.dDuration
                                     : std::numeric_limits<double>::infinity()) {}
  double Start() const { return m_dStart; }
  // Waits until dAt seconds into the run; false when the run ends first (its
  // time is up, or a stop signal came).
  bool WaitFor(double dAt) const {
    const double dWake = m_dStart + dAt;
    if (dWake >= m_dEnd) {
      SleepUntil(m_dEnd);
      return false;
    }
    return SleepUntil(dWake) && Now() < m_dEnd;
  }

 private:
  double m_dStart;
  double m_dEnd;
};

// ---------------------------------------------------------------------------
// Generated traffic.

struct Sent {
  uint64_t qwFrames = 0;
  uint64_t qwByType[2] = {0, 0};
  uint64_t qwFaults[kFaultKinds] = {0, 0, 0};
  double dSilent = 0;
};

// Spreads the shares evenly, at most one fault per frame, and keeps each exact over
// the run: a frame is damaged each time the running sum of all the shares passes a
// whole frame, so the total is exact; the damage goes to the kind furthest behind
// its own share, so that no kind loses a fault to a frame that another took.
class FaultSchedule {
 public:
  explicit FaultSchedule(const uint32_t *pdwShares) : m_pdwShares(pdwShares) {
    for (int i = 0; i < kFaultKinds; ++i) m_dwAll += pdwShares[i];
  }
  int Next() {
    for (int i = 0; i < kFaultKinds; ++i) m_llDue[i] += m_pdwShares[i];
    m_llDueAll += m_dwAll;
    if (m_llDueAll < kShareScale) return -1;
    m_llDueAll -= kShareScale;
    int iFault = -1;
    for (int i = 0; i < kFaultKinds; ++i) {
      if (m_pdwShares[i] != 0 && (iFault < 0 || m_llDue[i] > m_llDue[iFault])) iFault = i;
    }
    m_llDue[iFault] -= kShareScale;
    return iFault;
  }

 private:
  const uint32_t *m_pdwShares;  // millionths of the frames, per kind
  uint32_t m_dwAll = 0;         // their sum, at most kShareScale
  int64_t m_llDueAll = 0;       // millionths of a damaged frame due, all kinds
  int64_t m_llDue[kFaultKinds] = {0, 0, 0};  // per kind; below 0 when ahead of its share
};

// Says once, on standard error, when the frames go out slower than asked: over
// each second of sending, below 95 % of the rate.
class RateWatch {
 public:
  RateWatch(double dRate, double dStart) : m_dRate(dRate), m_dFrom(dStart) {}
  void Sent(double dNow, double dSilent) {
    ++m_qwFrames;
    const double dSpan = dNow - m_dFrom - (dSilent - m_dSilentFrom);
    if (m_bTold || dNow - m_dFrom < 1.0) return;
    const double dReached = static_cast<double>(m_qwFrames) / std::max(dSpan, 1e-9);
    if (dReached < 0.95 * m_dRate) {
      std::fprintf(stderr,
                   "%s: warning: reached only %.0f frames/s of the %.0f asked (over %.1f s of "
                   "sending); this machine sends no faster\n",
                   kTool, dReached, m_dRate, dSpan);
      m_bTold = true;
    }
    m_dFrom = dNow;
    m_dSilentFrom = dSilent;
    m_qwFrames = 0;
  }

 private:
  const double m_dRate;      // frames per second asked
  double m_dFrom;            // start of the current window, seconds on Now()
  double m_dSilentFrom = 0;  // the silences' total at its start, seconds
  uint64_t m_qwFrames = 0;   // frames sent in it
  bool m_bTold = false;      // said once already
};

// Frame k of the mix A:B is of type 2 when it raises the count of type-2 frames
// due among the first k + 1, so that the types interleave evenly.
uint32_t TypeOf(uint64_t qwFrame, const uint32_t *pdwMix) {
  const uint64_t qwCycle = pdwMix[0] + pdwMix[1];
  const uint64_t k = qwFrame % qwCycle;
  return (k + 1) * pdwMix[1] / qwCycle > k * pdwMix[1] / qwCycle ? 2 : 1;
}

orvtools::Bytes BuildFrame(uint32_t dwType, uint32_t dwSeq, int iFault) {
  if (iFault == kBadLength) return orvtools::MakeFrame(dwType, dwSeq, orvtools::kFrameLength + 1);
  if (iFault == kUnknownTypeFault) return orvtools::MakeFrame(kUnknownType, dwSeq);
  orvtools::Bytes frame = orvtools::MakeFrame(dwType, dwSeq);
  if (iFault == kBadChecksum) frame[orvtools::kFrameChecksumAt] ^= 0x01;
  return frame;
}

// The time offset dAt, moved past any silence it falls into; the time skipped
// adds to pSent->dSilent and so delays every later frame too.
double AfterSilences(double dAt, const std::vector<Silence> &silences, Sent *pSent) {
  for (const Silence &silence : silences) {
    if (dAt >= silence.dStart && dAt < silence.dStart + silence.dLength) {
      pSent->dSilent += silence.dStart + silence.dLength - dAt;
      dAt = silence.dStart + silence.dLength;
    }
  }
  return dAt;
}

int Generate(const Options &options, Sender &sender) {
  Sent sent;
  FaultSchedule faults(options.dwShares);
  uint32_t dwSeq[2] = {0, 0};
  const RunLimit limit(options);
  RateWatch rate(options.dRate, limit.Start());
  for (uint64_t k = 0; options.qwCount == 0 || k < options.qwCount; ++k) {
    // From k rather than summed periods, so that no rounding error piles up.
    const double dAt = AfterSilences(static_cast<double>(k) / options.dRate + sent.dSilent,
                                     options.silences, &sent);
    if (!limit.WaitFor(dAt)) break;
    const uint32_t dwType = TypeOf(k, options.dwMix);
    const int iFault = faults.Next();
    const orvtools::Bytes frame = BuildFrame(dwType, dwSeq[dwType - 1]++, iFault);
    const std::string strError = sender.Send(frame.data(), frame.size());
    if (!strError.empty()) return Failure(kTool, strError);
    ++sent.qwFrames;
    ++sent.qwByType[dwType - 1];
    if (iFault >= 0) ++sent.qwFaults[iFault];
    rate.Sent(Now(), sent.dSilent);
  }
  std::printf(
      "%s: sent %" PRIu64 " frames (%" PRIu64 " type 1, %" PRIu64 " type 2) to %s in %.2f s", kTool,
      sent.qwFrames, sent.qwByType[0], sent.qwByType[1], Printable(options.strTo).c_str(),
      Now() - limit.Start());
  for (int i = 0; i < kFaultKinds; ++i)
    std::printf(", %" PRIu64 " %s", sent.qwFaults[i], kFaultNames[i]);
  std::printf(", %.1f s silent\n", sent.dSilent);
  return kExitOk;
}

// ---------------------------------------------------------------------------
// Replay.

#ifdef ORVANE_HAVE_PCAP

// The link layer of a libpcap link type, false for one this tool does not read.
bool LinkOf(int iLinkType, orvtools::Link *pLink) {
  switch (iLinkType) {
    case DLT_NULL:
      *pLink = orvtools::Link::kNull;
      return true;
    case DLT_LOOP:
      *pLink = orvtools::Link::kLoop;
      return true;
    case DLT_EN10MB:
      *pLink = orvtools::Link::kEthernet;
      return true;
    case DLT_RAW:
      *pLink = orvtools::Link::kRaw;
      return true;
    case DLT_IPV4:
      *pLink = orvtools::Link::kIpv4;
      return true;
    case DLT_IPV6:
      *pLink = orvtools::Link::kIpv6;
      return true;
    case DLT_LINUX_SLL:
      *pLink = orvtools::Link::kLinuxSll;
      return true;
    case DLT_LINUX_SLL2:
      *pLink = orvtools::Link::kLinuxSll2;
      return true;
    default:
      return false;
  }
}

struct Replayed {
  uint64_t qwPackets = 0;
  uint64_t qwSent = 0;
  uint64_t qwKinds[orvtools::kPacketKinds] = {};  // by orvtools::PacketKind
  uint64_t qwFiltered = 0;

  uint64_t Kind(orvtools::PacketKind kind) const { return qwKinds[static_cast<int>(kind)]; }
};

double PacketTime(const pcap_pkthdr &header) {
  // Opened with nanosecond precision, so tv_usec holds nanoseconds.
  return static_cast<double>(header.ts.tv_sec) + static_cast<double>(header.ts.tv_usec) / 1e9;
}

int Replay(const Options &options, Sender &sender) {
  char szError[PCAP_ERRBUF_SIZE] = {};
  pcap_t *pCapture = pcap_open_offline_with_tstamp_precision(options.strReplay.c_str(),
                                                             PCAP_TSTAMP_PRECISION_NANO, szError);
  if (pCapture == nullptr)
    return Failure(kTool, "cannot read " + options.strReplay + ": " + szError);
  const int iLinkType = pcap_datalink(pCapture);
  orvtools::Link link = orvtools::Link::kRaw;
  if (!LinkOf(iLinkType, &link)) {
    const char *pszName = pcap_datalink_val_to_name(iLinkType);
    pcap_close(pCapture);
    return Failure(kTool,
                   Printf("%s: link type %s (%d) is not supported", Printable(options.strReplay).c_str(),
                          pszName != nullptr ? pszName : "unknown", iLinkType));
  }
  Replayed replayed;
  const RunLimit limit(options);
  double dFirst = -1;
  pcap_pkthdr *pHeader = nullptr;
  const unsigned char *pbyPacket = nullptr;
  int iResult = 0;
  while (!g_bStop && (options.qwCount == 0 || replayed.qwSent < options.qwCount) &&
         (iResult = pcap_next_ex(pCapture, &pHeader, &pbyPacket)) == 1) {
    ++replayed.qwPackets;
    orvtools::Datagram datagram;
    const orvtools::PacketKind kind =
        orvtools::ReadDatagram(link, pbyPacket, pHeader->caplen, &datagram);
    if (kind != orvtools::PacketKind::kDatagram) {
      ++replayed.qwKinds[static_cast<int>(kind)];
      continue;
    }
    if (options.iFilterPort >= 0 && datagram.wDstPort != options.iFilterPort) {
      ++replayed.qwFiltered;
      continue;
    }
    if (dFirst < 0) dFirst = PacketTime(*pHeader);
    const double dAt =
        options.bFast ? 0 : std::max(0.0, (PacketTime(*pHeader) - dFirst) / options.dSpeed);
    if (!limit.WaitFor(dAt)) break;
    const std::string strError = sender.Send(datagram.pbyPayload, datagram.cbPayload);
    if (!strError.empty()) {
      pcap_close(pCapture);
      return Failure(kTool, strError);
    }
    ++replayed.qwSent;
  }
  if (iResult == -1) {
    const std::string strError = pcap_geterr(pCapture);
    pcap_close(pCapture);
    return Failure(kTool, "cannot read " + options.strReplay + ": " + strError +
                              Printf("; %" PRIu64 " datagrams sent before it", replayed.qwSent));
  }
  pcap_close(pCapture);
  if (replayed.qwSent == 0 && replayed.qwFiltered > 0) {
    std::fprintf(stderr,
                 "%s: warning: --filter-port %d matched none of the %" PRIu64
                 " UDP datagrams: 0 sent\n",
                 kTool, options.iFilterPort, replayed.qwFiltered);
  }
  using orvtools::PacketKind;
  std::printf("%s: replayed %" PRIu64 " datagrams of %" PRIu64
              " packets from %s to %s in %.2f s (%" PRIu64 " not IP, %" PRIu64 " not UDP, %" PRIu64
              " fragments, %" PRIu64 " malformed, %" PRIu64 " filtered out)\n",
              kTool, replayed.qwSent, replayed.qwPackets, Printable(options.strReplay).c_str(),
              Printable(options.strTo).c_str(), Now() - limit.Start(),
              replayed.Kind(PacketKind::kNotIp), replayed.Kind(PacketKind::kNotUdp),
              replayed.Kind(PacketKind::kFragment), replayed.Kind(PacketKind::kMalformed),
              replayed.qwFiltered);
  return kExitOk;
}

#else

int Replay(const Options &, Sender &) {
  return Failure(kTool, "--replay is not available: built without libpcap");
}

#endif  // ORVANE_HAVE_PCAP

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  bool bStop = false;
  const int iStatus = ParseOptions(argc, argv, &options, &bStop);
  if (iStatus != kExitOk || bStop) return iStatus;
  Sender sender;
  const std::string strError = sender.Open(options);
  if (!strError.empty()) {
    // A malformed address is a usage error; one the system refuses is not.
    const bool bUsage = strError.rfind("invalid", 0) == 0;
    return bUsage ? UsageError(kTool, strError) : Failure(kTool, strError);
  }
  InstallStopHandlers();
  return options.strReplay.empty() ? Generate(options, sender) : Replay(options, sender);
}
