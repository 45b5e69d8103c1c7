// DelayHistogram: signed delays in nanoseconds, counted in buckets, so that a run
// of any length keeps every sample at a fixed size: exact below 2 µs to 8 ns,
// above that to 1/128 of the value (under 0.8 %), up to ±68 s; the minimum and the
// maximum exactly. A plain structure (no constructor, no pointers), so that a host
// child can fill one in memory it shares with the benchmark; zero-filled it is
// empty. One thread adds at a time.
#ifndef ORVANE_BENCH_LOOPBACK_HISTOGRAM_H
#define ORVANE_BENCH_LOOPBACK_HISTOGRAM_H

#include <algorithm>
#include <cstdint>

namespace loopback {

struct DelayHistogram {
  static constexpr int kUnitShift = 3;           // the finest bucket: 8 ns
  static constexpr int kSubBits = 7;             // 128 buckets per power of two above that
  static constexpr int kLinear = 2 << kSubBits;  // units counted one by one (below 2048 ns)
  static constexpr int kMaxUnitBits = 33;        // |delay| < 2^33 units (68.7 s)
  static constexpr int kBuckets = kLinear + (kMaxUnitBits - kSubBits - 1) * (1 << kSubBits);

  uint64_t qwCount;  // samples
  int64_t llMinNs;   // the least and the greatest sample; valid once qwCount > 0
  int64_t llMaxNs;
  uint64_t aqwNonNegative[kBuckets];  // samples >= 0, by magnitude
  uint64_t aqwNegative[kBuckets];     // samples < 0, by magnitude

  void Add(int64_t llNs) {
    if (qwCount == 0 || llNs < llMinNs) llMinNs = llNs;
    if (qwCount == 0 || llNs > llMaxNs) llMaxNs = llNs;
    ++qwCount;
    if (llNs >= 0) {
      ++aqwNonNegative[Bucket(static_cast<uint64_t>(llNs))];
    } else {
      ++aqwNegative[Bucket(static_cast<uint64_t>(-(llNs + 1)) + 1)];
    }
  }

  void Merge(const DelayHistogram &other) {
    if (other.qwCount == 0) return;
    llMinNs = qwCount == 0 ? other.llMinNs : std::min(llMinNs, other.llMinNs);
    llMaxNs = qwCount == 0 ? other.llMaxNs : std::max(llMaxNs, other.llMaxNs);
    qwCount += other.qwCount;
    for (int i = 0; i < kBuckets; ++i) {
      aqwNonNegative[i] += other.aqwNonNegative[i];
      aqwNegative[i] += other.aqwNegative[i];
    }
  }

  // The sample of rank ceil(q * count) (nearest rank), as the middle of its bucket
  // held within the exact minimum and maximum; 0 when empty.
  double Quantile(double q) const {
    if (qwCount == 0) return 0;
    uint64_t qwRank = static_cast<uint64_t>(q * static_cast<double>(qwCount) + 0.999999);
    qwRank = std::clamp<uint64_t>(qwRank, 1, qwCount);
    uint64_t qwSeen = 0;
    double dValue = static_cast<double>(llMaxNs);
    for (int i = kBuckets - 1; i >= 0 && qwSeen < qwRank; --i) {
      qwSeen += aqwNegative[i];
      if (qwSeen >= qwRank) dValue = -Middle(i);
    }
    for (int i = 0; i < kBuckets && qwSeen < qwRank; ++i) {
      qwSeen += aqwNonNegative[i];
      if (qwSeen >= qwRank) dValue = Middle(i);
    }
    return std::clamp(dValue, static_cast<double>(llMinNs), static_cast<double>(llMaxNs));
  }

  static int Bucket(uint64_t qwMagnitudeNs) {
    const uint64_t u =
        std::min<uint64_t>(qwMagnitudeNs >> kUnitShift, (uint64_t{1} << kMaxUnitBits) - 1);
    if (u < static_cast<uint64_t>(kLinear)) return static_cast<int>(u);
    const int iTop = 63 - __builtin_clzll(u);  // kSubBits + 1 or more
    const int iSub = static_cast<int>((u >> (iTop - kSubBits)) & ((1u << kSubBits) - 1));
    return kLinear + (iTop - kSubBits - 1) * (1 << kSubBits) + iSub;
  }

  // The middle of bucket i, in ns of magnitude.
  static double Middle(int i) {
    if (i < kLinear) return (i + 0.5) * (1 << kUnitShift);
    const int iTop = (i - kLinear) / (1 << kSubBits) + kSubBits + 1;
    const int iSub = (i - kLinear) % (1 << kSubBits);
    const double dWidth = static_cast<double>(uint64_t{1} << (iTop - kSubBits));
    const double dLow = static_cast<double>(
        (uint64_t{1} << iTop) + static_cast<uint64_t>(iSub) * (uint64_t{1} << (iTop - kSubBits)));
    return (dLow + dWidth / 2) * (1 << kUnitShift);
  }
};

}  // namespace loopback

#endif  // ORVANE_BENCH_LOOPBACK_HISTOGRAM_H
