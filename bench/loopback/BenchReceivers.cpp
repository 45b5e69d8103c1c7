// The receivers written here, beside which the module is measured:
//   bare    recvmmsg batches of 32 (blocking, MSG_WAITFORONE), counting datagrams;
//   check   the same, plus what the design needs per frame: the checksum, the copy
//           into a queue buffer and, every 25 frames, the copy into a record
//           buffer with its headers;
//   check4  the check receiver with each batch's checksums worked out four at a
//           time before the datagrams are handled in order.
// Each runs on a thread of its own, pinned to the receivers' CPU.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"
#include "frames/Checksum.h"
#include "loopback/Loopback.h"

namespace loopback {
namespace {

using bench::NowNs;

constexpr unsigned kRecvBatch = 32;
constexpr size_t kRecvBuffer = 2048;

// One batch that recvmmsg returned.
struct Batch {
  const std::array<mmsghdr, kRecvBatch> &msgs;
  const std::array<iovec, kRecvBatch> &iov;
  int n;
  const unsigned char *Data(int i) const {
    return static_cast<const unsigned char *>(iov[static_cast<size_t>(i)].iov_base);
  }
  unsigned Length(int i) const { return msgs[static_cast<size_t>(i)].msg_len; }
};

// Send-to-receive times of sampled frames, whose send time is in bytes 0-7.
class LatencySamples {
 public:
  LatencySamples() : m_latency(kMaxLatencySamples) {}
  void Sample(const unsigned char *frame) {
    const uint64_t k = m_qwCount.fetch_add(1, std::memory_order_relaxed);
    if (k < kMaxLatencySamples) {
      m_latency[k] = static_cast<uint32_t>(NowNs() - static_cast<int64_t>(bench::GetLe64(frame)));
    }
  }
  std::vector<uint32_t> Samples() const {
    const size_t n = std::min<size_t>(m_qwCount.load(), kMaxLatencySamples);
    return std::vector<uint32_t>(m_latency.begin(), m_latency.begin() + static_cast<long>(n));
  }

 private:
  std::vector<uint32_t> m_latency;
  std::atomic<uint64_t> m_qwCount{0};
};

// bare: counts datagrams; samples every 25th.
class BareHandler {
 public:
  void Handle(const Batch &batch, LatencySamples *pLatency) {
    for (int i = 0; i < batch.n; ++i) {
      ++m_qwDatagrams;
      if (pLatency != nullptr && m_qwDatagrams % bench::kFramesPerRecord == 0) {
        pLatency->Sample(batch.Data(i));
      }
    }
  }
  uint64_t Frames() const { return m_qwDatagrams; }

 private:
  uint64_t m_qwDatagrams = 0;
};

// check: the checksum of each 128-byte datagram, the copy of a valid one into the
// queue and, every 25 frames, the queue's copy into a record with its headers;
// samples the last frame of each record. With kBatchSums (check4) the checksums
// of the batch are worked out four at a time first: what a module handed whole
// batches could do.
template <bool kBatchSums>
class CheckHandler {
 public:
  CheckHandler()
      : m_queue(bench::kFramesPerRecord * bench::kFrameLength),
        m_record(m_queue.size() + bench::kRecordOverhead) {}

  void Handle(const Batch &batch, LatencySamples *pLatency) {
    if constexpr (kBatchSums) SumBatch(batch);
    for (int i = 0; i < batch.n; ++i) {
      const unsigned char *p = batch.Data(i);
      const unsigned len = batch.Length(i);
      if (len != bench::kFrameLength || Checksum(i, p, len) != bench::GetLe32(p + 26)) continue;
      std::memcpy(m_queue.data() + m_nQueued * bench::kFrameLength, p, bench::kFrameLength);
      if (++m_nQueued == bench::kFramesPerRecord) {
        std::memset(m_record.data(), 0, 96);
        bench::PutLe32(m_record.data() + 68, bench::kFramesPerRecord);
        std::memcpy(m_record.data() + 96, m_queue.data(), m_queue.size());
        std::memset(m_record.data() + 96 + m_queue.size(), 0, 4);
        if (pLatency != nullptr) {
          pLatency->Sample(m_record.data() + 96 + (bench::kFramesPerRecord - 1) * bench::kFrameLength);
        }
        m_nQueued = 0;
        m_qwFrames += bench::kFramesPerRecord;
      }
    }
  }
  uint64_t Frames() const { return m_qwFrames; }

 private:
  uint32_t Checksum(int i, const unsigned char *p, unsigned len) const {
    if constexpr (kBatchSums) {
      return m_sums[static_cast<size_t>(i)];
    } else {
      return orvane::PayloadChecksum(p + bench::kHeaderLength, len - bench::kHeaderLength);
    }
  }
  // The payload checksums of the batch's 128-byte datagrams, four at a time.
  void SumBatch(const Batch &batch) {
    const unsigned char *payloads[4];
    size_t index[4];
    size_t k = 0;
    for (int i = 0; i < batch.n; ++i) {
      if (batch.Length(i) != bench::kFrameLength) continue;
      payloads[k] = batch.Data(i) + bench::kHeaderLength;
      index[k] = static_cast<size_t>(i);
      if (++k == 4) {
        uint32_t sums[4];
        bench::ChecksumSideBySide<4>(payloads, bench::kPayloadLength, sums);
        for (size_t j = 0; j < 4; ++j) m_sums[index[j]] = sums[j];
        k = 0;
      }
    }
    for (size_t j = 0; j < k; ++j) {
      m_sums[index[j]] = orvane::PayloadChecksum(payloads[j], bench::kPayloadLength);
    }
  }

  std::vector<unsigned char> m_queue;
  std::vector<unsigned char> m_record;
  size_t m_nQueued = 0;
  uint64_t m_qwFrames = 0;
  std::array<uint32_t, kRecvBatch> m_sums{};
};

// The socket, its receive loop on a thread of its own, and the handler that does
// the receiver's work with every batch.
template <typename Handler>
class RecvmmsgReceiver final : public Receiver {
 public:
  RecvmmsgReceiver(unsigned short wPort, int iRcvBuf) : m_buffers(kRecvBatch * kRecvBuffer) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without a size of its own it asks for what the module asks for.
    m_iRcvBuf = SetReceiveBuffer(m_fd, iRcvBuf > 0 ? iRcvBuf : 16 * 1024 * 1024);
    timeval tv{0, 50000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!BindToPort(m_fd, wPort)) {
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
  ~RecvmmsgReceiver() override {
    m_bStop.store(true);
    m_thread.join();
    close(m_fd);
  }
  uint64_t Frames() override { return m_qwFrames.load(std::memory_order_relaxed); }
  void SetLatency(bool bOn) override { m_bLatency.store(bOn); }
  std::vector<uint32_t> Latencies() override { return m_latency.Samples(); }
  int RcvBuf() override { return m_iRcvBuf; }

 private:
  void Run() {
    PinTo(g_iReceiverCpu);
    while (!m_bStop.load(std::memory_order_relaxed)) {
      const int n = recvmmsg(m_fd, m_msgs.data(), kRecvBatch, MSG_WAITFORONE, nullptr);
      if (n <= 0) continue;
      const bool bLatency = m_bLatency.load(std::memory_order_relaxed);
      m_handler.Handle(Batch{m_msgs, m_iov, n}, bLatency ? &m_latency : nullptr);
      m_qwFrames.store(m_handler.Frames(), std::memory_order_relaxed);
    }
  }

  Handler m_handler;
  int m_fd = -1;
  int m_iRcvBuf = 0;
  std::vector<unsigned char> m_buffers;
  std::array<iovec, kRecvBatch> m_iov{};
  std::array<mmsghdr, kRecvBatch> m_msgs{};
  LatencySamples m_latency;
  std::atomic<bool> m_bLatency{false};
  std::atomic<uint64_t> m_qwFrames{0};
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<Receiver> MakeBenchReceiver(Kind kind, unsigned short wPort, int iRcvBuf) {
  switch (kind) {
    case Kind::kBare: return std::make_unique<RecvmmsgReceiver<BareHandler>>(wPort, iRcvBuf);
    case Kind::kCheck: return std::make_unique<RecvmmsgReceiver<CheckHandler<false>>>(wPort, iRcvBuf);
    case Kind::kCheckBatch: return std::make_unique<RecvmmsgReceiver<CheckHandler<true>>>(wPort, iRcvBuf);
    default: return nullptr;
  }
}

}  // namespace loopback
