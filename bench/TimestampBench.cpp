// Record times and CPU per datagram over loopback: the module (liborvanevc.so,
// loaded by a host child as in the loopback benchmark) beside bare receivers
// written here, in the same runs and repetitions.
//
// The timed frames are of type 2 (records of 5), each sent alone, with the
// sender's CLOCK_REALTIME, read just before the send, in header bytes 0-7, which
// the module carries into the record unchanged and which no checksum covers. At
// 1,000/s and 50,000/s one paced sender sends them; at saturation one sender sends
// them as fast as it can, in the queue behind the flood of the loopback
// benchmark's senders (type-1 frames in sendmmsg batches of 32, unstamped).
//
// Timing: at those three rates, on a quiet machine and with busy threads on the
// receivers' CPU (loaded), each receiver in turn in every repetition:
//   module                  a record's time (offset 20) less the send time in its
//                           first frame;
//   baseline module         the same for another build (--baseline-module);
//   bare, kernel timestamp  the SO_TIMESTAMPNS of every 5th type-2 datagram (as
//                           many samples as the module has records) less its
//                           send time;
//   bare, clock after read  CLOCK_REALTIME read once recvmmsg has returned, the same.
// Figures: minimum, median, p99, p99.9 and maximum over the samples of every
// repetition, in µs; at saturation also what each receiver takes per second (frames
// of both types).
//
// CPU: at 1,000, 2,000, 4,000 and 6,000 datagrams/s (one paced sender), the CPU
// per datagram of the module's threads (its host's threads but the main one, which
// only waits) beside a thread that blocks in recvfrom one datagram at a time, from
// the scheduler's per-thread counts (/proc/<pid>/task/<tid>/schedstat).
//
// Run: orvane_timestamp_bench [--quick] [--baseline-module PATH] (--help lists every option)

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "OrvaneVC.h"
#include "loopback/Loopback.h"
#include "timestamp/Timestamp.h"

namespace {

using namespace timestamp;
using bench::NowNs;
using loopback::DelayHistogram;

constexpr double kMinGoalUs = -5;  // the clock's noise that the minimum may show

struct Options {
  int iReps = 3;
  // Flood senders at saturation, beside the timed one: 9 (what it takes to fill a
  // receiver on a 15-core machine), or fewer, so that four CPUs are left for the
  // timed sender, the receivers and the rest.
  int iSenders = std::clamp(loopback::UsableCpus() - 4, 1, 9);
  int iLoad = 2;  // busy threads per receiver CPU when loaded
  double dWarmupSeconds = 0.3;
  double dSlowSeconds = 5.0;  // measured at 1,000/s
  double dFastSeconds = 2.0;  // at 50,000/s
  double dSaturationSeconds = 1.0;
  double dCpuSeconds = 2.0;   // each CPU run
  unsigned uFloodBatch = 32;  // datagrams per sendmmsg of the flood
  unsigned short wPort = 0;
  std::string strModule = ORVANE_MODULE_PATH;
  std::string strBaseline;  // another build's module, run beside it; empty: none
  bool bPin = true;
  int iCpu = loopback::kIdlestCpu;  // the receivers' CPU when pinned
  std::string strOnly;  // timing, saturation (its runs at saturation alone) or cpu; empty: all
  bool Runs(const char *pszSection) const {
    return strOnly.empty() || strOnly == pszSection ||
           (strOnly == "saturation" && std::strcmp(pszSection, "timing") == 0);
  }
  const std::string &Module(Kind kind) const {
    return kind == Kind::kBaselineModule ? strBaseline : strModule;
  }
  std::vector<Kind> Modules() const {
    std::vector<Kind> kinds = {Kind::kModule};
    if (!strBaseline.empty()) kinds.push_back(Kind::kBaselineModule);
    return kinds;
  }
};

// "1,000/s".
std::string PerSecond(double dRate) {
  char sz[32];
  const long n = static_cast<long>(dRate + 0.5);
  if (n >= 1000) {
    std::snprintf(sz, sizeof sz, "%ld,%03ld/s", n / 1000, n % 1000);
  } else {
    std::snprintf(sz, sizeof sz, "%ld/s", n);
  }
  return sz;
}

std::string RateName(double dRate) { return dRate == 0 ? "saturation" : PerSecond(dRate); }

// What a receiver took: "1,000/s" at the paced rates, "1.234 M/s" at saturation.
std::string Taken(double dRate) {
  return dRate >= 100000 ? loopback::Rate(dRate) : PerSecond(dRate);
}

const char *TimeSourceName(uint32_t dw) {
  switch (dw) {
    case ORVANE_TIME_NONE:
      return "none (no socket)";
    case ORVANE_TIME_KERNEL:
      return "kernel receive timestamps";
    case ORVANE_TIME_READ:
      return "the clock at the read";
    case loopback::kTimeSourceUnknown:
      return "not reported (a module without the field)";
  }
  return "unknown value";
}

// The sender of type-2 frames, one per send, at dRate (0: as fast as it can),
// stamped when bStamp; at saturation (dRate 0) the flood senders beside it.
std::vector<std::unique_ptr<loopback::Sender>> StartSenders(const Options &opt,
                                                            unsigned short wPort, double dRate,
                                                            bool bStamp) {
  std::vector<std::unique_ptr<loopback::Sender>> senders;
  const int64_t llStart = NowNs() + 5'000'000;
  loopback::SendPlan timed;
  timed.wPort = wPort;
  timed.dRate = dRate;
  timed.uBatch = 1;
  timed.bStamp = bStamp;
  timed.stampClock = CLOCK_REALTIME;
  timed.dwType = 2;
  timed.llStart = llStart;
  senders.push_back(std::make_unique<loopback::Sender>(timed, 0));
  for (int i = 0; dRate == 0 && i < opt.iSenders; ++i) {
    loopback::SendPlan flood;
    flood.wPort = wPort;
    flood.uBatch = opt.uFloodBatch;
    flood.llStart = llStart;
    senders.push_back(std::make_unique<loopback::Sender>(flood, static_cast<uint32_t>(i + 1)));
  }
  return senders;
}

uint64_t Sent(const std::vector<std::unique_ptr<loopback::Sender>> &senders) {
  uint64_t q = 0;
  for (const auto &s : senders) q += s->Sent();
  return q;
}

// ---------------------------------------------------------------------------
// Timing

struct Condition {
  double dRate;  // 0: saturation
  bool bLoaded;
};

struct TimedRun {
  std::unique_ptr<DelayHistogram> pDelays;
  double dRate = 0;     // taken per second
  double dOffered = 0;  // sent per second
  double dAllocsPerDatagram = -1;
  uint32_t dwTimeSource = loopback::kTimeSourceUnknown;
};

TimedRun RunTimed(const Options &opt, Kind kind, const Condition &c) {
  const BusyLoad load(c.bLoaded ? opt.iLoad : 0);
  const unsigned short wPort = loopback::NextPort();
  std::unique_ptr<Receiver> r = MakeReceiver(kind, opt.Module(kind), wPort);
  auto senders = StartSenders(opt, wPort, c.dRate, true);
  const double dSeconds = c.dRate == 0      ? opt.dSaturationSeconds
                          : c.dRate <= 1000 ? opt.dSlowSeconds
                                            : opt.dFastSeconds;
  loopback::SleepNs(static_cast<int64_t>(opt.dWarmupSeconds * 1e9));
  r->SetTiming(true);
  const uint64_t f0 = r->Frames(), s0 = Sent(senders);
  const int64_t a0 = r->Allocations();
  const int64_t t0 = NowNs();
  loopback::SleepNs(static_cast<int64_t>(dSeconds * 1e9));
  const uint64_t f1 = r->Frames(), s1 = Sent(senders);
  const int64_t a1 = r->Allocations();
  const int64_t t1 = NowNs();
  r->SetTiming(false);
  for (auto &s : senders) s->Stop();
  r->Stop();
  TimedRun out;
  const double dt = static_cast<double>(t1 - t0) / 1e9;
  out.dRate = static_cast<double>(f1 - f0) / dt;
  out.dOffered = static_cast<double>(s1 - s0) / dt;
  if (a0 >= 0)
    out.dAllocsPerDatagram =
        static_cast<double>(a1 - a0) / static_cast<double>(std::max<uint64_t>(f1 - f0, 1));
  out.dwTimeSource = r->TimeSource();
  out.pDelays = std::make_unique<DelayHistogram>(r->Delays());
  return out;
}

struct TimingCell {
  std::unique_ptr<DelayHistogram> pAll = std::make_unique<DelayHistogram>();  // every repetition's
  std::vector<double> rates;    // taken per second, per repetition
  std::vector<double> offered;  // sent per second, per repetition
  std::vector<double> allocs;   // per datagram, per repetition (modules)
};

struct TimingFigures {
  std::vector<Condition> conditions;
  std::vector<Kind> kinds;
  std::vector<std::vector<TimingCell>> cells;           // [condition][kind]
  std::vector<std::vector<double>> moduleOverBaseline;  // [condition], per repetition
  std::vector<std::vector<double>> moduleOverKernel;
  std::vector<std::vector<double>> kernelOverClock;  // what the timestamps cost a bare receiver
  uint32_t dwTimeSource[2] = {loopback::kTimeSourceUnknown, loopback::kTimeSourceUnknown};
};

double Min(const DelayHistogram &h) { return static_cast<double>(h.llMinNs); }

void PrintFigures(const DelayHistogram &h) {
  std::printf("%9.1f %9.1f %9.1f %9.1f %9.1f %8" PRIu64, Min(h) / 1000, h.Quantile(0.5) / 1000,
              h.Quantile(0.99) / 1000, h.Quantile(0.999) / 1000,
              static_cast<double>(h.llMaxNs) / 1000, h.qwCount);
}

TimingFigures MeasureTiming(const Options &opt) {
  TimingFigures f;
  if (!opt.Runs("timing")) return f;
  const std::vector<double> runRates =
      opt.strOnly == "saturation" ? std::vector<double>{0} : std::vector<double>{1000, 50000, 0};
  for (double dRate : runRates) {
    for (bool bLoaded : {false, true}) f.conditions.push_back({dRate, bLoaded});
  }
  f.kinds = opt.Modules();
  f.kinds.push_back(Kind::kKernelStamp);
  f.kinds.push_back(Kind::kClockAfterRead);
  f.cells.resize(f.conditions.size());
  for (auto &row : f.cells) row.resize(f.kinds.size());
  f.moduleOverBaseline.resize(f.conditions.size());
  f.moduleOverKernel.resize(f.conditions.size());
  f.kernelOverClock.resize(f.conditions.size());
  std::printf(
      "== record time - send time (us): min, median, p99, p99.9, max, samples; taken/s ==\n");
  std::printf(
      "   timed: type-2 frames (records of 5), one per send; at saturation behind the flood "
      "of %d senders; loaded: %d busy threads %s\n",
      opt.iSenders, opt.iLoad, loopback::g_iReceiverCpu >= 0 ? "on the receivers' CPU" : "per CPU");
  const size_t nKinds = f.kinds.size();
  for (int rep = 0; rep < opt.iReps; ++rep) {
    for (size_t ci = 0; ci < f.conditions.size(); ++ci) {
      const Condition &c = f.conditions[ci];
      std::vector<double> rates(nKinds, 0);
      // Turn by turn, so that no receiver always runs first after a change of load.
      for (size_t j = 0; j < nKinds; ++j) {
        const size_t k = (j + static_cast<size_t>(rep) + ci) % nKinds;
        const TimedRun run = RunTimed(opt, f.kinds[k], c);
        TimingCell &cell = f.cells[ci][k];
        cell.pAll->Merge(*run.pDelays);
        cell.rates.push_back(run.dRate);
        cell.offered.push_back(run.dOffered);
        rates[k] = run.dRate;
        if (run.dAllocsPerDatagram >= 0) cell.allocs.push_back(run.dAllocsPerDatagram);
        if (f.kinds[k] == Kind::kModule) f.dwTimeSource[0] = run.dwTimeSource;
        if (f.kinds[k] == Kind::kBaselineModule) f.dwTimeSource[1] = run.dwTimeSource;
        std::printf("  rep %d  %-10s %-6s %-24s", rep + 1, RateName(c.dRate).c_str(),
                    c.bLoaded ? "loaded" : "quiet", KindName(f.kinds[k]));
        PrintFigures(*run.pDelays);
        std::printf("  %s (%s sent)\n", Taken(run.dRate).c_str(), Taken(run.dOffered).c_str());
        std::fflush(stdout);
      }
      if (nKinds == 4 && rates[1] > 0) f.moduleOverBaseline[ci].push_back(rates[0] / rates[1]);
      const size_t kKernel = nKinds - 2;
      if (rates[kKernel] > 0) f.moduleOverKernel[ci].push_back(rates[0] / rates[kKernel]);
      if (rates[kKernel + 1] > 0)
        f.kernelOverClock[ci].push_back(rates[kKernel] / rates[kKernel + 1]);
    }
  }
  return f;
}

void PrintTimingSummary(const Options &opt, const TimingFigures &f) {
  if (f.conditions.empty()) return;
  std::printf(
      "\nrecord time - send time, us, over %d repetitions (module: offset 20 less its first "
      "frame's send)\n",
      opt.iReps);
  std::printf("%-10s %-6s %-24s %9s %9s %9s %9s %9s %8s  %s\n", "rate", "load", "receiver", "min",
              "median", "p99", "p99.9", "max", "samples", "taken of sent (medians)");
  for (size_t ci = 0; ci < f.conditions.size(); ++ci) {
    const Condition &c = f.conditions[ci];
    for (size_t k = 0; k < f.kinds.size(); ++k) {
      const TimingCell &cell = f.cells[ci][k];
      std::printf("%-10s %-6s %-24s", RateName(c.dRate).c_str(), c.bLoaded ? "loaded" : "quiet",
                  KindName(f.kinds[k]));
      PrintFigures(*cell.pAll);
      std::printf("  %s of %s\n", Taken(bench::Median(cell.rates)).c_str(),
                  Taken(bench::Median(cell.offered)).c_str());
    }
  }
  std::printf("\n");
  const size_t kKernel = f.kinds.size() - 2;
  for (size_t ci = 0; ci < f.conditions.size(); ++ci) {
    const Condition &c = f.conditions[ci];
    const DelayHistogram &module = *f.cells[ci][0].pAll;
    const DelayHistogram &kernel = *f.cells[ci][kKernel].pAll;
    if (module.qwCount == 0 || kernel.qwCount == 0) continue;
    const double dMinUs = Min(module) / 1000;
    const double dP99Us = module.Quantile(0.99) / 1000;
    const double dLimitUs = 1.2 * kernel.Quantile(0.99) / 1000 + 5;
    std::printf(
        "goal %-10s %-6s module min %.1f us (>= %.0f: %s); p99 %.1f us <= 1.2 x %.1f + 5 = %.1f "
        "us: %s\n",
        RateName(c.dRate).c_str(), c.bLoaded ? "loaded" : "quiet", dMinUs, kMinGoalUs,
        dMinUs >= kMinGoalUs ? "met" : "MISSED", dP99Us, kernel.Quantile(0.99) / 1000, dLimitUs,
        dP99Us <= dLimitUs ? "met" : "MISSED");
  }
  for (size_t ci = 0; ci < f.conditions.size(); ++ci) {
    const Condition &c = f.conditions[ci];
    if (c.dRate != 0) continue;
    std::printf("saturation %-6s module %s", c.bLoaded ? "loaded" : "quiet",
                loopback::Rate(bench::Median(f.cells[ci][0].rates)).c_str());
    if (!f.moduleOverBaseline[ci].empty()) {
      const double d = bench::Median(f.moduleOverBaseline[ci]);
      std::printf("; / baseline module %.3f (goal >= 0.97: %s)", d, d >= 0.97 ? "met" : "MISSED");
    }
    if (!f.moduleOverKernel[ci].empty()) {
      std::printf("; / bare kernel-timestamp receiver %.3f", bench::Median(f.moduleOverKernel[ci]));
    }
    if (!f.kernelOverClock[ci].empty()) {
      std::printf("; bare kernel-timestamp / clock-after-read receiver %.3f",
                  bench::Median(f.kernelOverClock[ci]));
    }
    if (!f.cells[ci][0].allocs.empty()) {
      std::printf("; allocations per datagram %.6f", bench::Median(f.cells[ci][0].allocs));
    }
    std::printf("  (medians of the ratios within each repetition)\n");
  }
  std::printf("time source: module %s", TimeSourceName(f.dwTimeSource[0]));
  if (f.kinds.size() == 4) std::printf("; baseline module %s", TimeSourceName(f.dwTimeSource[1]));
  std::printf("\n");
}

// ---------------------------------------------------------------------------
// CPU per datagram

// One rate: every receiver alive at once, each on a port of its own, and the
// paced sender aimed at each in turn for slices of kSliceNs, so that what the
// machine's other work does over seconds falls on all of them alike. The CPU per
// datagram of each (ns) over its slices; -1 when unknown.
constexpr int64_t kSliceNs = 100'000'000;
constexpr int64_t kSettleNs = 20'000'000;  // from the sender's start to the slice's

std::vector<double> RunCpu(const Options &opt, const std::vector<Kind> &kinds, double dRate,
                           int iRep) {
  const size_t nKinds = kinds.size();
  std::vector<unsigned short> ports;
  std::vector<std::unique_ptr<Receiver>> receivers;
  for (Kind kind : kinds) {
    ports.push_back(loopback::NextPort());
    receivers.push_back(MakeReceiver(kind, opt.Module(kind), ports.back()));
  }
  std::vector<int64_t> cpu(nKinds, 0);
  std::vector<uint64_t> frames(nKinds, 0);
  std::vector<bool> known(nKinds, true);
  const int nSlices =
      std::max(1, static_cast<int>(opt.dCpuSeconds * 1e9 / static_cast<double>(kSliceNs) + 0.5));
  for (int slice = 0; slice < nSlices; ++slice) {
    for (size_t j = 0; j < nKinds; ++j) {
      const size_t k = (j + static_cast<size_t>(slice + iRep)) % nKinds;
      Receiver &r = *receivers[k];
      auto senders = StartSenders(opt, ports[k], dRate, false);
      loopback::SleepNs(kSettleNs);
      const int64_t c0 = r.CpuNs();
      const uint64_t f0 = r.Frames();
      loopback::SleepNs(kSliceNs);
      const int64_t c1 = r.CpuNs();
      const uint64_t f1 = r.Frames();
      senders.clear();
      known[k] = known[k] && c0 >= 0 && c1 >= c0;
      cpu[k] += c1 - c0;
      frames[k] += f1 - f0;
    }
  }
  std::vector<double> ns(nKinds, -1);
  for (size_t k = 0; k < nKinds; ++k) {
    receivers[k]->Stop();
    if (known[k] && frames[k] > 0)
      ns[k] = static_cast<double>(cpu[k]) / static_cast<double>(frames[k]);
  }
  return ns;
}

struct CpuFigures {
  std::vector<double> rates;
  std::vector<Kind> kinds;  // the modules, then the recvfrom host, then the recvfrom thread
  std::vector<std::vector<std::vector<double>>> ns;  // [rate][kind], per repetition
  // [rate][kind]: / the recvfrom host (the goal's), and / the recvfrom thread, per repetition
  std::vector<std::vector<std::vector<double>>> overHost;
  std::vector<std::vector<std::vector<double>>> overThread;
};

CpuFigures MeasureCpu(const Options &opt) {
  CpuFigures f;
  if (!opt.Runs("cpu")) return f;
  f.rates = {1000, 2000, 4000, 6000};
  f.kinds = opt.Modules();
  f.kinds.push_back(Kind::kRecvfromHost);
  f.kinds.push_back(Kind::kRecvfrom);
  const size_t nKinds = f.kinds.size();
  const size_t kHost = nKinds - 2, kThread = nKinds - 1;
  f.ns.assign(f.rates.size(), std::vector<std::vector<double>>(nKinds));
  f.overHost = f.ns;
  f.overThread = f.ns;
  std::printf(
      "\n== CPU per datagram (us): one paced sender, %.1f s per receiver and rate in slices of "
      "%.1f s, "
      "the receivers in turn ==\n",
      opt.dCpuSeconds, static_cast<double>(kSliceNs) / 1e9);
  for (int rep = 0; rep < opt.iReps; ++rep) {
    for (size_t ri = 0; ri < f.rates.size(); ++ri) {
      const std::vector<double> ns = RunCpu(opt, f.kinds, f.rates[ri], rep);
      std::printf("  rep %d  %-8s", rep + 1, RateName(f.rates[ri]).c_str());
      for (size_t k = 0; k < nKinds; ++k) {
        std::printf("  %s %.2f", KindName(f.kinds[k]), ns[k] / 1000);
        if (ns[k] <= 0) continue;
        f.ns[ri][k].push_back(ns[k]);
        if (ns[kHost] > 0) f.overHost[ri][k].push_back(ns[k] / ns[kHost]);
        if (ns[kThread] > 0) f.overThread[ri][k].push_back(ns[k] / ns[kThread]);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return f;
}

void PrintCpuSummary(const CpuFigures &f) {
  if (f.rates.empty()) return;
  const size_t nKinds = f.kinds.size();
  const size_t nModules = nKinds - 2;
  std::printf(
      "\nCPU per datagram, us (medians over repetitions; ratios within each repetition, to the "
      "recvfrom host and to the recvfrom thread)\n");
  for (size_t ri = 0; ri < f.rates.size(); ++ri) {
    std::printf("cpu %-8s", RateName(f.rates[ri]).c_str());
    for (size_t k = 0; k < nKinds; ++k) {
      std::printf("  %s %.2f", KindName(f.kinds[k]), bench::Median(f.ns[ri][k]) / 1000);
    }
    const double dRatio = bench::Median(f.overHost[ri][0]);
    std::printf(";  module / recvfrom host %.3f (goal <= 1.05: %s), / recvfrom thread %.3f", dRatio,
                dRatio <= 1.05 ? "met" : "MISSED", bench::Median(f.overThread[ri][0]));
    if (nModules == 2) {
      std::printf("; baseline module %.3f, %.3f", bench::Median(f.overHost[ri][1]),
                  bench::Median(f.overThread[ri][1]));
    }
    std::printf("; recvfrom host / thread %.3f\n", bench::Median(f.overThread[ri][nKinds - 2]));
  }
}

// ---------------------------------------------------------------------------

int RunBench(const Options &opt) {
  loopback::FirstPort(opt.wPort != 0 ? opt.wPort
                                     : static_cast<unsigned short>(20000 + (getpid() % 20000)));
  loopback::PlanCpus(opt.bPin, opt.iSenders + 1, opt.iCpu);
  std::printf("orvane record-time benchmark: %u cores online, %d usable, %d repetitions\n",
              std::thread::hardware_concurrency(), loopback::UsableCpus(), opt.iReps);
  if (loopback::g_iReceiverCpu >= 0) {
    std::printf("pinned: receivers on CPU %d, senders on the other %d CPUs\n",
                loopback::g_iReceiverCpu, CPU_COUNT(&loopback::g_senderCpus));
  } else {
    std::printf(
        "not pinned (fewer than %d CPUs, or --no-pin): receivers share CPUs with the senders\n",
        opt.iSenders + 3);
  }
  std::printf("module: %s\n", opt.strModule.c_str());
  if (!opt.strBaseline.empty()) std::printf("baseline module: %s\n", opt.strBaseline.c_str());
  std::printf("\n");
  const TimingFigures timing = MeasureTiming(opt);
  const CpuFigures cpu = MeasureCpu(opt);
  std::printf("\n== summary ==\n");
  if (loopback::g_iReceiverCpu < 0) {
    std::printf(
        "NOTE: not pinned: the receivers share CPUs with the senders and the load, so the\n"
        "      figures below say little about the receivers themselves\n");
  }
  PrintTimingSummary(opt, timing);
  PrintCpuSummary(cpu);
  return 0;
}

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
      opt.iReps = 1;
      opt.dWarmupSeconds = 0.2;
      opt.dSlowSeconds = 1.5;
      opt.dFastSeconds = 0.5;
      opt.dSaturationSeconds = 0.5;
      opt.dCpuSeconds = 1.0;
    } else if (a == "--reps") {
      opt.iReps = std::max(1, std::atoi(next()));
    } else if (a == "--senders") {
      opt.iSenders = std::max(1, std::atoi(next()));
    } else if (a == "--load") {
      opt.iLoad = std::max(0, std::atoi(next()));
    } else if (a == "--slow-seconds") {
      opt.dSlowSeconds = std::atof(next());
    } else if (a == "--fast-seconds") {
      opt.dFastSeconds = std::atof(next());
    } else if (a == "--seconds") {
      opt.dSaturationSeconds = std::atof(next());
    } else if (a == "--cpu-seconds") {
      opt.dCpuSeconds = std::atof(next());
    } else if (a == "--batch") {
      opt.uFloodBatch = static_cast<unsigned>(std::max(1, std::atoi(next())));
    } else if (a == "--port") {
      opt.wPort = static_cast<unsigned short>(std::atoi(next()));
    } else if (a == "--module") {
      opt.strModule = next();
    } else if (a == "--baseline-module") {
      opt.strBaseline = next();
    } else if (a == "--cpu") {
      opt.iCpu = std::atoi(next());
    } else if (a == "--no-pin") {
      opt.bPin = false;
    } else if (a == "--only") {
      opt.strOnly = next();
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--quick] [--reps N] [--module PATH] [--baseline-module PATH]\n"
          "          [--senders N] [--batch N] [--load N] [--slow-seconds S]\n"
          "          [--fast-seconds S] [--seconds S] [--cpu-seconds S] [--port P]\n"
          "          [--only timing|saturation|cpu] [--cpu N] [--no-pin]\n"
          "The receivers' CPU is the least busy one (but the first) unless --cpu names it.\n"
          "A module's directory must hold its own libhostutil.so, which its host child loads.\n",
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
    return loopback::RunHost(std::atoi(argv[2]), static_cast<unsigned short>(std::atoi(argv[3])),
                             std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), argv[7]);
  }
  Options opt;
  if (!ParseOptions(argc, argv, opt)) return 2;
  return RunBench(opt);
}
