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

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AllocCount.h"
#include "BenchSupport.h"
#include "OrvaneVC.h"
#include "frames/Checksum.h"
#include "hostutil/SensorData.h"

namespace {

using bench::NowNs;

constexpr size_t kMaxLatencySamples = 1 << 16;
constexpr unsigned kRecvBatch = 32;
constexpr size_t kRecvBuffer = 2048;
constexpr size_t kPoolFrames = 250;  // frames each sender cycles through
constexpr int kKernelDefaultRcvBuf = 212992;
constexpr int64_t kSpinNs = 3000;  // a paced sender spins this long before a batch is due

// CPUs: every receiver on one CPU of its own, the senders on all the others, so
// that the figures do not depend on where the scheduler puts the receiver or on
// a sender sharing its CPU. -1: no pinning (too few CPUs, or --no-pin).
int g_iReceiverCpu = -1;
cpu_set_t g_senderCpus;

void PlanCpus(bool bPin, int iSenders) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (!bPin || sched_getaffinity(0, sizeof set, &set) != 0) return;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  // The senders need CPUs enough beside the receiver's.
  if (static_cast<int>(cpus.size()) < iSenders + 2) return;
  g_iReceiverCpu = cpus[1];  // CPU 0 takes more of the system's interrupts
  g_senderCpus = set;
  CPU_CLR(g_iReceiverCpu, &g_senderCpus);
}

// Keeps the calling thread off the receiver's CPU.
void PinSender() {
  if (g_iReceiverCpu >= 0) sched_setaffinity(0, sizeof g_senderCpus, &g_senderCpus);
}

// Pins the calling thread (0: the whole process from here on, for its new threads).
void PinTo(int iCpu) {
  if (iCpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(iCpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// ---------------------------------------------------------------------------
// Options

struct Options {
  int iReps = 5;
  int iSenders = 6;
  double dSaturationSeconds = 1.0;
  double dWarmupSeconds = 0.3;
  double dPacedSeconds = 1.5;
  double dLatencySeconds = 2.0;
  double dLatencyRate = 50000;
  double dRcvBufRate = 0;  // 0: 500,000/s and 1,000,000/s
  int iPacedReps = 3;
  int iLatencyReps = 5;
  int iRcvBufReps = 3;
  unsigned short wPort = 0;
  std::string strModule = ORVANE_MODULE_PATH;
  std::string strHost = ORVANE_HOST_PATH;  // the tools' orvane-host; empty when not built
  std::string strKinds = "bare,check,module1,module4,check4";  // receivers to run (saturation, paced)
  bool bPin = true;     // receiver and senders on CPUs of their own, when there are enough
  std::string strOnly;  // one section only: saturation, paced, rcvbuf, latency
  bool Runs(const char *pszSection) const { return strOnly.empty() || strOnly == pszSection; }
  // Receiver k of bare, check, module1, module4, check4 is in --kinds.
  bool Wants(int k) const {
    static const char *const names[] = {"bare", "check", "module1", "module4", "check4"};
    return ("," + strKinds + ",").find(std::string(",") + names[k] + ",") != std::string::npos;
  }
};

// ---------------------------------------------------------------------------
// Shared with the host child

struct HostShared {
  std::atomic<int> iState;  // 0 starting, 1 ready, 2 failed, 3 done
  std::atomic<int> iStop;
  std::atomic<int> iLatencyOn;
  std::atomic<uint64_t> qwFrames;   // frames of the records handed to sensor 1
  std::atomic<uint64_t> qwRecords;  // sink calls, every sensor
  std::atomic<uint64_t> qwAllocs;   // operator new calls in the host
  std::atomic<uint64_t> qwStartupAllocs;
  std::atomic<uint64_t> qwLatencyCount;
  int64_t llVmHwmKb;
  int64_t llVmRssKb;
  int iRcvBuf;  // the module socket's SO_RCVBUF as the kernel reports it
  char szError[256];
  uint32_t adwLatencyNs[kMaxLatencySamples];
};

// A field of /proc/<pid>/status, in kB; -1 when it is not there.
int64_t ProcessStatusKb(pid_t pid, const char *pszField) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(pszField);
  while (std::getline(in, line)) {
    if (line.compare(0, n, pszField) == 0 && line.size() > n && line[n] == ':') {
      return std::strtoll(line.c_str() + n + 1, nullptr, 10);
    }
  }
  return -1;
}

int64_t StatusKb(const char *pszField) { return ProcessStatusKb(getpid(), pszField); }

// The UDP socket of this process bound to the port, or -1.
int FindSocketByPort(unsigned short wPort) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int iFound = -1;
  while (dirent *e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_in addr{};
    socklen_t cb = sizeof addr;
    int iType = 0;
    socklen_t cbType = sizeof iType;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &cb) == 0 && addr.sin_family == AF_INET &&
        ntohs(addr.sin_port) == wPort &&
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &iType, &cbType) == 0 && iType == SOCK_DGRAM) {
      iFound = fd;
      break;
    }
  }
  closedir(dir);
  return iFound;
}

// Makes the socket's receive buffer iEffective bytes as the kernel counts it (the
// kernel doubles what it is given). 0 leaves it alone. Returns what it now is.
int SetReceiveBuffer(int fd, int iEffective) {
  if (iEffective > 0) {
    const int iValue = iEffective / 2;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &iValue, sizeof iValue) != 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &iValue, sizeof iValue);
    }
  }
  int iNow = 0;
  socklen_t cb = sizeof iNow;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &iNow, &cb);
  return iNow;
}

HostShared *g_pHost = nullptr;

int HostLog(int, int, int, const char *) { return 1; }

int HostSink(void *, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
             uint32_t dwLength) {
  HostShared &h = *g_pHost;
  h.qwRecords.fetch_add(1, std::memory_order_relaxed);
  if (pHeader->iSensorIndex != 1 || dwLength < bench::kRecordOverhead) return 1;
  const uint32_t n = bench::GetLe32(pbyRecord + 68);
  if (h.iLatencyOn.load(std::memory_order_relaxed) != 0 && n > 0) {
    const int64_t llSent = static_cast<int64_t>(bench::GetLe64(pbyRecord + 96 + (n - 1) * bench::kFrameLength));
    const uint64_t k = h.qwLatencyCount.fetch_add(1, std::memory_order_relaxed);
    if (k < kMaxLatencySamples) h.adwLatencyNs[k] = static_cast<uint32_t>(NowNs() - llSent);
  }
  h.qwFrames.fetch_add(n, std::memory_order_relaxed);
  return 1;
}

// The host child: loads the module, starts the sensors, counts, and on stop
// reports its peak memory and shuts down.
int RunHost(int fdShared, unsigned short wPort, int iSensors, int iRcvBuf, int iCpu,
            const std::string &strModule) {
  PinTo(iCpu);  // the module's threads are created on it
  void *pMap = mmap(nullptr, sizeof(HostShared), PROT_READ | PROT_WRITE, MAP_SHARED, fdShared, 0);
  if (pMap == MAP_FAILED) return 2;
  g_pHost = static_cast<HostShared *>(pMap);
  HostShared &h = *g_pHost;
  auto fail = [&](const std::string &what) {
    std::snprintf(h.szError, sizeof h.szError, "%s", what.c_str());
    h.iState.store(2);
    return 1;
  };
  const std::string strReg = "/tmp/orvane-bench-" + std::to_string(getpid()) + ".reg";
  {
    std::ofstream reg(strReg);
    char szPort[16];
    std::snprintf(szPort, sizeof szPort, "%08x", wPort);
    reg << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n"
        << "\"Address\"=\"127.0.0.1\"\r\n"
        << "\"Port\"=dword:" << szPort << "\r\n";
  }
  setenv("ORVANE_REGISTRY", strReg.c_str(), 1);
  bench::CountAllocationsInto(&h.qwStartupAllocs);
  HostUtilSetRecordSink(&HostSink, nullptr);
  void *pModule = dlopen(strModule.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pModule == nullptr) return fail(std::string("dlopen: ") + dlerror());
  using StartupFn = BOOL (*)(tagSENSORINFO *, DWORD, unsigned int, unsigned int, LOGCALLBACK, DWORD);
  using ShutdownFn = BOOL (*)(int);
  auto pStartup = reinterpret_cast<StartupFn>(dlsym(pModule, "Startup"));
  auto pShutdown = reinterpret_cast<ShutdownFn>(dlsym(pModule, "Shutdown"));
  if (pStartup == nullptr || pShutdown == nullptr) return fail("the module lacks Startup or Shutdown");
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
  h.iState.store(1);
  while (h.iStop.load() == 0) usleep(1000);
  h.llVmHwmKb = StatusKb("VmHWM");
  h.llVmRssKb = StatusKb("VmRSS");
  bench::CountAllocationsInto(nullptr);
  for (int i = 1; i <= iSensors; ++i) pShutdown(i);
  HostUtilSetRecordSink(nullptr, nullptr);
  dlclose(pModule);
  h.iState.store(3);
  return 0;
}

// ---------------------------------------------------------------------------
// Receivers

class Receiver {
 public:
  virtual ~Receiver() = default;
  // Frames received: datagrams (bare) or frames in complete records.
  virtual uint64_t Frames() = 0;
  virtual void SetLatency(bool bOn) = 0;
  virtual std::vector<uint32_t> Latencies() = 0;
  virtual int RcvBuf() = 0;
};

enum class Kind { kBare, kCheck, kModule1, kModule4, kCheckBatch };

const char *KindName(Kind k) {
  switch (k) {
    case Kind::kBare: return "bare recvmmsg";
    case Kind::kCheck: return "recvmmsg+checksum+copies";
    case Kind::kModule1: return "module, 1 sensor";
    case Kind::kModule4: return "module, 4 sensors";
    case Kind::kCheckBatch: return "check, 4 checksums at once";
  }
  return "?";
}

// The receivers written here, on a thread of their own. With bBatch, the check
// receiver works out the checksums of each batch four at a time before it
// handles the datagrams one by one in order: what a module handed whole batches
// could do.
class BenchReceiver : public Receiver {
 public:
  BenchReceiver(bool bCheck, unsigned short wPort, int iRcvBuf, bool bBatch = false)
      : m_bCheck(bCheck), m_bBatch(bBatch), m_buffers(kRecvBatch * kRecvBuffer), m_latency(kMaxLatencySamples) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without a size of its own it asks for what the module asks for.
    m_iRcvBuf = SetReceiveBuffer(m_fd, iRcvBuf > 0 ? iRcvBuf : 16 * 1024 * 1024);
    timeval tv{0, 50000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(m_fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
      std::perror("bind");
      std::exit(1);
    }
    for (unsigned i = 0; i < kRecvBatch; ++i) {
      m_iov[i].iov_base = m_buffers.data() + i * kRecvBuffer;
      m_iov[i].iov_len = kRecvBuffer;
      m_msgs[i].msg_hdr.msg_iov = &m_iov[i];
      m_msgs[i].msg_hdr.msg_iovlen = 1;
    }
    m_thread = std::thread([this] { Run(); });
  }
  ~BenchReceiver() override {
    m_bStop.store(true);
    m_thread.join();
    close(m_fd);
  }
  uint64_t Frames() override { return m_qwFrames.load(std::memory_order_relaxed); }
  void SetLatency(bool bOn) override { m_bLatency.store(bOn); }
  std::vector<uint32_t> Latencies() override {
    const size_t n = std::min<size_t>(m_qwLatency.load(), kMaxLatencySamples);
    return std::vector<uint32_t>(m_latency.begin(), m_latency.begin() + static_cast<long>(n));
  }
  int RcvBuf() override { return m_iRcvBuf; }

 private:
  void Run() {
    PinTo(g_iReceiverCpu);
    std::vector<unsigned char> queue(bench::kFramesPerRecord * bench::kFrameLength);
    std::vector<unsigned char> record(queue.size() + bench::kRecordOverhead);
    size_t nQueued = 0;
    uint64_t qwDatagrams = 0;
    uint64_t qwFrames = 0;
    while (!m_bStop.load(std::memory_order_relaxed)) {
      const int n = recvmmsg(m_fd, m_msgs.data(), kRecvBatch, MSG_WAITFORONE, nullptr);
      if (n <= 0) continue;
      const bool bLatency = m_bLatency.load(std::memory_order_relaxed);
      if (m_bBatch) SumBatch(n);
      for (int i = 0; i < n; ++i) {
        const auto *p = static_cast<const unsigned char *>(m_iov[i].iov_base);
        const unsigned len = m_msgs[i].msg_len;
        ++qwDatagrams;
        if (!m_bCheck) {
          if (bLatency && qwDatagrams % bench::kFramesPerRecord == 0) Sample(p);
          continue;
        }
        if (len != bench::kFrameLength ||
            (m_bBatch ? m_sums[static_cast<size_t>(i)]
                      : orvane::PayloadChecksum(p + bench::kHeaderLength, len - bench::kHeaderLength)) !=
                bench::GetLe32(p + 26)) {
          continue;
        }
        std::memcpy(queue.data() + nQueued * bench::kFrameLength, p, bench::kFrameLength);
        if (++nQueued == bench::kFramesPerRecord) {
          std::memset(record.data(), 0, 96);
          bench::PutLe32(record.data() + 68, bench::kFramesPerRecord);
          std::memcpy(record.data() + 96, queue.data(), queue.size());
          std::memset(record.data() + 96 + queue.size(), 0, 4);
          if (bLatency) Sample(record.data() + 96 + (bench::kFramesPerRecord - 1) * bench::kFrameLength);
          nQueued = 0;
          qwFrames += bench::kFramesPerRecord;
        }
      }
      m_qwFrames.store(m_bCheck ? qwFrames : qwDatagrams, std::memory_order_relaxed);
    }
  }
  // The payload checksums of the batch's 128-byte datagrams, four at a time.
  void SumBatch(int n) {
    const unsigned char *payloads[4];
    size_t index[4];
    size_t k = 0;
    for (int i = 0; i < n; ++i) {
      if (m_msgs[i].msg_len != bench::kFrameLength) continue;
      payloads[k] = static_cast<const unsigned char *>(m_iov[i].iov_base) + bench::kHeaderLength;
      index[k] = static_cast<size_t>(i);
      if (++k == 4) {
        uint32_t sums[4];
        bench::ChecksumSideBySide<4>(payloads, bench::kPayloadLength, sums);
        for (size_t j = 0; j < 4; ++j) m_sums[index[j]] = sums[j];
        k = 0;
      }
    }
    for (size_t j = 0; j < k; ++j) m_sums[index[j]] = orvane::PayloadChecksum(payloads[j], bench::kPayloadLength);
  }
  void Sample(const unsigned char *frame) {
    const uint64_t k = m_qwLatency.fetch_add(1, std::memory_order_relaxed);
    if (k < kMaxLatencySamples) {
      m_latency[k] = static_cast<uint32_t>(NowNs() - static_cast<int64_t>(bench::GetLe64(frame)));
    }
  }

  const bool m_bCheck;
  const bool m_bBatch;
  std::array<uint32_t, kRecvBatch> m_sums{};
  int m_fd = -1;
  int m_iRcvBuf = 0;
  std::vector<unsigned char> m_buffers;
  std::array<iovec, kRecvBatch> m_iov{};
  std::array<mmsghdr, kRecvBatch> m_msgs{};
  std::vector<uint32_t> m_latency;
  std::atomic<uint64_t> m_qwLatency{0};
  std::atomic<bool> m_bLatency{false};
  std::atomic<uint64_t> m_qwFrames{0};
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

// The module in a host child of its own.
class ModuleReceiver : public Receiver {
 public:
  ModuleReceiver(const Options &opt, unsigned short wPort, int iSensors, int iRcvBuf) {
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
    const std::vector<std::string> args = {
        "/proc/self/exe", "--host", std::to_string(m_fdShared), std::to_string(wPort),
        std::to_string(iSensors), std::to_string(iRcvBuf), std::to_string(g_iReceiverCpu), opt.strModule};
    m_pid = fork();
    if (m_pid == 0) {
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv("/proc/self/exe", argv.data());
      _exit(127);
    }
    const int64_t llDeadline = NowNs() + 10'000'000'000;
    while (m_pShared->iState.load() == 0 && NowNs() < llDeadline) usleep(1000);
    if (m_pShared->iState.load() != 1) {
      std::fprintf(stderr, "host did not start: %s\n", m_pShared->szError);
      std::exit(1);
    }
  }
  ~ModuleReceiver() override {
    Stop();
    munmap(m_pShared, sizeof(HostShared));
    close(m_fdShared);
  }
  // Ends the host; its figures stay readable.
  void Stop() {
    if (m_pid <= 0) return;
    m_pShared->iStop.store(1);
    int iStatus = 0;
    waitpid(m_pid, &iStatus, 0);
    m_pid = -1;
  }
  uint64_t Frames() override { return m_pShared->qwFrames.load(std::memory_order_relaxed); }
  void SetLatency(bool bOn) override { m_pShared->iLatencyOn.store(bOn ? 1 : 0); }
  std::vector<uint32_t> Latencies() override {
    const size_t n = std::min<size_t>(m_pShared->qwLatencyCount.load(), kMaxLatencySamples);
    return std::vector<uint32_t>(m_pShared->adwLatencyNs, m_pShared->adwLatencyNs + n);
  }
  int RcvBuf() override { return m_pShared->iRcvBuf; }
  uint64_t Allocations() { return m_pShared->qwAllocs.load(); }
  uint64_t StartupAllocations() { return m_pShared->qwStartupAllocs.load(); }
  int64_t VmHwmKb() { return m_pShared->llVmHwmKb; }

 private:
  int m_fdShared = -1;
  HostShared *m_pShared = nullptr;
  pid_t m_pid = -1;
};

// ---------------------------------------------------------------------------
// Senders

struct SendPlan {
  unsigned short wPort = 0;
  double dRate = 0;        // datagrams/s for this thread; 0: as fast as it can
  uint64_t qwCount = 0;    // datagrams to send; 0: until stopped
  unsigned uBatch = 32;    // datagrams per sendmmsg
  bool bStamp = false;     // write the send time into header bytes 0-7
  int64_t llStart = 0;     // first batch at this time (paced)
};

class Sender {
 public:
  Sender(const SendPlan &plan, uint32_t dwSeed) : m_plan(plan) {
    m_pool = bench::MakeFrames(kPoolFrames);
    // Different senders, different frames (header bytes 0-7 are not checked).
    for (size_t i = 0; i < kPoolFrames; ++i) bench::PutLe32(&m_pool[i * bench::kFrameLength], dwSeed);
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(plan.wPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    m_thread = std::thread([this] { Run(); });
  }
  ~Sender() {
    Stop();
    close(m_fd);
  }
  void Stop() {
    m_bStop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }
  uint64_t Sent() const { return m_qwSent.load(); }
  int64_t LastSend() const { return m_llLast.load(); }

 private:
  void Run() {
    PinSender();
    // Sleeps end on time, so a paced sender need not spin through its gaps.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const unsigned B = m_plan.uBatch;
    std::vector<mmsghdr> msgs(B);
    std::vector<iovec> iov(B);
    size_t next = 0;
    uint64_t qwSent = 0;
    const double dInterval = m_plan.dRate > 0 ? 1e9 * B / m_plan.dRate : 0;
    uint64_t k = 0;
    while (!m_bStop.load(std::memory_order_relaxed)) {
      unsigned n = B;
      if (m_plan.qwCount != 0) {
        if (qwSent >= m_plan.qwCount) break;
        n = static_cast<unsigned>(std::min<uint64_t>(B, m_plan.qwCount - qwSent));
      }
      if (dInterval > 0) {
        const int64_t llDue = m_plan.llStart + static_cast<int64_t>(dInterval * static_cast<double>(k));
        // Sleep to just before the batch is due, then spin the last microseconds.
        for (;;) {
          const int64_t llLeft = llDue - NowNs();
          if (llLeft <= 0) break;
          if (llLeft > kSpinNs) {
            const int64_t llWake = llDue - kSpinNs;
            timespec ts{static_cast<time_t>(llWake / 1000000000), static_cast<long>(llWake % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
          }
          if (m_bStop.load(std::memory_order_relaxed)) return;
        }
        ++k;
      }
      for (unsigned i = 0; i < n; ++i) {
        unsigned char *frame = &m_pool[next * bench::kFrameLength];
        next = (next + 1) % kPoolFrames;
        iov[i].iov_base = frame;
        iov[i].iov_len = bench::kFrameLength;
        msgs[i].msg_hdr = msghdr{};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      if (m_plan.bStamp) {
        const uint64_t qwNow = static_cast<uint64_t>(NowNs());
        for (unsigned i = 0; i < n; ++i) bench::PutLe64(static_cast<unsigned char *>(iov[i].iov_base), qwNow);
      }
      unsigned done = 0;
      while (done < n) {
        const int r = sendmmsg(m_fd, msgs.data() + done, n - done, 0);
        if (r > 0) {
          done += static_cast<unsigned>(r);
        } else if (errno != EINTR && errno != ENOBUFS && errno != EAGAIN && errno != ECONNREFUSED) {
          std::perror("sendmmsg");
          return;
        }
        if (m_bStop.load(std::memory_order_relaxed)) break;
      }
      qwSent += done;
      m_qwSent.store(qwSent, std::memory_order_relaxed);
    }
    m_llLast.store(NowNs());
  }

  SendPlan m_plan;
  std::vector<unsigned char> m_pool;
  int m_fd = -1;
  std::atomic<bool> m_bStop{false};
  std::atomic<uint64_t> m_qwSent{0};
  std::atomic<int64_t> m_llLast{0};
  std::thread m_thread;
};

// ---------------------------------------------------------------------------
// Trials

unsigned short g_wPort = 0;

// A fresh port for every receiver, so no datagram of one trial reaches the next.
unsigned short NextPort() {
  if (++g_wPort < 20000) g_wPort = 20000;
  return g_wPort;
}

uint64_t KernelDrops(unsigned short wPort) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);
  char szPort[8];
  std::snprintf(szPort, sizeof szPort, ":%04X", wPort);
  uint64_t qwDrops = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string sl, local;
    s >> sl >> local;
    if (local.size() < 5 || local.compare(local.size() - 5, 5, szPort) != 0) continue;
    std::string field;
    std::vector<std::string> fields;
    while (s >> field) fields.push_back(field);
    if (!fields.empty()) qwDrops += std::strtoull(fields.back().c_str(), nullptr, 10);
  }
  return qwDrops;
}

// True once a UDP socket is bound to the port (any process).
bool PortBound(unsigned short wPort) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char szPort[8];
  std::snprintf(szPort, sizeof szPort, ":%04X", wPort);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string sl, local;
    s >> sl >> local;
    if (local.size() >= 5 && local.compare(local.size() - 5, 5, szPort) == 0) return true;
  }
  return false;
}

struct Made {
  std::unique_ptr<Receiver> pReceiver;
  ModuleReceiver *pModule = nullptr;
};

Made MakeReceiver(const Options &opt, Kind kind, unsigned short wPort, int iRcvBuf) {
  Made m;
  switch (kind) {
    case Kind::kBare: m.pReceiver = std::make_unique<BenchReceiver>(false, wPort, iRcvBuf); break;
    case Kind::kCheck: m.pReceiver = std::make_unique<BenchReceiver>(true, wPort, iRcvBuf); break;
    case Kind::kCheckBatch: m.pReceiver = std::make_unique<BenchReceiver>(true, wPort, iRcvBuf, true); break;
    case Kind::kModule1:
    case Kind::kModule4: {
      auto p = std::make_unique<ModuleReceiver>(opt, wPort, kind == Kind::kModule1 ? 1 : 4, iRcvBuf);
      m.pModule = p.get();
      m.pReceiver = std::move(p);
      break;
    }
  }
  return m;
}

struct Saturation {
  double dRate = 0;         // received per second
  double dOffered = 0;      // sent per second
  double dAllocsPerDatagram = -1;
  int64_t llVmHwmKb = -1;
  uint64_t qwStartupAllocs = 0;
};

void SleepNs(int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

Saturation RunSaturation(const Options &opt, Kind kind) {
  const unsigned short wPort = NextPort();
  Made m = MakeReceiver(opt, kind, wPort, 0);
  std::vector<std::unique_ptr<Sender>> senders;
  for (int i = 0; i < opt.iSenders; ++i) {
    SendPlan plan;
    plan.wPort = wPort;
    senders.push_back(std::make_unique<Sender>(plan, static_cast<uint32_t>(i)));
  }
  SleepNs(static_cast<int64_t>(opt.dWarmupSeconds * 1e9));
  auto sent = [&] {
    uint64_t q = 0;
    for (auto &s : senders) q += s->Sent();
    return q;
  };
  const uint64_t a0 = m.pModule ? m.pModule->Allocations() : 0;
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
  const double dt = static_cast<double>(t1 - t0) / 1e9;
  out.dRate = static_cast<double>(r1 - r0) / dt;
  out.dOffered = static_cast<double>(s1 - s0) / dt;
  if (m.pModule) {
    m.pModule->Stop();
    out.dAllocsPerDatagram = static_cast<double>(a1 - a0) / static_cast<double>(std::max<uint64_t>(r1 - r0, 1));
    out.llVmHwmKb = m.pModule->VmHwmKb();
    out.qwStartupAllocs = m.pModule->StartupAllocations();
  }
  return out;
}

struct Paced {
  uint64_t qwSent = 0;
  uint64_t qwReceived = 0;
  uint64_t qwKernelDrops = 0;
  double dAchievedRate = 0;
  int iRcvBuf = 0;
  bool bShort = false;  // the senders did not reach the rate (within 2 %)
  uint64_t Lost() const { return qwSent > qwReceived ? qwSent - qwReceived : 0; }
};

Paced RunPacedOnce(const Options &opt, Kind kind, double dRate, int iRcvBuf) {
  const unsigned short wPort = NextPort();
  Made m = MakeReceiver(opt, kind, wPort, iRcvBuf);
  const int iSenders = opt.iSenders;
  const unsigned uBatch = 16;
  // Each sender's count is a whole number of batches and the total a whole
  // number of records, so a receiver that loses nothing accounts for every frame.
  const uint64_t qwUnit = uBatch * bench::kFramesPerRecord;
  const uint64_t qwPerSender =
      std::max<uint64_t>(1, static_cast<uint64_t>(dRate * opt.dPacedSeconds / iSenders / static_cast<double>(qwUnit))) * qwUnit;
  std::vector<std::unique_ptr<Sender>> senders;
  const int64_t llStart = NowNs() + 20'000'000;
  const double dPerSender = dRate / iSenders;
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
  for (auto &s : senders) s->Join();
  int64_t llLast = 0;
  Paced out;
  for (auto &s : senders) {
    out.qwSent += s->Sent();
    llLast = std::max(llLast, s->LastSend());
  }
  out.dAchievedRate = static_cast<double>(out.qwSent) / (static_cast<double>(llLast - llStart) / 1e9);
  // Drain: until every datagram is accounted for or nothing moves for 200 ms.
  uint64_t qwLast = m.pReceiver->Frames();
  int64_t llMoved = NowNs();
  while (qwLast < out.qwSent && NowNs() - llMoved < 200'000'000) {
    SleepNs(5'000'000);
    const uint64_t q = m.pReceiver->Frames();
    if (q != qwLast) {
      qwLast = q;
      llMoved = NowNs();
    }
  }
  out.qwReceived = qwLast;
  out.qwKernelDrops = KernelDrops(wPort);
  out.iRcvBuf = m.pReceiver->RcvBuf();
  return out;
}

// A paced run at the rate: run again (up to three times in all) when the
// senders fell short of it, as a shared machine sometimes makes them.
Paced RunPaced(const Options &opt, Kind kind, double dRate, int iRcvBuf) {
  Paced p;
  for (int i = 0; i < 3; ++i) {
    p = RunPacedOnce(opt, kind, dRate, iRcvBuf);
    p.bShort = p.dAchievedRate < 0.98 * dRate;
    if (!p.bShort) break;
  }
  return p;
}

struct Latency {
  double dMedianUs = 0;
  double dP99Us = 0;
  double dMaxUs = 0;
  size_t nSamples = 0;
};

Latency RunLatency(const Options &opt, Kind kind) {
  const unsigned short wPort = NextPort();
  Made m = MakeReceiver(opt, kind, wPort, 0);
  m.pReceiver->SetLatency(true);
  SendPlan plan;
  plan.wPort = wPort;
  plan.dRate = opt.dLatencyRate;
  plan.uBatch = 1;
  plan.bStamp = true;
  plan.qwCount = static_cast<uint64_t>(opt.dLatencyRate * opt.dLatencySeconds) / bench::kFramesPerRecord *
                 bench::kFramesPerRecord;
  plan.llStart = NowNs() + 20'000'000;
  {
    Sender sender(plan, 0);
    sender.Join();
  }
  SleepNs(50'000'000);
  std::vector<uint32_t> v = m.pReceiver->Latencies();
  Latency out;
  out.nSamples = v.size();
  out.dMedianUs = bench::Median(v) / 1000;
  out.dP99Us = bench::Quantile(v, 0.99) / 1000;
  out.dMaxUs = v.empty() ? 0 : *std::max_element(v.begin(), v.end()) / 1000.0;
  return out;
}

// ---------------------------------------------------------------------------

// The tools' orvane-host with four sensors, its captures written to /dev/null,
// with or without the flood of the saturation runs: its peak resident memory.
struct HostRun {
  int64_t llVmHwmKb = -1;
  uint64_t qwFrames = 0;  // frames of sensor 1, from its summary
  double dSeconds = 0;
  bool bOk = false;
};

HostRun RunOrvaneHost(const Options &opt, bool bFlood) {
  HostRun out;
  const unsigned short wPort = NextPort();
  const std::string strDir = "/tmp/orvane-bench-host-" + std::to_string(getpid());
  mkdir(strDir.c_str(), 0700);
  const std::string strReg = strDir + "/registry.reg";
  const std::string strLog = strDir + "/host.out";
  {
    std::ofstream reg(strReg);
    char szPort[16];
    std::snprintf(szPort, sizeof szPort, "%08x", wPort);
    reg << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n"
        << "\"Address\"=\"127.0.0.1\"\r\n"
        << "\"Port\"=dword:" << szPort << "\r\n";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    PinTo(g_iReceiverCpu);
    setenv("ORVANE_REGISTRY", strReg.c_str(), 1);
    const int fd = open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execl(opt.strHost.c_str(), opt.strHost.c_str(), "--module", opt.strModule.c_str(), "-s", "1", "-s", "2",
          "-s", "3", "-s", "4", "-o", "/dev/null", static_cast<char *>(nullptr));
    _exit(127);
  }
  const int64_t llDeadline = NowNs() + 5'000'000'000;
  while (!PortBound(wPort) && NowNs() < llDeadline) SleepNs(1'000'000);
  if (PortBound(wPort)) {
    std::vector<std::unique_ptr<Sender>> senders;
    for (int i = 0; bFlood && i < opt.iSenders; ++i) {
      SendPlan plan;
      plan.wPort = wPort;
      senders.push_back(std::make_unique<Sender>(plan, static_cast<uint32_t>(i)));
    }
    const int64_t t0 = NowNs();
    SleepNs(static_cast<int64_t>((opt.dWarmupSeconds + opt.dSaturationSeconds) * 1e9));
    for (auto &sender : senders) sender->Stop();
    out.dSeconds = static_cast<double>(NowNs() - t0) / 1e9;
    out.llVmHwmKb = ProcessStatusKb(pid, "VmHWM");
    out.bOk = true;
  }
  kill(pid, SIGINT);
  int iStatus = 0;
  waitpid(pid, &iStatus, 0);
  std::ifstream log(strLog);
  std::string line;
  while (std::getline(log, line)) {
    const size_t at = line.find("sensor 1: ");
    if (at != std::string::npos) {
      const size_t comma = line.find(", ", at);
      if (comma != std::string::npos) out.qwFrames = std::strtoull(line.c_str() + comma + 2, nullptr, 10);
    }
  }
  unlink(strReg.c_str());
  unlink(strLog.c_str());
  rmdir(strDir.c_str());
  out.bOk = out.bOk && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
  return out;
}

std::string Rate(double d) {
  char sz[32];
  std::snprintf(sz, sizeof sz, "%.3f M/s", d / 1e6);
  return sz;
}

int RunBench(const Options &opt) {
  g_wPort = opt.wPort != 0 ? opt.wPort : static_cast<unsigned short>(20000 + (getpid() % 20000));
  std::printf("orvane loopback benchmark: %u cores online, %d sender threads, %d repetitions\n",
              std::thread::hardware_concurrency(), opt.iSenders, opt.iReps);
  PlanCpus(opt.bPin, opt.iSenders);
  if (g_iReceiverCpu >= 0) {
    std::printf("pinned: receivers on CPU %d, senders on the other %d CPUs\n", g_iReceiverCpu,
                CPU_COUNT(&g_senderCpus));
  } else {
    std::printf("not pinned\n");
  }
  std::printf("module: %s\n\n", opt.strModule.c_str());
  const Kind kinds[] = {Kind::kBare, Kind::kCheck, Kind::kModule1, Kind::kModule4, Kind::kCheckBatch};

  // 3. Saturation, every receiver in turn in every repetition.
  if (opt.Runs("saturation")) std::printf("== saturation: %d unpaced senders, %.1f s measured after %.1f s ==\n", opt.iSenders,
              opt.dSaturationSeconds, opt.dWarmupSeconds);
  std::vector<double> rates[5], offered[5], allocs[2], ratioCheck[2], ratioBare[2];
  std::vector<int64_t> hwm;
  uint64_t qwStartupAllocs = 0;
  for (int rep = 0; rep < (opt.Runs("saturation") ? opt.iReps : 0); ++rep) {
    double dRep[5] = {0, 0, 0, 0, 0};
    for (int k = 0; k < 5; ++k) {
      if (!opt.Wants(k)) continue;
      const Saturation s = RunSaturation(opt, kinds[k]);
      dRep[k] = s.dRate;
      rates[k].push_back(s.dRate);
      offered[k].push_back(s.dOffered);
      if (k == 2 || k == 3) {
        allocs[k - 2].push_back(s.dAllocsPerDatagram);
        qwStartupAllocs = s.qwStartupAllocs;
      }
      if (kinds[k] == Kind::kModule4) hwm.push_back(s.llVmHwmKb);
      std::printf("  rep %d  %-26s %s received (%s offered)\n", rep + 1, KindName(kinds[k]),
                  Rate(s.dRate).c_str(), Rate(s.dOffered).c_str());
    }
    for (int j = 0; j < 2; ++j) {
      ratioCheck[j].push_back(dRep[2 + j] / dRep[1]);
      ratioBare[j].push_back(dRep[2 + j] / dRep[0]);
    }
    std::fflush(stdout);
  }

  // 5. The host idle, for its resident memory without traffic.
  int64_t llIdleHwm = -1;
  if (opt.Runs("saturation")) {
    const unsigned short wPort = NextPort();
    ModuleReceiver idle(opt, wPort, 4, 0);
    SleepNs(static_cast<int64_t>((opt.dWarmupSeconds + opt.dSaturationSeconds) * 1e9));
    idle.Stop();
    llIdleHwm = idle.VmHwmKb();
  }

  // 5. The tools' orvane-host, four sensors, under the flood and idle.
  std::vector<int64_t> hostHwm, hostIdleHwm;
  std::vector<double> hostRate;
  if (opt.Runs("saturation") && !opt.strHost.empty() && access(opt.strHost.c_str(), X_OK) == 0) {
    std::printf("\n== orvane-host, 4 sensors, captures to /dev/null: peak resident memory ==\n");
    for (int rep = 0; rep < std::min(opt.iReps, 3); ++rep) {
      const HostRun flood = RunOrvaneHost(opt, true);
      const HostRun idle = RunOrvaneHost(opt, false);
      if (!flood.bOk || !idle.bOk) {
        std::printf("  orvane-host did not run as expected\n");
        break;
      }
      hostHwm.push_back(flood.llVmHwmKb);
      hostIdleHwm.push_back(idle.llVmHwmKb);
      hostRate.push_back(static_cast<double>(flood.qwFrames) / flood.dSeconds);
      std::printf("  rep %d  under the flood VmHWM %.1f MiB (sensor 1 took %s on average), idle %.1f MiB\n",
                  rep + 1, static_cast<double>(flood.llVmHwmKb) / 1024.0,
                  Rate(static_cast<double>(flood.qwFrames) / flood.dSeconds).c_str(),
                  static_cast<double>(idle.llVmHwmKb) / 1024.0);
      std::fflush(stdout);
    }
  }

  // 3. Paced: loss at 1,000,000/s and the highest rate without loss.
  if (opt.Runs("paced")) std::printf("\n== paced: %d senders, sendmmsg batches of 16 against the clock, %.1f s each ==\n",
              opt.iSenders, opt.dPacedSeconds);
  double dBest[4] = {0, 0, 0, 0};
  uint64_t qwLostAt1M[4] = {0, 0, 0, 0};
  uint64_t qwSentAt1M[4] = {0, 0, 0, 0};
  double dAchievedAt1M[4] = {0, 0, 0, 0};
  bool bShortAt1M[4] = {false, false, false, false};
  // One rate: every repetition, stopping at the first loss. False when a datagram
  // was lost; bShort when the senders did not reach the rate (within 2 %).
  auto tryRate = [&](int k, double dRate, bool &bShort) {
    uint64_t qwLost = 0;
    bShort = false;
    for (int rep = 0; rep < opt.iPacedReps && qwLost == 0; ++rep) {
      const Paced p = RunPaced(opt, kinds[k], dRate, 0);
      qwLost += p.Lost();
      bShort = bShort || p.bShort;
      if (dRate == 1e6) {
        qwLostAt1M[k] += p.Lost();
        qwSentAt1M[k] += p.qwSent;
        dAchievedAt1M[k] = std::max(dAchievedAt1M[k], p.dAchievedRate);
        bShortAt1M[k] = bShortAt1M[k] || p.bShort;
      }
      std::printf("  %-26s paced %s (achieved %s): sent %" PRIu64 ", received %" PRIu64
                  ", lost %" PRIu64 " (kernel drops %" PRIu64 ")%s\n",
                  KindName(kinds[k]), Rate(dRate).c_str(), Rate(p.dAchievedRate).c_str(), p.qwSent,
                  p.qwReceived, p.Lost(), p.qwKernelDrops, p.bShort ? " SENDERS SHORT" : "");
      std::fflush(stdout);
    }
    return qwLost == 0;
  };
  for (int k = 0; k < (opt.Runs("paced") ? 3 : 0); ++k) {
    if (!opt.Wants(k)) continue;
    // From 1,000,000/s up by 100,000/s while nothing is lost, or down until nothing is.
    bool bShort = false;
    if (tryRate(k, 1e6, bShort)) {
      dBest[k] = 1e6;
      for (int step = 1; step <= 15 && !bShort; ++step) {
        if (!tryRate(k, 1e6 + 1e5 * step, bShort) || bShort) break;
        dBest[k] = 1e6 + 1e5 * step;
      }
    } else {
      for (int step = 1; step <= 7; ++step) {
        if (tryRate(k, 1e6 - 1e5 * step, bShort)) {
          dBest[k] = 1e6 - 1e5 * step;
          break;
        }
      }
    }
  }

  // 3. Loss against the receive buffer's size: at a paced 1,000,000/s, and at
  // 500,000/s, well below what the receivers take, where what is lost is lost to
  // scheduling hiccups that a longer queue rides out. Each repetition runs every
  // size and receiver in turn.
  std::vector<double> bufRates = {5e5, 1e6};
  if (opt.dRcvBufRate > 0) bufRates = {opt.dRcvBufRate};
  const int sizes[] = {kKernelDefaultRcvBuf, 1 << 20, 4 << 20, 0};
  const Kind bufKinds[] = {Kind::kCheck, Kind::kModule1};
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
  std::vector<BufRow> bufRows;
  if (opt.Runs("rcvbuf")) {
    std::printf("\n== receive buffer size: loss at paced rates, %d repetitions ==\n", opt.iRcvBufReps);
    for (double dRate : bufRates)
      for (int iSize : sizes)
        for (Kind kind : bufKinds) bufRows.push_back(BufRow{dRate, iSize, 0, kind, 0, 0, 0, 0});
    for (int rep = 0; rep < opt.iRcvBufReps; ++rep) {
      for (BufRow &row : bufRows) {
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
    for (const BufRow &row : bufRows) {
      std::printf("  at %s SO_RCVBUF %9d bytes%s %-26s lost %" PRIu64 " of %" PRIu64 " (%d of %d runs with loss)%s\n",
                  Rate(row.dRate).c_str(), row.iSize, row.iAsked == 0 ? " (the socket's own)" : "",
                  KindName(row.kind), row.qwLost, row.qwSent, row.iRepsWithLoss, opt.iRcvBufReps,
                  row.iRepsShort ? " SENDERS SHORT in some runs" : "");
    }
  }

  // 4. Latency.
  if (opt.Runs("latency")) std::printf("\n== latency at a paced %.0f datagrams/s (%.0f records/s), %d repetitions ==\n",
              opt.dLatencyRate, opt.dLatencyRate / bench::kFramesPerRecord, opt.iLatencyReps);
  std::vector<double> med[4], p99[4];
  for (int rep = 0; rep < (opt.Runs("latency") ? opt.iLatencyReps : 0); ++rep) {
    for (int k = 0; k < 3; ++k) {
      const Latency l = RunLatency(opt, kinds[k]);
      med[k].push_back(l.dMedianUs);
      p99[k].push_back(l.dP99Us);
      std::printf("  rep %d  %-26s median %7.1f us  p99 %7.1f us  max %8.1f us  (%zu records)\n", rep + 1,
                  KindName(kinds[k]), l.dMedianUs, l.dP99Us, l.dMaxUs, l.nSamples);
    }
    std::fflush(stdout);
  }

  // Summary.
  std::printf("\n== summary (medians over repetitions; ratios within one run) ==\n");
  std::printf("cores online: %u\n", std::thread::hardware_concurrency());
  if (g_iReceiverCpu < 0) {
    std::printf("NOTE: not pinned (fewer than %d CPUs, or --no-pin): receivers share CPUs with the senders,\n"
                "      so the figures below say little about the receivers themselves\n",
                opt.iSenders + 2);
  }
  auto have = [](const std::vector<double> &v) { return !v.empty() && bench::Median(v) > 0; };
  for (int k = 0; k < 5; ++k) {
    if (have(rates[k])) {
      std::printf("saturation  %-26s %s\n", KindName(kinds[k]), Rate(bench::Median(rates[k])).c_str());
    }
  }
  if (have(ratioCheck[0]) && have(rates[1])) {
    const double dCheckRatio = bench::Median(ratioCheck[0]);
    std::printf("saturation  module / check receiver         %.3f  (target >= 0.90: %s)\n", dCheckRatio,
                dCheckRatio >= 0.9 ? "met" : "MISSED");
  }
  if (have(ratioBare[0]) && have(rates[0])) {
    std::printf("saturation  module / bare receiver          %.3f\n", bench::Median(ratioBare[0]));
  }
  if (have(rates[0]) && have(rates[1])) {
    std::printf("saturation  check / bare receiver           %.3f\n",
                bench::Median(rates[1]) / bench::Median(rates[0]));
  }
  if (have(ratioCheck[1]) && have(rates[1])) {
    std::printf("saturation  module 4 sensors / check        %.3f\n", bench::Median(ratioCheck[1]));
  }
  if (have(rates[4]) && have(rates[0]) && have(rates[1])) {
    std::printf("saturation  check, 4 checksums at once / bare %.3f, / check %.3f  (what batches side by side could give)\n",
                bench::Median(rates[4]) / bench::Median(rates[0]), bench::Median(rates[4]) / bench::Median(rates[1]));
  }
  if (opt.Runs("paced")) {
    for (int k = 0; k < 3; ++k) {
      std::printf("paced       %-26s lost %" PRIu64 " of %" PRIu64 " at 1.000 M/s (achieved %s%s); highest rate without loss %s\n",
                  KindName(kinds[k]), qwLostAt1M[k], qwSentAt1M[k], Rate(dAchievedAt1M[k]).c_str(),
                  bShortAt1M[k] ? ", senders SHORT of the rate" : "",
                  dBest[k] > 0 ? Rate(dBest[k]).c_str() : "below 0.300 M/s");
    }
    std::printf("paced       module at 1.000 M/s: %s\n",
                qwLostAt1M[2] == 0 ? "no loss (target met)" : "LOSS (target MISSED)");
  }
  for (const BufRow &r : bufRows) {
    std::printf("rcvbuf      at %s  %9d bytes  %-26s lost %" PRIu64 " of %" PRIu64 " (%d of %d runs with loss)%s\n", Rate(r.dRate).c_str(), r.iSize,
                KindName(r.kind), r.qwLost, r.qwSent, r.iRepsWithLoss, opt.iRcvBufReps,
                r.iRepsShort ? " SENDERS SHORT in some runs" : "");
  }
  if (have(p99[0]) || have(p99[2])) {
    for (int k = 0; k < 3; ++k) {
      std::printf("latency     %-26s median %6.1f us  p99 %6.1f us\n", KindName(kinds[k]),
                  bench::Median(med[k]), bench::Median(p99[k]));
    }
    const double dP99 = bench::Median(p99[2]);
    std::printf("latency     module p99 / bare p99           %.2f;  module p99 %.1f us (target < 100 us: %s)\n",
                dP99 / bench::Median(p99[0]), dP99, dP99 < 100 ? "met" : "MISSED");
  }
  if (!allocs[0].empty() || !allocs[1].empty()) {
    std::printf("memory      allocations per datagram in the host: module 1 sensor %.6f, 4 sensors %.6f (target 0); "
                "%" PRIu64 " while loading and starting\n",
                allocs[0].empty() ? -1.0 : bench::Median(allocs[0]), allocs[1].empty() ? -1.0 : bench::Median(allocs[1]),
                qwStartupAllocs);
  }
  if (!hwm.empty()) {
    std::printf("memory      peak RSS (VmHWM) of the bench host, 4 sensors: under the flood %.1f MiB, idle %.1f MiB, ratio %.3f\n",
                bench::Median(hwm) / 1024.0, static_cast<double>(llIdleHwm) / 1024.0,
                bench::Median(hwm) / static_cast<double>(llIdleHwm));
  }
  if (!hostHwm.empty()) {
    std::printf("memory      peak RSS (VmHWM) of orvane-host, 4 sensors: under the flood %.1f MiB, idle %.1f MiB, ratio %.3f\n",
                bench::Median(hostHwm) / 1024.0, bench::Median(hostIdleHwm) / 1024.0,
                bench::Median(hostHwm) / bench::Median(hostIdleHwm));
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 8 && std::strcmp(argv[1], "--host") == 0) {
    return RunHost(std::atoi(argv[2]), static_cast<unsigned short>(std::atoi(argv[3])), std::atoi(argv[4]),
                   std::atoi(argv[5]), std::atoi(argv[6]), argv[7]);
  }
  Options opt;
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
    } else if (a == "--module") {
      opt.strModule = next();
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--reps N] [--paced-reps N] [--senders N] [--seconds S]\n"
                   "          [--paced-seconds S] [--latency-rate R] [--latency-reps N] [--rcvbuf-rate R]\n"
                   "          [--rcvbuf-reps N]\n"
                   "          [--port P] [--module PATH] [--host-program PATH] [--kinds LIST]\n"
                   "          [--only saturation|paced|rcvbuf|latency] [--no-pin]\n",
                   argv[0]);
      return 2;
    }
  }
  return RunBench(opt);
}
