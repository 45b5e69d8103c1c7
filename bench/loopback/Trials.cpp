// The trials of the loopback benchmark: one receiver, fresh on a port of its own
// so that no datagram of one trial reaches the next, against the senders.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "BenchSupport.h"
#include "loopback/Loopback.h"

namespace loopback {
namespace {

using bench::NowNs;

// pReceiver owns the object and pModule only points into it, staying null for the bare kinds;
// callers test it before asking for figures that only the module's host has.
struct Made {
  std::unique_ptr<Receiver> pReceiver;
  ModuleReceiver *pModule = nullptr;  // the same receiver when it is the module's
};

Made MakeReceiver(const Options &opt, Kind kind, unsigned short wPort, int iRcvBuf) {
  Made m;
  if (kind == Kind::kModule1 || kind == Kind::kModule4) {
    auto p = std::make_unique<ModuleReceiver>(opt, wPort, kind == Kind::kModule1 ? 1 : 4, iRcvBuf);
    // Taken before the move, which leaves p empty.
    m.pModule = p.get();
    m.pReceiver = std::move(p);
  } else {
    m.pReceiver = MakeBenchReceiver(kind, wPort, iRcvBuf);
  }
  return m;
}

// Unpaced senders, one per --senders, on the port.
std::vector<std::unique_ptr<Sender>> Flood(const Options &opt, unsigned short wPort) {
  std::vector<std::unique_ptr<Sender>> senders;
  for (int i = 0; i < opt.iSenders; ++i) {
    SendPlan plan;
    plan.wPort = wPort;
    senders.push_back(std::make_unique<Sender>(plan, static_cast<uint32_t>(i)));
  }
  return senders;
}

Paced RunPacedOnce(const Options &opt, Kind kind, double dRate, int iRcvBuf) {
  const unsigned short wPort = NextPort();
  Made m = MakeReceiver(opt, kind, wPort, iRcvBuf);
  const int iSenders = opt.iSenders;
  const unsigned uBatch = 16;
  // Each sender's count is a whole number of batches and the total a whole
  // number of records, so a receiver that loses nothing accounts for every frame.
  const uint64_t qwUnit = uBatch * bench::kFramesPerRecord;
  // The division is cut to whole units and never gives less than one. With a unit of 80, 100,000
  // frames over 3 senders are 33,333 each, cut to 416 units or 33,280 frames.
  const uint64_t qwPerSender =
      std::max<uint64_t>(1, static_cast<uint64_t>(dRate * opt.dPacedSeconds / iSenders /
                                                  static_cast<double>(qwUnit))) *
      qwUnit;
  std::vector<std::unique_ptr<Sender>> senders;
  // A start 20 ms ahead gives all sender threads time to come up before their first batch is due.
  const int64_t llStart = NowNs() + 20'000'000;
  const double dPerSender = dRate / iSenders;
  // The same interval Sender::Run works out from the plan. At 800,000 frames/s per sender a batch
  // of 16 is due every 20 µs, so 4 senders start 0, 5, 10 and 15 µs after llStart.
  const double dInterval = 1e9 * uBatch / dPerSender;
  for (int i = 0; i < iSenders; ++i) {
    SendPlan plan;
    plan.wPort = wPort;
    plan.dRate = dPerSender;
    plan.qwCount = qwPerSender;
    plan.uBatch = uBatch;
    plan.llStart = llStart + static_cast<int64_t>(dInterval * i / iSenders);  // spread the batches
    senders.push_back(std::make_unique<Sender>(plan, static_cast<uint32_t>(i)));
  }
  // Join lets each sender finish its count, where Stop would cut it short. The totals read below
  // are final only after this.
  for (auto &s : senders) s->Join();
  int64_t llLast = 0;
  Paced out;
  for (auto &s : senders) {
    out.qwSent += s->Sent();
    llLast = std::max(llLast, s->LastSend());
  }
  out.dAchievedRate =
      static_cast<double>(out.qwSent) / (static_cast<double>(llLast - llStart) / 1e9);
  // Drain: until every datagram is accounted for or nothing moves for 200 ms.
  uint64_t qwLast = m.pReceiver->Frames();
  int64_t llMoved = NowNs();
  // With losses the counts never meet, so the wait ends 200 ms after the last progress rather than
  // after a fixed time.
  while (qwLast < out.qwSent && NowNs() - llMoved < 200'000'000) {
    SleepNs(5'000'000);
    const uint64_t q = m.pReceiver->Frames();
    if (q != qwLast) {
      qwLast = q;
      llMoved = NowNs();
    }
  }
  out.qwReceived = qwLast;
  // Must come before m is destroyed, as the count goes away with the socket.
  out.qwKernelDrops = KernelDrops(wPort);
  out.iRcvBuf = m.pReceiver->RcvBuf();
  return out;
}

// The frames of sensor 1 from orvane-host's summary line "sensor 1: <records>, <frames>...".
uint64_t SensorOneFrames(const std::string &strLog) {
  uint64_t qwFrames = 0;
  std::ifstream log(strLog);
  std::string line;
  while (std::getline(log, line)) {
    const size_t at = line.find("sensor 1: ");
    if (at != std::string::npos) {
      // Skips the record count: from "sensor 1: 1200, 6000" it takes 6000. If several lines match,
      // the last one counts; with no match or no log the result is 0.
      const size_t comma = line.find(", ", at);
      if (comma != std::string::npos)
        qwFrames = std::strtoull(line.c_str() + comma + 2, nullptr, 10);
    }
  }
  return qwFrames;
}

}  // namespace

// Measures between two sets of readings taken after the warm-up, with the senders running
// throughout, so neither start-up nor the stop enters the rates.
Saturation RunSaturation(const Options &opt, Kind kind) {
  const unsigned short wPort = NextPort();
  Made m = MakeReceiver(opt, kind, wPort, 0);
  std::vector<std::unique_ptr<Sender>> senders = Flood(opt, wPort);
  SleepNs(static_cast<int64_t>(opt.dWarmupSeconds * 1e9));
  auto sent = [&] {
    uint64_t q = 0;
    for (auto &s : senders) q += s->Sent();
    return q;
  };
  const uint64_t a0 = m.pModule ? m.pModule->Allocations() : 0;
  // Frames, sent and clock are read in the same order at both ends, which keeps the three spans
  // nearly equal.
  const uint64_t r0 = m.pReceiver->Frames();
  const uint64_t s0 = sent();
  const int64_t t0 = NowNs();
  SleepNs(static_cast<int64_t>(opt.dSaturationSeconds * 1e9));
  const uint64_t r1 = m.pReceiver->Frames();
  const uint64_t s1 = sent();
  const int64_t t1 = NowNs();
  const uint64_t a1 = m.pModule ? m.pModule->Allocations() : 0;
  for (auto &s : senders) s->Stop();
  Saturation out;
  // Uses the time that really passed, since a sleep can last longer than asked.
  const double dt = static_cast<double>(t1 - t0) / 1e9;
  out.dRate = static_cast<double>(r1 - r0) / dt;
  out.dOffered = static_cast<double>(s1 - s0) / dt;
  if (m.pModule) {
    m.pModule->Stop();
    // The floor of 1 avoids dividing by zero when nothing arrived.
    out.dAllocsPerDatagram =
        static_cast<double>(a1 - a0) / static_cast<double>(std::max<uint64_t>(r1 - r0, 1));
    out.llVmHwmKb = m.pModule->VmHwmKb();
    out.qwStartupAllocs = m.pModule->StartupAllocations();
  }
  return out;
}

// Up to three tries, each on a new port, until the senders reach 98% of the rate: for 1,000,000
// frames/s at least 980,000. If all fall short, the last is returned with bShort set, telling slow
// senders from a slow receiver.
Paced RunPaced(const Options &opt, Kind kind, double dRate, int iRcvBuf) {
  Paced p;
  for (int i = 0; i < 3; ++i) {
    p = RunPacedOnce(opt, kind, dRate, iRcvBuf);
    p.bShort = p.dAchievedRate < 0.98 * dRate;
    if (!p.bShort) break;
  }
  return p;
}

Latency RunLatency(const Options &opt, Kind kind) {
  const unsigned short wPort = NextPort();
  Made m = MakeReceiver(opt, kind, wPort, 0);
  // Switched on before any sender exists, so the first stamped frame is measured too.
  m.pReceiver->SetLatency(true);
  SendPlan plan;
  plan.wPort = wPort;
  plan.dRate = opt.dLatencyRate;
  // Sender stamps a whole batch with one time, so in a larger batch the later frames would carry
  // the wait for the earlier ones.
  plan.uBatch = 1;
  plan.bStamp = true;
  // Integer division and multiplication cut the count to whole records, so that the last one is
  // not left incomplete.
  plan.qwCount = static_cast<uint64_t>(opt.dLatencyRate * opt.dLatencySeconds) /
                 bench::kFramesPerRecord * bench::kFramesPerRecord;
  plan.llStart = NowNs() + 20'000'000;
  {
    Sender sender(plan, 0);
    sender.Join();
  }
  // Gives the last frames time to get through the receiver before its samples are read.
  SleepNs(50'000'000);
  std::vector<uint32_t> v = m.pReceiver->Latencies();
  Latency out;
  out.nSamples = v.size();
  out.dMedianUs = bench::Median(v) / 1000;
  out.dP99Us = bench::Quantile(v, 0.99) / 1000;
  // max_element of an empty vector returns end(), which must not be dereferenced.
  out.dMaxUs = v.empty() ? 0 : *std::max_element(v.begin(), v.end()) / 1000.0;
  return out;
}

// The memory figure to compare the loaded runs with: four sensors and no sender, for as long as a
// saturation trial lasts.
int64_t RunIdleHost(const Options &opt) {
  ModuleReceiver idle(opt, NextPort(), 4, 0);
  SleepNs(static_cast<int64_t>((opt.dWarmupSeconds + opt.dSaturationSeconds) * 1e9));
  idle.Stop();
  return idle.VmHwmKb();
}

HostRun RunOrvaneHost(const Options &opt, bool bFlood) {
  HostRun out;
  const unsigned short wPort = NextPort();
  // The process number keeps two benchmarks running at once out of each other's files.
  const std::string strDir = "/tmp/orvane-bench-host-" + std::to_string(getpid());
  mkdir(strDir.c_str(), 0700);
  const std::string strReg = strDir + "/registry.reg";
  const std::string strLog = strDir + "/host.out";
  const std::string strCapture =
      opt.strCaptureDir + "/orvane-bench-capture-" + std::to_string(getpid()) + ".orvcap";
  WriteSettings(strReg, wPort);
  // Its capture writer gets a CPU of its own beside the receiver's, taken from the
  // senders for this run, as a host with a CPU to spare gives it.
  const cpu_set_t senderCpus = g_senderCpus;
  cpu_set_t hostCpus;
  CPU_ZERO(&hostCpus);
  if (g_iReceiverCpu >= 0) {
    // Takes the highest sender CPU. With CPUs 0 to 7 and the receiver on 3, the host gets 3 and 7
    // and the senders keep 0, 1, 2, 4, 5 and 6.
    for (int c = CPU_SETSIZE - 1; c >= 0; --c) {
      if (!CPU_ISSET(c, &g_senderCpus)) continue;
      CPU_CLR(c, &g_senderCpus);
      CPU_SET(c, &hostCpus);
      break;
    }
    CPU_SET(g_iReceiverCpu, &hostCpus);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The CPU mask, the environment and the redirected output all survive execl, so they are set
    // here in the child and leave the benchmark itself unchanged.
    if (g_iReceiverCpu >= 0) sched_setaffinity(0, sizeof hostCpus, &hostCpus);
    setenv("ORVANE_REGISTRY", strReg.c_str(), 1);
    const int fd = open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execl(opt.strHost.c_str(), opt.strHost.c_str(), "--module", opt.strModule.c_str(), "-s", "1",
          "-s", "2", "-s", "3", "-s", "4", "-o", strCapture.c_str(), static_cast<char *>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, and the 127 makes bOk false below.
    _exit(127);
  }
  // A host that never binds, even one that has already exited, costs the full 5 s; the run is then
  // skipped but still cleaned up.
  const int64_t llDeadline = NowNs() + 5'000'000'000;
  while (!PortBound(wPort) && NowNs() < llDeadline) SleepNs(1'000'000);
  if (PortBound(wPort)) {
    std::vector<std::unique_ptr<Sender>> senders;
    if (bFlood) senders = Flood(opt, wPort);
    const int64_t t0 = NowNs();
    SleepNs(static_cast<int64_t>((opt.dWarmupSeconds + opt.dSaturationSeconds) * 1e9));
    for (auto &sender : senders) sender->Stop();
    out.dSeconds = static_cast<double>(NowNs() - t0) / 1e9;
    // Has to be read before the signal, while the host still has its memory.
    out.llVmHwmKb = ProcessStatusKb(pid, "VmHWM");
    out.bOk = true;
  }
  // Until waitpid collects the child its number cannot be reused, so the signal reaches no other
  // process even if the host has already ended.
  kill(pid, SIGINT);
  int iStatus = 0;
  waitpid(pid, &iStatus, 0);
  g_senderCpus = senderCpus;
  // Only after waitpid is the log complete, with the summary line in it.
  out.qwFrames = SensorOneFrames(strLog);
  unlink(strReg.c_str());
  unlink(strLog.c_str());
  unlink(strCapture.c_str());
  // rmdir removes only an empty directory, so the files in it go first.
  rmdir(strDir.c_str());
  // A host killed by a signal, SIGINT included, fails WIFEXITED; it has to end by itself with
  // status 0.
  out.bOk = out.bOk && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
  return out;
}

}  // namespace loopback
