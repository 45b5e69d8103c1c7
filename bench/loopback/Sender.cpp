// The senders of the loopback benchmark: threads with sockets of their own sending
// valid 128-byte type-1 frames with sendmmsg, as fast as they can or paced in
// batches against the monotonic clock.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "BenchSupport.h"
#include "loopback/Loopback.h"

namespace loopback {
namespace {

using bench::NowNs;

constexpr size_t kPoolFrames = 250;  // frames each sender cycles through
constexpr int64_t kSpinNs = 3000;    // a paced sender spins this long before a batch is due

// Sleeps to just before llDue, then spins the last microseconds. False when
// stopped on the way.
bool WaitUntil(int64_t llDue, const std::atomic<bool> &bStop) {
  for (;;) {
    const int64_t llLeft = llDue - NowNs();
    if (llLeft <= 0) return true;
    if (llLeft > kSpinNs) {
      const int64_t llWake = llDue - kSpinNs;
      timespec ts{static_cast<time_t>(llWake / 1000000000), static_cast<long>(llWake % 1000000000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    if (bStop.load(std::memory_order_relaxed)) return false;
  }
}

}  // namespace

Sender::Sender(const SendPlan &plan, uint32_t dwSeed) : m_plan(plan) {
  m_pool = bench::MakeFrames(kPoolFrames, plan.dwType);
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

Sender::~Sender() {
  Stop();
  close(m_fd);
}

void Sender::Stop() {
  m_bStop.store(true);
  if (m_thread.joinable()) m_thread.join();
}

void Sender::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void Sender::Run() {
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
      const int64_t llDue =
          m_plan.llStart + static_cast<int64_t>(dInterval * static_cast<double>(k));
      if (!WaitUntil(llDue, m_bStop)) return;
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
      timespec ts{};
      clock_gettime(m_plan.stampClock, &ts);
      const uint64_t qwNow =
          static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
      for (unsigned i = 0; i < n; ++i)
        bench::PutLe64(static_cast<unsigned char *>(iov[i].iov_base), qwNow);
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

}  // namespace loopback
