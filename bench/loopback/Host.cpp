// The module's side of the loopback benchmark: a small host, this program started
// again as a child (--host), which loads liborvanevc.so with dlopen, starts its
// sensors with a settings file named by ORVANE_REGISTRY (Address 127.0.0.1, so the
// sender check is on), and counts the frames of each record of sensor 1 in a
// record sink; and the receiver that runs it.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "AllocCount.h"
#include "BenchSupport.h"
#include "OrvaneVC.h"
#include "hostutil/SensorData.h"
#include "loopback/Loopback.h"

namespace loopback {
namespace {

using bench::NowNs;

// RunHost sets this before it registers HostSink. The sink is registered with a null context, so
// this pointer is its way to the shared block.
HostShared *g_pHost = nullptr;

int HostLog(int, int, int, const char *) { return 1; }

int HostSink(void *, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
             uint32_t dwLength) {
  HostShared &h = *g_pHost;
  h.qwRecords.fetch_add(1, std::memory_order_relaxed);
  if (pHeader->iSensorIndex != 1 || dwLength < bench::kRecordOverhead) return 1;
  const uint32_t n = bench::GetLe32(pbyRecord + 68);
  if (h.iLatencyOn.load(std::memory_order_relaxed) != 0 && n > 0) {
    const int64_t llSent =
        static_cast<int64_t>(bench::GetLe64(pbyRecord + 96 + (n - 1) * bench::kFrameLength));
    const uint64_t k = h.qwLatencyCount.fetch_add(1, std::memory_order_relaxed);
    if (k < kMaxLatencySamples) h.adwLatencyNs[k] = static_cast<uint32_t>(NowNs() - llSent);
  }
  // Only type-2 records (queue 1) carry a sender's stamp in their first frame.
  if (h.iRecordTimesOn.load(std::memory_order_relaxed) != 0 && n > 0 &&
      bench::GetLe32(pbyRecord + 76) == 1) {
    const int64_t llRecordNs = static_cast<int64_t>(bench::GetLe64(pbyRecord + 20)) * 1000000000 +
                               bench::GetLe32(pbyRecord + 28);
    h.recordTimes.Add(llRecordNs - static_cast<int64_t>(bench::GetLe64(pbyRecord + 96)));
  }
  h.qwFrames.fetch_add(n, std::memory_order_relaxed);
  return 1;
}

}  // namespace

namespace {

// This thread only waits from here on; its wake-ups would take from the
// receiver's CPU what the bench's own receivers never lose.
void LeaveReceiverCpu(bool bRestore, int iCpu, cpu_set_t cpus) {
  if (bRestore && iCpu >= 0 && CPU_COUNT(&cpus) > 1) {
    CPU_CLR(iCpu, &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
  }
}

// In place of the module: one thread that blocks in recvfrom, one datagram at a
// time, in a process placed as the module's host is, with its main thread waiting
// the same way.
int RunBareRecvfromHost(HostShared &h, unsigned short wPort, int iRcvBuf, int iCpu, bool bRestore,
                        const cpu_set_t &startCpus) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !BindToPort(fd, wPort)) {
    std::snprintf(h.szError, sizeof h.szError, "bind: %s", std::strerror(errno));
    h.iState.store(2);
    return 1;
  }
  h.iRcvBuf = SetReceiveBuffer(fd, iRcvBuf);
  std::atomic<bool> bStop{false};
  std::thread receiver([&] { CountByRecvfrom(fd, bStop, h.qwFrames); });
  LeaveReceiverCpu(bRestore, iCpu, startCpus);
  h.iState.store(1);
  while (h.iStop.load() == 0) usleep(1000);
  bStop.store(true);
  shutdown(fd, SHUT_RD);  // wakes the read; ENOTCONN on an unconnected socket all the same
  receiver.join();
  close(fd);
  h.iState.store(3);
  return 0;
}

}  // namespace

int RunHost(int fdShared, unsigned short wPort, int iSensors, int iRcvBuf, int iCpu,
            const std::string &strModule) {
  cpu_set_t startCpus;
  const bool bRestore = sched_getaffinity(0, sizeof startCpus, &startCpus) == 0;
  PinTo(iCpu);  // the module's threads are created on it
  void *pMap = mmap(nullptr, sizeof(HostShared), PROT_READ | PROT_WRITE, MAP_SHARED, fdShared, 0);
  if (pMap == MAP_FAILED) return 2;
  g_pHost = static_cast<HostShared *>(pMap);
  HostShared &h = *g_pHost;
  if (strModule == kBareRecvfromHost) {
    return RunBareRecvfromHost(h, wPort, iRcvBuf, iCpu, bRestore, startCpus);
  }
  auto fail = [&](const std::string &what) {
    std::snprintf(h.szError, sizeof h.szError, "%s", what.c_str());
    h.iState.store(2);
    return 1;
  };
  const std::string strReg = "/tmp/orvane-bench-" + std::to_string(getpid()) + ".reg";
  WriteSettings(strReg, wPort);
  setenv("ORVANE_REGISTRY", strReg.c_str(), 1);
  bench::CountAllocationsInto(&h.qwStartupAllocs);
  HostUtilSetRecordSink(&HostSink, nullptr);
  void *pModule = dlopen(strModule.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pModule == nullptr) return fail(std::string("dlopen: ") + dlerror());
  using StartupFn =
      BOOL (*)(tagSENSORINFO *, DWORD, unsigned int, unsigned int, LOGCALLBACK, DWORD);
  using ShutdownFn = BOOL (*)(int);
  auto pStartup = reinterpret_cast<StartupFn>(dlsym(pModule, "Startup"));
  auto pShutdown = reinterpret_cast<ShutdownFn>(dlsym(pModule, "Shutdown"));
  auto pStatistics = reinterpret_cast<PFN_GetLinkStatistics>(dlsym(pModule, "GetLinkStatistics"));
  if (pStartup == nullptr || pShutdown == nullptr)
    return fail("the module lacks Startup or Shutdown");
  for (int i = 1; i <= iSensors; ++i) {
    tagSENSORINFO info{};
    info.iIndex = i;
    if (pStartup(&info, 0, 0, 0, &HostLog, 0) != TRUE) return fail("Startup failed");
  }
  const int fd = FindSocketByPort(wPort);
  if (fd < 0) return fail("no socket on the port: the module's link did not open");
  h.iRcvBuf = SetReceiveBuffer(fd, iRcvBuf);
  bench::CountAllocationsInto(&h.qwAllocs);
  unlink(strReg.c_str());
  LeaveReceiverCpu(bRestore, iCpu, startCpus);
  h.iState.store(1);
  while (h.iStop.load() == 0) usleep(1000);
  // A module that predates the field leaves it as set here.
  ORVANE_LINK_STATISTICS stats{};
  stats.cbSize = sizeof stats;
  stats.dwTimeSource = kTimeSourceUnknown;
  if (pStatistics != nullptr) pStatistics(1, &stats);
  h.dwTimeSource = stats.dwTimeSource;
  h.llVmHwmKb = StatusKb("VmHWM");
  h.llVmRssKb = StatusKb("VmRSS");
  bench::CountAllocationsInto(nullptr);
  for (int i = 1; i <= iSensors; ++i) pShutdown(i);
  HostUtilSetRecordSink(nullptr, nullptr);
  dlclose(pModule);
  h.iState.store(3);
  return 0;
}

ModuleReceiver::ModuleReceiver(const Options &opt, unsigned short wPort, int iSensors,
                               int iRcvBuf) {
  m_fdShared = memfd_create("orvane-bench", 0);
  if (m_fdShared < 0 || ftruncate(m_fdShared, sizeof(HostShared)) != 0) {
    std::perror("memfd");
    std::exit(1);
  }
  void *p = mmap(nullptr, sizeof(HostShared), PROT_READ | PROT_WRITE, MAP_SHARED, m_fdShared, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  m_pShared = static_cast<HostShared *>(p);
  std::vector<std::string> args = {"/proc/self/exe",
                                   "--host",
                                   std::to_string(m_fdShared),
                                   std::to_string(wPort),
                                   std::to_string(iSensors),
                                   std::to_string(iRcvBuf),
                                   std::to_string(g_iReceiverCpu),
                                   opt.strModule};
  // The child takes the utility library that lies beside the module, not the one
  // this program was linked with: a module built elsewhere then runs on its own
  // socket, which is the part that receives.
  const size_t slash = opt.strModule.rfind('/');
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + (slash == std::string::npos
                                                            ? std::string(".")
                                                            : opt.strModule.substr(0, slash))};
  for (char **pp = environ; *pp != nullptr; ++pp) {
    if (std::strncmp(*pp, "LD_LIBRARY_PATH=", 16) != 0) env.emplace_back(*pp);
  }
  // Made before the fork: the child of a process with threads may not allocate.
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  m_pid = fork();
  if (m_pid == 0) {
    execve("/proc/self/exe", argv.data(), envp.data());
    _exit(127);
  }
  const int64_t llDeadline = NowNs() + 10'000'000'000;
  while (m_pShared->iState.load() == 0 && NowNs() < llDeadline) usleep(1000);
  if (m_pShared->iState.load() != 1) {
    std::fprintf(stderr, "host did not start: %s\n", m_pShared->szError);
    std::exit(1);
  }
}

ModuleReceiver::~ModuleReceiver() {
  Stop();
  munmap(m_pShared, sizeof(HostShared));
  close(m_fdShared);
}

// Clearing m_pid makes a second call harmless, so the destructor may follow an explicit Stop().
// The mapping stays, which keeps the figures readable.
void ModuleReceiver::Stop() {
  if (m_pid <= 0) return;
  m_pShared->iStop.store(1);
  int iStatus = 0;
  waitpid(m_pid, &iStatus, 0);
  m_pid = -1;
}

uint64_t ModuleReceiver::Frames() { return m_pShared->qwFrames.load(std::memory_order_relaxed); }

void ModuleReceiver::SetLatency(bool bOn) { m_pShared->iLatencyOn.store(bOn ? 1 : 0); }

std::vector<uint32_t> ModuleReceiver::Latencies() {
  const size_t n = std::min<size_t>(m_pShared->qwLatencyCount.load(), kMaxLatencySamples);
  return std::vector<uint32_t>(m_pShared->adwLatencyNs, m_pShared->adwLatencyNs + n);
}

int ModuleReceiver::RcvBuf() { return m_pShared->iRcvBuf; }

void ModuleReceiver::SetRecordTimes(bool bOn) { m_pShared->iRecordTimesOn.store(bOn ? 1 : 0); }

const DelayHistogram &ModuleReceiver::RecordTimes() const { return m_pShared->recordTimes; }

uint32_t ModuleReceiver::TimeSource() const { return m_pShared->dwTimeSource; }

uint64_t ModuleReceiver::Allocations() { return m_pShared->qwAllocs.load(); }

uint64_t ModuleReceiver::StartupAllocations() { return m_pShared->qwStartupAllocs.load(); }

// Zero until Stop() has returned: the host writes this plain field only after it sees iStop, and
// waitpid ensures that the write is done.
int64_t ModuleReceiver::VmHwmKb() { return m_pShared->llVmHwmKb; }

}  // namespace loopback
