// The loopback benchmark's pieces: CPU placement, options, the receivers (the
// bench's own and the module in a host child), the senders, and the trials that
// run one receiver against them. LoopbackBench.cpp runs the measurements.
#ifndef ORVANE_BENCH_LOOPBACK_LOOPBACK_H
#define ORVANE_BENCH_LOOPBACK_LOOPBACK_H

#include <sched.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback/Histogram.h"

namespace loopback {

constexpr size_t kMaxLatencySamples = 1 << 16;
constexpr int kKernelDefaultRcvBuf = 212992;

// ---------------------------------------------------------------------------
// CPUs: every receiver on one CPU of its own, the senders on all the others, so
// that the figures do not depend on where the scheduler puts the receiver or on
// a sender sharing its CPU. -1: no pinning (too few CPUs, or --no-pin).
extern int g_iReceiverCpu;
extern cpu_set_t g_senderCpus;

// iReceiverCpu: the receivers' CPU, when it is one of this process's; kIdlestCpu:
// the one of them (but the first) least busy over 0.3 s; otherwise the second.
void PlanCpus(bool bPin, int iSenders, int iReceiverCpu = -1);
constexpr int kIdlestCpu = -2;
// Of the CPUs, the least busy over the next 0.3 s by /proc/stat; -1 when unknown.
int IdlestCpu(const std::vector<int> &cpus);
// The CPUs this process may run on.
int UsableCpus();
// Keeps the calling thread off the receiver's CPU.
void PinSender();
// Pins the calling thread (0: the whole process from here on, for its new threads).
void PinTo(int iCpu);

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
  // Where orvane-host writes its capture: memory by default, so that the figure is
  // the host's own and not the disk's.
  std::string strCaptureDir = "/dev/shm";
  std::string strKinds =
      "bare,check,module1,module4,check4";  // receivers to run (saturation, paced)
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
// The system: /proc and socket options

// A field of /proc/<pid>/status, in kB; -1 when it is not there.
int64_t ProcessStatusKb(pid_t pid, const char *pszField);
int64_t StatusKb(const char *pszField);
// The UDP socket of this process bound to the port, or -1.
int FindSocketByPort(unsigned short wPort);
// Makes the socket's receive buffer iEffective bytes as the kernel counts it (the
// kernel doubles what it is given). 0 leaves it alone. Returns what it now is.
int SetReceiveBuffer(int fd, int iEffective);
// Binds the UDP socket to the port on every address; false (errno set) when it cannot.
bool BindToPort(int fd, unsigned short wPort);
// Blocks in recvfrom one datagram at a time, the sender's address read too, storing
// the count so far in qwDatagrams after each, until bStop is seen after a read ends.
void CountByRecvfrom(int fd, const std::atomic<bool> &bStop, std::atomic<uint64_t> &qwDatagrams);
// The kernel's drop count of the UDP sockets on the port.
uint64_t KernelDrops(unsigned short wPort);
// True once a UDP socket is bound to the port (any process).
bool PortBound(unsigned short wPort);
// CPU time that a thread of a process has run, in ns (the scheduler's own count,
// not the clock ticks of /proc/<pid>/stat); -1 when it cannot be read.
int64_t ThreadCpuNs(pid_t pid, pid_t tid);
// The same summed over every thread of the process but one (its waiting main
// thread, say).
int64_t ThreadsCpuNs(pid_t pid, pid_t tidLeftOut);
// A settings file naming 127.0.0.1 and the port.
void WriteSettings(const std::string &strPath, unsigned short wPort);
void SleepNs(int64_t ns);
// "1.234 M/s".
std::string Rate(double d);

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

const char *KindName(Kind k);

// The receivers written here (bare, check, check4), each on a thread of its own.
std::unique_ptr<Receiver> MakeBenchReceiver(Kind kind, unsigned short wPort, int iRcvBuf);

// What the host child and the bench share, in memory mapped by both.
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
  // Record times: each record of type-2 frames of sensor 1 counted by its time
  // (offset 20) less the send time in its first frame's header bytes 0-7
  // (CLOCK_REALTIME ns), while on.
  std::atomic<int> iRecordTimesOn;
  DelayHistogram recordTimes;
  uint32_t dwTimeSource;  // the link's ORVANE_TIME_* at the end; kTimeSourceUnknown: not reported
};

// HostShared::dwTimeSource of a module whose statistics do not say.
constexpr uint32_t kTimeSourceUnknown = 0xFFFFFFFFu;

// The host child: loads the module, starts the sensors, counts, and on stop
// reports its peak memory and shuts down. Given kBareRecvfromHost for the module,
// it runs a thread blocking in recvfrom in its place, counting datagrams as frames.
constexpr const char *kBareRecvfromHost = "--bare-recvfrom";
int RunHost(int fdShared, unsigned short wPort, int iSensors, int iRcvBuf, int iCpu,
            const std::string &strModule);

// The module in a host child of its own (this program started again, --host).
class ModuleReceiver : public Receiver {
 public:
  ModuleReceiver(const Options &opt, unsigned short wPort, int iSensors, int iRcvBuf);
  ~ModuleReceiver() override;
  // Ends the host; its figures stay readable.
  void Stop();
  uint64_t Frames() override;
  void SetLatency(bool bOn) override;
  std::vector<uint32_t> Latencies() override;
  int RcvBuf() override;
  void SetRecordTimes(bool bOn);
  // Readable once stopped.
  const DelayHistogram &RecordTimes() const;
  uint32_t TimeSource() const;
  // The host child, while it runs.
  pid_t Pid() const { return m_pid; }
  uint64_t Allocations();
  uint64_t StartupAllocations();
  int64_t VmHwmKb();

 private:
  int m_fdShared = -1;
  HostShared *m_pShared = nullptr;
  pid_t m_pid = -1;
};

// ---------------------------------------------------------------------------
// Senders: threads with sockets of their own sending valid type-1 frames.

struct SendPlan {
  unsigned short wPort = 0;
  double dRate = 0;      // datagrams/s for this thread; 0: as fast as it can
  uint64_t qwCount = 0;  // datagrams to send; 0: until stopped
  unsigned uBatch = 32;  // datagrams per sendmmsg
  bool bStamp = false;   // write the send time (ns on stampClock) into header bytes 0-7,
                         // which the module carries unchanged and no checksum covers
  clockid_t stampClock = CLOCK_MONOTONIC;
  uint32_t dwType = 1;  // frame type: 1 (records of 25) or 2 (records of 5)
  int64_t llStart = 0;  // first batch at this time (paced)
};

class Sender {
 public:
  Sender(const SendPlan &plan, uint32_t dwSeed);
  ~Sender();
  void Stop();
  void Join();
  uint64_t Sent() const { return m_qwSent.load(); }
  int64_t LastSend() const { return m_llLast.load(); }

 private:
  void Run();

  SendPlan m_plan;
  std::vector<unsigned char> m_pool;
  int m_fd = -1;
  std::atomic<bool> m_bStop{false};
  std::atomic<uint64_t> m_qwSent{0};
  std::atomic<int64_t> m_llLast{0};
  std::thread m_thread;
};

// ---------------------------------------------------------------------------
// Trials: one receiver, fresh on a port of its own, against the senders.

// The first port of the trials; each trial takes the next.
void FirstPort(unsigned short wPort);
unsigned short NextPort();

struct Saturation {
  double dRate = 0;     // received per second
  double dOffered = 0;  // sent per second
  double dAllocsPerDatagram = -1;
  int64_t llVmHwmKb = -1;
  uint64_t qwStartupAllocs = 0;
};
Saturation RunSaturation(const Options &opt, Kind kind);

struct Paced {
  uint64_t qwSent = 0;
  uint64_t qwReceived = 0;
  uint64_t qwKernelDrops = 0;
  double dAchievedRate = 0;
  int iRcvBuf = 0;
  bool bShort = false;  // the senders did not reach the rate (within 2 %)
  uint64_t Lost() const { return qwSent > qwReceived ? qwSent - qwReceived : 0; }
};
// A paced run at the rate: run again (up to three times in all) when the
// senders fell short of it, as a shared machine sometimes makes them.
Paced RunPaced(const Options &opt, Kind kind, double dRate, int iRcvBuf);

struct Latency {
  double dMedianUs = 0;
  double dP99Us = 0;
  double dMaxUs = 0;
  size_t nSamples = 0;
};
Latency RunLatency(const Options &opt, Kind kind);

// The module's host idle for the length of a saturation run: its peak resident
// memory without traffic, in kB.
int64_t RunIdleHost(const Options &opt);

// The tools' orvane-host with four sensors, its capture written to a file, with or
// without the flood of the saturation runs: its peak resident memory and the
// frames its records carried.
struct HostRun {
  int64_t llVmHwmKb = -1;
  uint64_t qwFrames = 0;  // frames of sensor 1, from its summary
  double dSeconds = 0;
  bool bOk = false;
};
HostRun RunOrvaneHost(const Options &opt, bool bFlood);

}  // namespace loopback

#endif  // ORVANE_BENCH_LOOPBACK_LOOPBACK_H
