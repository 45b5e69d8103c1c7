// CPU placement, the /proc figures and the socket options of the loopback benchmark.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "loopback/Loopback.h"

namespace loopback {

// Negative means no pinning: PinSender and PinTo then do nothing, and every thread stays where the
// scheduler puts it.
int g_iReceiverCpu = -1;
// Holds a usable mask only once PlanCpus has set g_iReceiverCpu to 0 or more, so test that first.
// RunOrvaneHost narrows it for one run and puts it back.
cpu_set_t g_senderCpus;

namespace {
unsigned short g_wPort = 0;  // the port of the latest trial
}  // namespace

void FirstPort(unsigned short wPort) { g_wPort = wPort; }

// The number is raised before use, so FirstPort(20000) makes the first trial run on 20001. After
// 65535 the unsigned short wraps to 0, which the test lifts to 20000, as it does any number below
// that.
unsigned short NextPort() {
  if (++g_wPort < 20000) g_wPort = 20000;
  return g_wPort;
}

namespace {

// Busy time of every CPU so far, in the clock ticks of /proc/stat, by CPU number.
std::vector<uint64_t> BusyTicks() {
  std::vector<uint64_t> busy;
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    // The summary line "cpu " has a space as its fourth character, and only the lines "cpu0",
    // "cpu1" and so on pass.
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
      continue;
    std::istringstream s(line.substr(3));
    size_t cpu = 0;
    uint64_t q = 0, qwBusy = 0;
    s >> cpu;
    // user nice system idle iowait irq softirq steal: all but idle and iowait
    for (int field = 0; field < 8 && (s >> q); ++field) {
      if (field != 3 && field != 4) qwBusy += q;
    }
    // Numbers may have gaps when a CPU is offline; the places between stay 0.
    if (busy.size() <= cpu) busy.resize(cpu + 1, 0);
    busy[cpu] = qwBusy;
  }
  return busy;
}

}  // namespace

// The counters run from boot, so only the difference of two readings, 300 ms apart, shows who is
// busy now. The result is -1 when no candidate is in both readings.
int IdlestCpu(const std::vector<int> &cpus) {
  const std::vector<uint64_t> before = BusyTicks();
  SleepNs(300'000'000);
  const std::vector<uint64_t> after = BusyTicks();
  int iBest = -1;
  // Starting from the largest value together with <= lets the first candidate found always be
  // taken.
  uint64_t qwLeast = ~uint64_t{0};
  for (int c : cpus) {
    const size_t i = static_cast<size_t>(c);
    if (i >= before.size() || i >= after.size()) continue;
    // Ties go to the higher number, away from the CPUs that tools take first.
    if (after[i] - before[i] <= qwLeast) {
      qwLeast = after[i] - before[i];
      iBest = c;
    }
  }
  return iBest;
}

// Counts the CPUs this process may run on, which taskset or a container can make fewer than the
// machine has. hardware_concurrency may return 0, hence the floor of 1.
int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Every early return leaves both globals as they were, so nothing gets pinned. The two CPUs asked
// for beyond the senders' are the receiver's and the one RunOrvaneHost takes for the capture
// writer: 4 senders need 6 CPUs.
void PlanCpus(bool bPin, int iSenders, int iReceiverCpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (!bPin || sched_getaffinity(0, sizeof set, &set) != 0) return;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  // The senders need CPUs enough beside the receiver's.
  if (static_cast<int>(cpus.size()) < iSenders + 2) return;
  if (iReceiverCpu == kIdlestCpu) {
    // CPU 0 takes more of the system's interrupts.
    iReceiverCpu = IdlestCpu(std::vector<int>(cpus.begin() + 1, cpus.end()));
  }
  // A CPU outside the allowed set, or the -1 of IdlestCpu, falls back to the second allowed one.
  // It exists, since the size check above has passed.
  g_iReceiverCpu = iReceiverCpu >= 0 && CPU_ISSET(iReceiverCpu, &set) ? iReceiverCpu : cpus[1];
  g_senderCpus = set;
  CPU_CLR(g_iReceiverCpu, &g_senderCpus);
}

void PinSender() {
  // A pid of 0 means the calling thread alone, so each sender has to call this from its own
  // thread.
  if (g_iReceiverCpu >= 0) sched_setaffinity(0, sizeof g_senderCpus, &g_senderCpus);
}

void PinTo(int iCpu) {
  if (iCpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(iCpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Returns -1 when the process has gone or the field is not there. A process that has exited but is
// not yet waited for has no memory fields any more, so ask while it runs.
int64_t ProcessStatusKb(pid_t pid, const char *pszField) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(pszField);
  while (std::getline(in, line)) {
    // The colon must follow at once, or a field name would also match a longer one that begins
    // with it. strtoll skips the blanks and stops before " kB".
    if (line.compare(0, n, pszField) == 0 && line.size() > n && line[n] == ':') {
      return std::strtoll(line.c_str() + n + 1, nullptr, 10);
    }
  }
  return -1;
}

int64_t StatusKb(const char *pszField) { return ProcessStatusKb(getpid(), pszField); }

int FindSocketByPort(unsigned short wPort) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int iFound = -1;
  while (dirent *e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    // atoi gives 0 for "." and "..", so they drop out with the standard streams; the listing's own
    // descriptor is skipped too.
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_in addr{};
    socklen_t cb = sizeof addr;
    int iType = 0;
    socklen_t cbType = sizeof iType;
    // getsockname fails on descriptors that are not sockets, which sorts out files and pipes.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &cb) == 0 &&
        addr.sin_family == AF_INET && ntohs(addr.sin_port) == wPort &&
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &iType, &cbType) == 0 && iType == SOCK_DGRAM) {
      iFound = fd;
      break;
    }
  }
  closedir(dir);
  return iFound;
}

bool BindToPort(int fd, unsigned short wPort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
}

// The flag is looked at only between reads, so whoever stops this loop must also wake a blocked
// recvfrom, as BareReceiver::Stop does with shutdown. The 0 that then comes back is not counted.
void CountByRecvfrom(int fd, const std::atomic<bool> &bStop, std::atomic<uint64_t> &qwDatagrams) {
  unsigned char abyBuffer[2048];
  uint64_t qwCount = 0;
  while (!bStop.load(std::memory_order_relaxed)) {
    sockaddr_in from{};
    socklen_t cbFrom = sizeof from;
    if (recvfrom(fd, abyBuffer, sizeof abyBuffer, 0, reinterpret_cast<sockaddr *>(&from), &cbFrom) >
        0) {
      qwDatagrams.store(++qwCount, std::memory_order_relaxed);
    }
  }
}

int SetReceiveBuffer(int fd, int iEffective) {
  if (iEffective > 0) {
    // Linux doubles the value it is given and reports the doubled one: for 16 MiB, 8 MiB is passed
    // and 16 MiB read back.
    const int iValue = iEffective / 2;
    // The forced option goes past the system's limit but needs a privilege; the plain one is cut
    // to the limit without an error. Hence the size in force is read back and returned.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &iValue, sizeof iValue) != 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &iValue, sizeof iValue);
    }
  }
  int iNow = 0;
  socklen_t cb = sizeof iNow;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &iNow, &cb);
  return iNow;
}

int64_t ThreadCpuNs(pid_t pid, pid_t tid) {
  // The first field of schedstat: the time on a CPU, in ns.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  int64_t llNs = -1;
  if (!(in >> llNs)) return -1;
  return llNs;
}

int64_t ThreadsCpuNs(pid_t pid, pid_t tidLeftOut) {
  const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *dir = opendir(strTasks.c_str());
  if (dir == nullptr) return -1;
  int64_t llSum = 0;
  while (dirent *e = readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    // Skips "." and "..", which atoi turns into 0. A thread that ends during the walk yields -1
    // below and adds nothing.
    if (tid <= 0 || tid == tidLeftOut) continue;
    const int64_t llNs = ThreadCpuNs(pid, tid);
    if (llNs > 0) llSum += llNs;
  }
  closedir(dir);
  return llSum;
}

namespace {

// Calls row(rest) for each line of /proc/net/udp whose local address is on the
// port, rest being the stream after the local address.
template <typename Row>
void ForEachUdpSocket(unsigned short wPort, Row row) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  // The first line holds the column titles.
  std::getline(in, line);
  char szPort[8];
  // The kernel writes the port as four upper-case hex digits, so 20000 is looked for as ":4E20".
  std::snprintf(szPort, sizeof szPort, ":%04X", wPort);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string sl, local;
    s >> sl >> local;
    if (local.size() >= 5 && local.compare(local.size() - 5, 5, szPort) == 0) row(s);
  }
}

}  // namespace

// The drop count is the last column of a row. The row vanishes when the socket is closed, so call
// this while the receiver still holds it.
uint64_t KernelDrops(unsigned short wPort) {
  uint64_t qwDrops = 0;
  ForEachUdpSocket(wPort, [&](std::istringstream &s) {
    std::string field;
    std::vector<std::string> fields;
    while (s >> field) fields.push_back(field);
    if (!fields.empty()) qwDrops += std::strtoull(fields.back().c_str(), nullptr, 10);
  });
  return qwDrops;
}

bool PortBound(unsigned short wPort) {
  bool bBound = false;
  ForEachUdpSocket(wPort, [&](std::istringstream &) { bBound = true; });
  return bBound;
}

void WriteSettings(const std::string &strPath, unsigned short wPort) {
  std::ofstream reg(strPath);
  char szPort[16];
  // A dword in a .reg file is hexadecimal: port 20000 becomes 00004e20.
  std::snprintf(szPort, sizeof szPort, "%08x", wPort);
  reg << "Windows Registry Editor Version 5.00\r\n\r\n"
      << "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n"
      << "\"Address\"=\"127.0.0.1\"\r\n"
      << "\"Port\"=dword:" << szPort << "\r\n";
}

void SleepNs(int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

std::string Rate(double d) {
  char sz[32];
  std::snprintf(sz, sizeof sz, "%.3f M/s", d / 1e6);
  return sz;
}

const char *KindName(Kind k) {
  switch (k) {
    case Kind::kBare:
      return "bare recvmmsg";
    case Kind::kCheck:
      return "recvmmsg+checksum+copies";
    case Kind::kModule1:
      return "module, 1 sensor";
    case Kind::kModule4:
      return "module, 4 sensors";
    case Kind::kCheckBatch:
      return "check, 4 checksums at once";
  }
  return "?";
}

}  // namespace loopback
