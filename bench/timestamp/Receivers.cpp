// The receivers of the record-time benchmark:
//   module        liborvanevc.so in a host child (bench/loopback/Host.cpp), whose
//                 record sink takes each type-2 record's time (offset 20) less
//                 the send time in its first frame; its CPU is that of the host's threads
//                 but the main one, which only waits: the module's receive thread
//                 and its health watch;
//   kernel stamp  recvmmsg batches of 32 (blocking, MSG_WAITFORONE), every 5th
//                 type-2 datagram dated by its SO_TIMESTAMPNS control message;
//   clock         the same without control messages, the datagrams of each read
//                 dated by CLOCK_REALTIME read once recvmmsg has returned;
//   recvfrom      one blocking recvfrom per datagram, with the sender's address,
//                 counting: the least a receiver can spend per datagram; on a
//                 thread of this process, and (recvfrom host) in a host child as
//                 the module is, whose threads' CPU is counted the same way. A
//                 thread of the senders' own process is woken for a little less.
// The bare ones run on a thread of their own on the receivers' CPU and block
// until a datagram comes, with no timeout: shutting the socket's reading down
// wakes them for the stop, so an idle one costs nothing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"
#include "timestamp/Timestamp.h"

namespace timestamp {
namespace {

constexpr unsigned kBatch = 32;
constexpr size_t kBuffer = 2048;
constexpr int kReceiveBuffer = 16 * 1024 * 1024;  // as the module's socket asks
constexpr uint64_t kFramesPerRecord = 5;          // of type 2: one in so many is dated

int64_t RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class ModuleHost final : public Receiver {
 public:
  ModuleHost(const std::string &strModule, unsigned short wPort)
      : m_host(Options(strModule), wPort, 1, 0) {}
  uint64_t Frames() override { return m_host.Frames(); }
  void SetTiming(bool bOn) override { m_host.SetRecordTimes(bOn); }
  int64_t CpuNs() override {
    return m_host.Pid() > 0 ? loopback::ThreadsCpuNs(m_host.Pid(), m_host.Pid()) : -1;
  }
  int64_t Allocations() override { return static_cast<int64_t>(m_host.Allocations()); }
  uint32_t TimeSource() override { return m_host.TimeSource(); }
  void Stop() override { m_host.Stop(); }
  const DelayHistogram &Delays() override { return m_host.RecordTimes(); }

 private:
  static loopback::Options Options(const std::string &strModule) {
    loopback::Options opt;
    opt.strModule = strModule;
    return opt;
  }
  loopback::ModuleReceiver m_host;
};

// A bound socket with the receive buffer of the bare receivers.
int OpenSocket(unsigned short wPort, bool bKernelStamps) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  loopback::SetReceiveBuffer(fd, kReceiveBuffer);
  const int iOn = 1;
  if (bKernelStamps && setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &iOn, sizeof iOn) != 0) {
    std::perror("SO_TIMESTAMPNS");
    std::exit(1);
  }
  if (!loopback::BindToPort(fd, wPort)) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

// The socket, the thread, the stop and the CPU figure that the bare receivers share.
class BareReceiver : public Receiver {
 public:
  explicit BareReceiver(int fd) : m_fd(fd) {}
  ~BareReceiver() override { close(m_fd); }
  uint64_t Frames() override { return m_qwFrames.load(std::memory_order_relaxed); }
  void SetTiming(bool bOn) override { m_bTiming.store(bOn); }
  int64_t CpuNs() override {
    const pid_t tid = m_tid.load();
    return tid > 0 ? loopback::ThreadCpuNs(getpid(), tid) : -1;
  }
  void Stop() override {
    m_bStop.store(true);
    // Wakes a blocked read, and every read after it returns at once (the call
    // itself reports ENOTCONN on a socket without a peer, and wakes it all the same).
    shutdown(m_fd, SHUT_RD);
    if (m_thread.joinable()) m_thread.join();
  }
  const DelayHistogram &Delays() override { return *m_pDelays; }

 protected:
  // Derived classes start the thread last in their constructor and stop it first
  // in their destructor.
  void Start() {
    m_thread = std::thread([this] {
      loopback::PinTo(loopback::g_iReceiverCpu);
      m_tid.store(gettid());
      Run();
    });
  }
  virtual void Run() = 0;

  const int m_fd;
  std::unique_ptr<DelayHistogram> m_pDelays = std::make_unique<DelayHistogram>();
  std::atomic<bool> m_bTiming{false};
  std::atomic<bool> m_bStop{false};
  std::atomic<uint64_t> m_qwFrames{0};

 private:
  std::atomic<pid_t> m_tid{0};
  std::thread m_thread;
};

// recvmmsg, dated by the kernel's receive timestamp or by the clock after the read.
template <bool kKernelStamps>
class RecvmmsgReceiver final : public BareReceiver {
 public:
  explicit RecvmmsgReceiver(unsigned short wPort)
      : BareReceiver(OpenSocket(wPort, kKernelStamps)), m_buffers(kBatch * kBuffer) {
    for (unsigned i = 0; i < kBatch; ++i) {
      m_iov[i].iov_base = m_buffers.data() + i * kBuffer;
      m_iov[i].iov_len = kBuffer;
      m_msgs[i].msg_hdr.msg_iov = &m_iov[i];
      m_msgs[i].msg_hdr.msg_iovlen = 1;
    }
    Start();
  }
  ~RecvmmsgReceiver() override { Stop(); }

 private:
  void Run() override {
    uint64_t qwDatagrams = 0;
    uint64_t qwTimed = 0;  // type-2 datagrams
    while (!m_bStop.load(std::memory_order_relaxed)) {
      if constexpr (kKernelStamps) {
        for (unsigned i = 0; i < kBatch; ++i) {
          m_msgs[i].msg_hdr.msg_control = m_control[i].data();
          m_msgs[i].msg_hdr.msg_controllen = m_control[i].size();
        }
      }
      const int n = recvmmsg(m_fd, m_msgs.data(), kBatch, MSG_WAITFORONE, nullptr);
      if (n <= 0) continue;
      const int64_t llReadNs = kKernelStamps ? 0 : RealtimeNs();
      const bool bTiming = m_bTiming.load(std::memory_order_relaxed);
      for (int i = 0; i < n; ++i, ++qwDatagrams) {
        const auto *pbyFrame =
            static_cast<const unsigned char *>(m_iov[static_cast<size_t>(i)].iov_base);
        if (!bTiming || m_msgs[static_cast<size_t>(i)].msg_len < bench::kHeaderLength ||
            bench::GetLe32(pbyFrame + 8) != 2 || qwTimed++ % kFramesPerRecord != 0) {
          continue;
        }
        const int64_t llAt =
            kKernelStamps ? KernelStamp(m_msgs[static_cast<size_t>(i)].msg_hdr) : llReadNs;
        if (llAt != 0) m_pDelays->Add(llAt - static_cast<int64_t>(bench::GetLe64(pbyFrame)));
      }
      m_qwFrames.store(qwDatagrams, std::memory_order_relaxed);
    }
  }

  // The SCM_TIMESTAMPNS of the datagram, in ns; 0 without one.
  static int64_t KernelStamp(msghdr &hdr) {
    for (cmsghdr *c = CMSG_FIRSTHDR(&hdr); c != nullptr; c = CMSG_NXTHDR(&hdr, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
      }
    }
    return 0;
  }

  std::vector<unsigned char> m_buffers;
  std::array<iovec, kBatch> m_iov{};
  std::array<mmsghdr, kBatch> m_msgs{};
  std::array<std::array<unsigned char, CMSG_SPACE(sizeof(timespec))>, kBatch> m_control{};
};

class RecvfromReceiver final : public BareReceiver {
 public:
  explicit RecvfromReceiver(unsigned short wPort) : BareReceiver(OpenSocket(wPort, false)) {
    Start();
  }
  ~RecvfromReceiver() override { Stop(); }

 private:
  void Run() override { loopback::CountByRecvfrom(m_fd, m_bStop, m_qwFrames); }
};

}  // namespace

const char *KindName(Kind kind) {
  switch (kind) {
    case Kind::kModule:
      return "module";
    case Kind::kBaselineModule:
      return "baseline module";
    case Kind::kKernelStamp:
      return "bare, kernel timestamp";
    case Kind::kClockAfterRead:
      return "bare, clock after read";
    case Kind::kRecvfrom:
      return "bare, blocking recvfrom";
    case Kind::kRecvfromHost:
      return "bare, recvfrom in a host";
  }
  return "?";
}

std::unique_ptr<Receiver> MakeReceiver(Kind kind, const std::string &strModule,
                                       unsigned short wPort) {
  switch (kind) {
    case Kind::kModule:
    case Kind::kBaselineModule:
      return std::make_unique<ModuleHost>(strModule, wPort);
    case Kind::kRecvfromHost:
      return std::make_unique<ModuleHost>(loopback::kBareRecvfromHost, wPort);
    case Kind::kKernelStamp:
      return std::make_unique<RecvmmsgReceiver<true>>(wPort);
    case Kind::kClockAfterRead:
      return std::make_unique<RecvmmsgReceiver<false>>(wPort);
    case Kind::kRecvfrom:
      return std::make_unique<RecvfromReceiver>(wPort);
  }
  return nullptr;
}

BusyLoad::BusyLoad(int iPerCpu) {
  const int iCpus = loopback::g_iReceiverCpu >= 0 ? 1 : loopback::UsableCpus();
  for (int i = 0; i < iPerCpu * iCpus; ++i) {
    m_threads.emplace_back([this] {
      loopback::PinTo(loopback::g_iReceiverCpu);
      volatile uint64_t qwSpin = 0;
      while (!m_bStop.load(std::memory_order_relaxed)) qwSpin = qwSpin + 1;
    });
  }
}

BusyLoad::~BusyLoad() {
  m_bStop.store(true);
  for (std::thread &t : m_threads) t.join();
}

}  // namespace timestamp
