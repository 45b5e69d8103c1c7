// Benchmarks 3, 4 and 5 over loopback: the real utility library socket and the
// module, beside receivers written here, in one run.
//
// Receivers:
//   bare    recvmmsg batches of 32 (blocking, MSG_WAITFORONE), counting datagrams;
//   check   the same, plus what the design needs per frame: the checksum (the
//           module's PayloadChecksum), the copy into a queue buffer and, every 25
//           frames, the copy into a record buffer with its headers;
//   check4  the check receiver with each batch's checksums worked out four at a
//           time before the datagrams are handled in order: what a module that
//           were handed whole batches could do (saturation only);
//   module  liborvanevc.so loaded with dlopen by a small host (this program
//           started again as a child, --host), its sensors started with a
//           settings file named by ORVANE_REGISTRY (Address 127.0.0.1, so the
//           sender check is on), and a record sink that counts the frames of each
//           record of sensor 1; with 1 sensor and with 4.
// Each receiver runs alone on one CPU (the module's host is pinned there whole);
// the senders may use every other CPU.
//
// Senders: threads with sockets of their own sending valid 128-byte type-1
// frames with sendmmsg, as fast as they can (saturation) or paced in batches of
// 16 against the monotonic clock (a fixed count, then every datagram accounted
// for; a run whose senders fell more than 2 % short of the rate is run again).
//
// Figures:
//   saturation  datagrams per second received, median over repetitions, every
//               receiver in turn in each repetition; ratios module/check and
//               module/bare;
//   paced       loss at 1,000,000 datagrams/s, and the highest paced rate with no
//               loss in any repetition (steps of 100,000/s up or down);
//   rcvbuf      loss at a paced 1,000,000/s (or the check receiver's highest rate
//               without loss, when that is lower) for receive buffers of the
//               kernel's default size and larger, set with SO_RCVBUFFORCE, also on
//               the module's socket, which its host finds by the port;
//   latency     from the send of the frame that completes a record (its send time
//               travels in the frame's uninterpreted header bytes 0-7) to the
//               sink's call, median and p99 at a moderate rate, beside the same
//               figure for the bench receivers;
//   memory      allocations per datagram in the host under the flood (operator
//               new hook, which also counts the module's and the utility
//               library's), and the peak resident memory (VmHWM) with four sensors
//               under the flood beside the same host idle: of the host here and of
//               the tools' orvane-host.
//
// Run: orvane_loopback_bench [--quick] [--only saturation|paced|rcvbuf|latency]
//      (--help lists every option)

// The pieces (receivers, senders, trials) are in loopback/; this file runs the
// measurements in turn and prints their summary.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "loopback/Loopback.h"

namespace {

using namespace loopback;

const Kind kKinds[] = {Kind::kBare, Kind::kCheck, Kind::kModule1, Kind::kModule4, Kind::kCheckBatch};

bool Have(const std::vector<double> &v) { return !v.empty() && bench::Median(v) > 0; }

// ---------------------------------------------------------------------------
// 3. Saturation, every receiver in turn in every repetition; 5. the module's host
// under the flood and idle.

struct SaturationFigures {
  std::vector<double> rates[5], offered[5];
  std::vector<double> allocs[2];      // per datagram: module with 1 and 4 sensors
  std::vector<double> ratioCheck[2];  // module 1 and 4 / check, within one repetition
  std::vector<double> ratioBare[2];   // module 1 and 4 / bare
  std::vector<int64_t> hwm;           // the host with 4 sensors under the flood
  uint64_t qwStartupAllocs = 0;
  int64_t llIdleHwm = -1;             // the host with 4 sensors, idle
};

SaturationFigures MeasureSaturation(const Options &opt) {
  SaturationFigures f;
  if (!opt.Runs("saturation")) return f;
  std::printf("== saturation: %d unpaced senders, %.1f s measured after %.1f s ==\n", opt.iSenders,
              opt.dSaturationSeconds, opt.dWarmupSeconds);
  for (int rep = 0; rep < opt.iReps; ++rep) {
    double dRep[5] = {0, 0, 0, 0, 0};
    for (int k = 0; k < 5; ++k) {
      if (!opt.Wants(k)) continue;
      const Saturation s = RunSaturation(opt, kKinds[k]);
      dRep[k] = s.dRate;
      f.rates[k].push_back(s.dRate);
      f.offered[k].push_back(s.dOffered);
      if (k == 2 || k == 3) {
        f.allocs[k - 2].push_back(s.dAllocsPerDatagram);
        f.qwStartupAllocs = s.qwStartupAllocs;
      }
      if (kKinds[k] == Kind::kModule4) f.hwm.push_back(s.llVmHwmKb);
      std::printf("  rep %d  %-26s %s received (%s offered)\n", rep + 1, KindName(kKinds[k]),
                  Rate(s.dRate).c_str(), Rate(s.dOffered).c_str());
    }
    for (int j = 0; j < 2; ++j) {
      f.ratioCheck[j].push_back(dRep[2 + j] / dRep[1]);
      f.ratioBare[j].push_back(dRep[2 + j] / dRep[0]);
    }
    std::fflush(stdout);
  }
  f.llIdleHwm = RunIdleHost(opt);
  return f;
}

// ---------------------------------------------------------------------------
// 5. The tools' orvane-host, four sensors, under the flood and idle.

struct OrvaneHostFigures {
  std::vector<int64_t> hwm, idleHwm;
  std::vector<double> rate, moduleRate;  // frames per second under the flood, 4 sensors
  std::vector<double> ratio;             // orvane-host / the bench host, within a repetition
};

OrvaneHostFigures MeasureOrvaneHost(const Options &opt) {
  OrvaneHostFigures f;
  if (!opt.Runs("saturation") || opt.strHost.empty() || access(opt.strHost.c_str(), X_OK) != 0) return f;
  std::printf("\n== orvane-host, 4 sensors, capture to a file, beside the bench host with 4 sensors: "
              "frames taken, peak resident memory ==\n");
  for (int rep = 0; rep < std::min(opt.iReps, 3); ++rep) {
    const Saturation module = RunSaturation(opt, Kind::kModule4);
    const HostRun flood = RunOrvaneHost(opt, true);
    const HostRun idle = RunOrvaneHost(opt, false);
    if (!flood.bOk || !idle.bOk) {
      std::printf("  orvane-host did not run as expected\n");
      break;
    }
    f.hwm.push_back(flood.llVmHwmKb);
    f.idleHwm.push_back(idle.llVmHwmKb);
    const double dRate = static_cast<double>(flood.qwFrames) / flood.dSeconds;
    f.rate.push_back(dRate);
    f.moduleRate.push_back(module.dRate);
    f.ratio.push_back(dRate / module.dRate);
    std::printf("  rep %d  under the flood VmHWM %.1f MiB (sensor 1 took %s on average; the bench host %s), "
                "idle %.1f MiB\n",
                rep + 1, static_cast<double>(flood.llVmHwmKb) / 1024.0, Rate(dRate).c_str(),
                Rate(module.dRate).c_str(), static_cast<double>(idle.llVmHwmKb) / 1024.0);
    std::fflush(stdout);
  }
  return f;
}

// ---------------------------------------------------------------------------
// 3. Paced: loss at 1,000,000/s and the highest rate without loss, for bare,
// check and the module with one sensor.

struct PacedFigures {
  double dBest[3] = {0, 0, 0};
  uint64_t qwLostAt1M[3] = {0, 0, 0};
  uint64_t qwSentAt1M[3] = {0, 0, 0};
  double dAchievedAt1M[3] = {0, 0, 0};
  bool bShortAt1M[3] = {false, false, false};
};

// One rate for receiver k: every repetition, stopping at the first loss. False when
// a datagram was lost; bShort when the senders did not reach the rate (within 2 %).
bool TryRate(const Options &opt, int k, double dRate, bool &bShort, PacedFigures &f) {
  uint64_t qwLost = 0;
  bShort = false;
  for (int rep = 0; rep < opt.iPacedReps && qwLost == 0; ++rep) {
    const Paced p = RunPaced(opt, kKinds[k], dRate, 0);
    qwLost += p.Lost();
    bShort = bShort || p.bShort;
    if (dRate == 1e6) {
      f.qwLostAt1M[k] += p.Lost();
      f.qwSentAt1M[k] += p.qwSent;
      f.dAchievedAt1M[k] = std::max(f.dAchievedAt1M[k], p.dAchievedRate);
      f.bShortAt1M[k] = f.bShortAt1M[k] || p.bShort;
    }
    std::printf("  %-26s paced %s (achieved %s): sent %" PRIu64 ", received %" PRIu64
                ", lost %" PRIu64 " (kernel drops %" PRIu64 ")%s\n",
                KindName(kKinds[k]), Rate(dRate).c_str(), Rate(p.dAchievedRate).c_str(), p.qwSent,
                p.qwReceived, p.Lost(), p.qwKernelDrops, p.bShort ? " SENDERS SHORT" : "");
    std::fflush(stdout);
  }
  return qwLost == 0;
}

PacedFigures MeasurePaced(const Options &opt) {
  PacedFigures f;
  if (!opt.Runs("paced")) return f;
  std::printf("\n== paced: %d senders, sendmmsg batches of 16 against the clock, %.1f s each ==\n",
              opt.iSenders, opt.dPacedSeconds);
  for (int k = 0; k < 3; ++k) {
    if (!opt.Wants(k)) continue;
    // From 1,000,000/s up by 100,000/s while nothing is lost, or down until nothing is.
    bool bShort = false;
    if (TryRate(opt, k, 1e6, bShort, f)) {
      f.dBest[k] = 1e6;
      for (int step = 1; step <= 15 && !bShort; ++step) {
        if (!TryRate(opt, k, 1e6 + 1e5 * step, bShort, f) || bShort) break;
        f.dBest[k] = 1e6 + 1e5 * step;
      }
    } else {
      for (int step = 1; step <= 7; ++step) {
        if (TryRate(opt, k, 1e6 - 1e5 * step, bShort, f)) {
          f.dBest[k] = 1e6 - 1e5 * step;
          break;
        }
      }
    }
  }
  return f;
}

// ---------------------------------------------------------------------------
// 3. Loss against the receive buffer's size: at a paced 1,000,000/s, and at
// 500,000/s, well below what the receivers take, where what is lost is lost to
// scheduling hiccups that a longer queue rides out. Each repetition runs every
// size and receiver in turn.

struct BufRow {
  double dRate;
  int iAsked;  // 0: the socket's own
  int iSize;   // as the kernel reports it
  Kind kind;
  uint64_t qwSent;
  uint64_t qwLost;
  int iRepsWithLoss;
  int iRepsShort;
};

std::vector<BufRow> MeasureRcvBuf(const Options &opt) {
  std::vector<BufRow> rows;
  if (!opt.Runs("rcvbuf")) return rows;
  std::vector<double> rates = {5e5, 1e6};
  if (opt.dRcvBufRate > 0) rates = {opt.dRcvBufRate};
  const int sizes[] = {kKernelDefaultRcvBuf, 1 << 20, 4 << 20, 0};
  const Kind kinds[] = {Kind::kCheck, Kind::kModule1};
  std::printf("\n== receive buffer size: loss at paced rates, %d repetitions ==\n", opt.iRcvBufReps);
  for (double dRate : rates)
    for (int iSize : sizes)
      for (Kind kind : kinds) rows.push_back(BufRow{dRate, iSize, 0, kind, 0, 0, 0, 0});
  for (int rep = 0; rep < opt.iRcvBufReps; ++rep) {
    for (BufRow &row : rows) {
      const Paced p = RunPaced(opt, row.kind, row.dRate, row.iAsked);
      row.iSize = p.iRcvBuf;
      row.qwSent += p.qwSent;
      row.qwLost += p.Lost();
      row.iRepsWithLoss += p.Lost() != 0;
      row.iRepsShort += p.bShort;
    }
    std::printf("  repetition %d of %d done\n", rep + 1, opt.iRcvBufReps);
    std::fflush(stdout);
  }
  for (const BufRow &row : rows) {
    std::printf("  at %s SO_RCVBUF %9d bytes%s %-26s lost %" PRIu64 " of %" PRIu64
                " (%d of %d runs with loss)%s\n",
                Rate(row.dRate).c_str(), row.iSize, row.iAsked == 0 ? " (the socket's own)" : "",
                KindName(row.kind), row.qwLost, row.qwSent, row.iRepsWithLoss, opt.iRcvBufReps,
                row.iRepsShort ? " SENDERS SHORT in some runs" : "");
  }
  return rows;
}

// ---------------------------------------------------------------------------
// 4. Latency, for bare, check and the module with one sensor.

struct LatencyFigures {
  std::vector<double> med[3], p99[3];
};

LatencyFigures MeasureLatency(const Options &opt) {
  LatencyFigures f;
  if (!opt.Runs("latency")) return f;
  std::printf("\n== latency at a paced %.0f datagrams/s (%.0f records/s), %d repetitions ==\n",
              opt.dLatencyRate, opt.dLatencyRate / bench::kFramesPerRecord, opt.iLatencyReps);
  for (int rep = 0; rep < opt.iLatencyReps; ++rep) {
    for (int k = 0; k < 3; ++k) {
      const Latency l = RunLatency(opt, kKinds[k]);
      f.med[k].push_back(l.dMedianUs);
      f.p99[k].push_back(l.dP99Us);
      std::printf("  rep %d  %-26s median %7.1f us  p99 %7.1f us  max %8.1f us  (%zu records)\n", rep + 1,
                  KindName(kKinds[k]), l.dMedianUs, l.dP99Us, l.dMaxUs, l.nSamples);
    }
    std::fflush(stdout);
  }
  return f;
}

// ---------------------------------------------------------------------------
// The summary: medians over repetitions, ratios within one run.

void PrintSaturationSummary(const SaturationFigures &f) {
  for (int k = 0; k < 5; ++k) {
    if (Have(f.rates[k])) {
      std::printf("saturation  %-26s %s\n", KindName(kKinds[k]), Rate(bench::Median(f.rates[k])).c_str());
    }
  }
  if (Have(f.ratioCheck[0]) && Have(f.rates[1])) {
    const double dCheckRatio = bench::Median(f.ratioCheck[0]);
    std::printf("saturation  module / check receiver         %.3f  (target >= 0.90: %s)\n", dCheckRatio,
                dCheckRatio >= 0.9 ? "met" : "MISSED");
  }
  if (Have(f.ratioBare[0]) && Have(f.rates[0])) {
    std::printf("saturation  module / bare receiver          %.3f\n", bench::Median(f.ratioBare[0]));
  }
  if (Have(f.rates[0]) && Have(f.rates[1])) {
    std::printf("saturation  check / bare receiver           %.3f\n",
                bench::Median(f.rates[1]) / bench::Median(f.rates[0]));
  }
  if (Have(f.ratioCheck[1]) && Have(f.rates[1])) {
    std::printf("saturation  module 4 sensors / check        %.3f\n", bench::Median(f.ratioCheck[1]));
  }
  if (Have(f.rates[4]) && Have(f.rates[0]) && Have(f.rates[1])) {
    std::printf("saturation  check, 4 checksums at once / bare %.3f, / check %.3f  (what batches side by side could give)\n",
                bench::Median(f.rates[4]) / bench::Median(f.rates[0]), bench::Median(f.rates[4]) / bench::Median(f.rates[1]));
  }
}

void PrintPacedSummary(const PacedFigures &f) {
  for (int k = 0; k < 3; ++k) {
    std::printf("paced       %-26s lost %" PRIu64 " of %" PRIu64 " at 1.000 M/s (achieved %s%s); highest rate without loss %s\n",
                KindName(kKinds[k]), f.qwLostAt1M[k], f.qwSentAt1M[k], Rate(f.dAchievedAt1M[k]).c_str(),
                f.bShortAt1M[k] ? ", senders SHORT of the rate" : "",
                f.dBest[k] > 0 ? Rate(f.dBest[k]).c_str() : "below 0.300 M/s");
  }
  std::printf("paced       module at 1.000 M/s: %s\n",
              f.qwLostAt1M[2] == 0 ? "no loss (target met)" : "LOSS (target MISSED)");
}

void PrintLatencySummary(const LatencyFigures &f) {
  for (int k = 0; k < 3; ++k) {
    std::printf("latency     %-26s median %6.1f us  p99 %6.1f us\n", KindName(kKinds[k]),
                bench::Median(f.med[k]), bench::Median(f.p99[k]));
  }
  const double dP99 = bench::Median(f.p99[2]);
  std::printf("latency     module p99 / bare p99           %.2f;  module p99 %.1f us (target < 100 us: %s)\n",
              dP99 / bench::Median(f.p99[0]), dP99, dP99 < 100 ? "met" : "MISSED");
}

void PrintMemorySummary(const SaturationFigures &s, const OrvaneHostFigures &h) {
  if (!s.allocs[0].empty() || !s.allocs[1].empty()) {
    std::printf("memory      allocations per datagram in the host: module 1 sensor %.6f, 4 sensors %.6f (target 0); "
                "%" PRIu64 " while loading and starting\n",
                s.allocs[0].empty() ? -1.0 : bench::Median(s.allocs[0]),
                s.allocs[1].empty() ? -1.0 : bench::Median(s.allocs[1]), s.qwStartupAllocs);
  }
  if (!s.hwm.empty()) {
    std::printf("memory      peak RSS (VmHWM) of the bench host, 4 sensors: under the flood %.1f MiB, idle %.1f MiB, ratio %.3f\n",
                bench::Median(s.hwm) / 1024.0, static_cast<double>(s.llIdleHwm) / 1024.0,
                bench::Median(s.hwm) / static_cast<double>(s.llIdleHwm));
  }
  if (Have(h.ratio)) {
    const double dRatio = bench::Median(h.ratio);
    std::printf("saturation  orvane-host 4 sensors, capture to a file / bench host 4 sensors  %.3f  "
                "(%s / %s; target >= 0.90: %s)\n",
                dRatio, Rate(bench::Median(h.rate)).c_str(), Rate(bench::Median(h.moduleRate)).c_str(),
                dRatio >= 0.90 ? "met" : "NOT met");
  }
  if (!h.hwm.empty()) {
    std::printf("memory      peak RSS (VmHWM) of orvane-host, 4 sensors: under the flood %.1f MiB, idle %.1f MiB, ratio %.3f\n",
                bench::Median(h.hwm) / 1024.0, bench::Median(h.idleHwm) / 1024.0,
                bench::Median(h.hwm) / bench::Median(h.idleHwm));
  }
}

void PrintPlacement(const Options &opt) {
  std::printf("orvane loopback benchmark: %u cores online, %d sender threads, %d repetitions\n",
              std::thread::hardware_concurrency(), opt.iSenders, opt.iReps);
  if (g_iReceiverCpu >= 0) {
    std::printf("pinned: receivers on CPU %d, senders on the other %d CPUs\n", g_iReceiverCpu,
                CPU_COUNT(&g_senderCpus));
  } else {
    std::printf("not pinned\n");
  }
  std::printf("module: %s\n\n", opt.strModule.c_str());
}

int RunBench(const Options &opt) {
  FirstPort(opt.wPort != 0 ? opt.wPort : static_cast<unsigned short>(20000 + (getpid() % 20000)));
  PlanCpus(opt.bPin, opt.iSenders);
  PrintPlacement(opt);
  const SaturationFigures saturation = MeasureSaturation(opt);
  const OrvaneHostFigures host = MeasureOrvaneHost(opt);
  const PacedFigures paced = MeasurePaced(opt);
  const std::vector<BufRow> bufRows = MeasureRcvBuf(opt);
  const LatencyFigures latency = MeasureLatency(opt);

  std::printf("\n== summary (medians over repetitions; ratios within one run) ==\n");
  std::printf("cores online: %u\n", std::thread::hardware_concurrency());
  if (g_iReceiverCpu < 0) {
    std::printf("NOTE: not pinned (fewer than %d CPUs, or --no-pin): receivers share CPUs with the senders,\n"
                "      so the figures below say little about the receivers themselves\n",
                opt.iSenders + 2);
  }
  PrintSaturationSummary(saturation);
  if (opt.Runs("paced")) PrintPacedSummary(paced);
  for (const BufRow &r : bufRows) {
    std::printf("rcvbuf      at %s  %9d bytes  %-26s lost %" PRIu64 " of %" PRIu64
                " (%d of %d runs with loss)%s\n",
                Rate(r.dRate).c_str(), r.iSize, KindName(r.kind), r.qwLost, r.qwSent,
                r.iRepsWithLoss, opt.iRcvBufReps, r.iRepsShort ? " SENDERS SHORT in some runs" : "");
  }
  if (Have(latency.p99[0]) || Have(latency.p99[2])) PrintLatencySummary(latency);
  PrintMemorySummary(saturation, host);
  return 0;
}

// The options after the program's name; false (after the usage) for one it does
// not know.
bool ParseOptions(int argc, char **argv, Options &opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--quick") {
      opt.iReps = 2;
      opt.iPacedReps = 1;
      opt.iLatencyReps = 2;
      opt.iRcvBufReps = 1;
      opt.dSaturationSeconds = 0.5;
      opt.dWarmupSeconds = 0.2;
      opt.dPacedSeconds = 0.5;
      opt.dLatencySeconds = 1.0;
    } else if (a == "--reps") {
      opt.iReps = std::atoi(next());
    } else if (a == "--rcvbuf-reps") {
      opt.iRcvBufReps = std::atoi(next());
    } else if (a == "--latency-reps") {
      opt.iLatencyReps = std::atoi(next());
    } else if (a == "--paced-reps") {
      opt.iPacedReps = std::atoi(next());
    } else if (a == "--senders") {
      opt.iSenders = std::max(1, std::atoi(next()));
    } else if (a == "--seconds") {
      opt.dSaturationSeconds = std::atof(next());
    } else if (a == "--paced-seconds") {
      opt.dPacedSeconds = std::atof(next());
    } else if (a == "--rcvbuf-rate") {
      opt.dRcvBufRate = std::atof(next());
    } else if (a == "--latency-rate") {
      opt.dLatencyRate = std::atof(next());
    } else if (a == "--port") {
      opt.wPort = static_cast<unsigned short>(std::atoi(next()));
    } else if (a == "--kinds") {
      opt.strKinds = next();
    } else if (a == "--no-pin") {
      opt.bPin = false;
    } else if (a == "--only") {
      opt.strOnly = next();
    } else if (a == "--host-program") {
      opt.strHost = next();
    } else if (a == "--capture-dir") {
      opt.strCaptureDir = next();
    } else if (a == "--module") {
      opt.strModule = next();
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--reps N] [--paced-reps N] [--senders N] [--seconds S]\n"
                   "          [--paced-seconds S] [--latency-rate R] [--latency-reps N] [--rcvbuf-rate R]\n"
                   "          [--rcvbuf-reps N]\n"
                   "          [--port P] [--module PATH] [--host-program PATH] [--capture-dir DIR]\n"
                   "          [--kinds LIST]\n"
                   "          [--only saturation|paced|rcvbuf|latency] [--no-pin]\n",
                   argv[0]);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 8 && std::strcmp(argv[1], "--host") == 0) {
    return RunHost(std::atoi(argv[2]), static_cast<unsigned short>(std::atoi(argv[3])), std::atoi(argv[4]),
                   std::atoi(argv[5]), std::atoi(argv[6]), argv[7]);
  }
  Options opt;
  if (!ParseOptions(argc, argv, opt)) return 2;
  return RunBench(opt);
}
