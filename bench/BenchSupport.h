// Helpers shared by the benchmarks: frames, the plain checksum, clocks, medians,
// and a cycle counter where the machine reports one.
#ifndef ORVANE_BENCH_BENCHSUPPORT_H
#define ORVANE_BENCH_BENCHSUPPORT_H

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/Frames.h"

namespace bench {

constexpr uint32_t kFrameLength = 128;
constexpr uint32_t kHeaderLength = 32;
constexpr uint32_t kPayloadLength = kFrameLength - kHeaderLength;
constexpr uint32_t kFramesPerRecord = 25;  // type-1 frames
constexpr uint32_t kRecordOverhead = 100;  // record frame, frame-set header, trailer

// The checksum written plainly, byte by byte, as the definition reads (the tests'
// reference): the baseline that the module's check must not be slower than.
inline uint32_t PlainChecksum(const unsigned char *p, size_t n) {
  return testframes::ReferenceChecksum(p, n);
}

// The checksums of N frames side by side: N independent chains interleaved, as
// the datagrams of one receive batch would allow. sums[k] is the checksum of
// the n bytes at payloads[k].
template <size_t N>
inline void ChecksumSideBySide(const unsigned char *const *payloads, size_t n, uint32_t *sums) {
  uint32_t r[N];
  uint32_t s[N];
  for (size_t k = 0; k < N; ++k) {
    r[k] = 55665;
    s[k] = 0;
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < N; ++k) {
      const uint32_t c = payloads[k][i] ^ ((r[k] >> 8) & 0xFFu);
      s[k] += c;
      r[k] = (c + r[k]) * 52845u + 22719u;
    }
  }
  for (size_t k = 0; k < N; ++k) sums[k] = s[k];
}

inline void PutLe32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint32_t GetLe32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void PutLe64(unsigned char *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint64_t GetLe64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Offsets inside a bench frame's payload: a sequence number, then the sender's
// send time (CLOCK_MONOTONIC ns) for the latency runs, then a pattern.
constexpr size_t kSeqOffset = kHeaderLength;
constexpr size_t kStampOffset = kHeaderLength + 4;

inline void FixChecksum(unsigned char *frame, size_t cb) {
  PutLe32(frame + 26, PlainChecksum(frame + kHeaderLength, cb - kHeaderLength));
}

// A valid 128-byte frame of the type, numbered seq.
inline std::vector<unsigned char> MakeFrame(uint32_t dwType, uint32_t dwSeq) {
  std::vector<unsigned char> f(kFrameLength, 0);
  for (size_t i = 0; i < kFrameLength; ++i) f[i] = static_cast<unsigned char>(dwSeq * 13 + i * 7);
  PutLe32(&f[8], dwType);
  PutLe32(&f[kSeqOffset], dwSeq);
  FixChecksum(f.data(), f.size());
  return f;
}

// n valid type-1 frames back to back, 128 bytes each.
inline std::vector<unsigned char> MakeFrames(size_t n, uint32_t dwType = 1) {
  std::vector<unsigned char> all;
  all.reserve(n * kFrameLength);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<unsigned char> f = MakeFrame(dwType, static_cast<uint32_t>(i));
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

inline int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

template <typename T>
double Median(std::vector<T> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? static_cast<double>(v[n / 2])
               : (static_cast<double>(v[n / 2 - 1]) + static_cast<double>(v[n / 2])) / 2;
}

// The value below which the fraction q of the samples lie (nearest rank).
template <typename T>
double Quantile(std::vector<T> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = static_cast<size_t>(q * static_cast<double>(v.size()));
  if (k >= v.size()) k = v.size() - 1;
  return static_cast<double>(v[k]);
}

// Core cycles of the calling thread, from the kernel's perf interface. Valid()
// is false where the machine does not report cycles (many virtual machines).
class CycleCounter {
 public:
  CycleCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_CPU_CYCLES;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    m_fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (m_fd >= 0) {
      ioctl(m_fd, PERF_EVENT_IOC_RESET, 0);
      ioctl(m_fd, PERF_EVENT_IOC_ENABLE, 0);
    }
  }
  ~CycleCounter() {
    if (m_fd >= 0) close(m_fd);
  }
  CycleCounter(const CycleCounter &) = delete;
  CycleCounter &operator=(const CycleCounter &) = delete;
  bool Valid() const { return m_fd >= 0; }
  uint64_t Read() const {
    uint64_t v = 0;
    if (m_fd >= 0 && read(m_fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) v = 0;
    return v;
  }

 private:
  int m_fd = -1;
};

}  // namespace bench

#endif  // ORVANE_BENCH_BENCHSUPPORT_H
