// Benchmark 1: the payload checksum of a 128-byte frame (96-byte payload).
//
// The module's check (orvane::PayloadChecksum, and CNetworkFrame over a whole
// frame) beside the byte-by-byte chain written plainly here. Every iteration checks
// one frame of a set of 64 distinct frames (8 KiB, cache-resident), so the result
// cannot be hoisted out of the loop. Where the machine reports core cycles, each
// benchmark also gives cycles per payload byte.
//
// Further: the checksums of several frames side by side, as a receive batch would
// allow (independent chains interleaved), per frame.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "RatioMain.h"
#include "frames/Checksum.h"
#include "frames/NetworkFrame.h"

namespace {

constexpr size_t kFrames = 64;

const std::vector<unsigned char> &Frames() {
  static const std::vector<unsigned char> frames = bench::MakeFrames(kFrames);
  return frames;
}

void Report(benchmark::State &state, const bench::CycleCounter &cycles, uint64_t c0,
            size_t framesPerIteration) {
  const double bytes =
      static_cast<double>(state.iterations()) * bench::kPayloadLength *
                       static_cast<double>(framesPerIteration);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (cycles.Valid()) state.counters["cycles/byte"] = static_cast<double>(cycles.Read() - c0) / bytes;
}

template <uint32_t (*Fn)(const unsigned char *, size_t)>
void ChecksumOne(benchmark::State &state) {
  const unsigned char *base = Frames().data();
  bench::CycleCounter cycles;
  const uint64_t c0 = cycles.Read();
  size_t i = 0;
  for (auto _ : state) {
    const unsigned char *frame = base + i * bench::kFrameLength;
    benchmark::DoNotOptimize(frame);
    uint32_t sum = Fn(frame + bench::kHeaderLength, bench::kPayloadLength);
    benchmark::DoNotOptimize(sum);
    i = (i + 1) % kFrames;
  }
  Report(state, cycles, c0, 1);
}

uint32_t ModuleChecksum(const unsigned char *p, size_t n) { return orvane::PayloadChecksum(p, n); }

// The whole check as the receive path makes it: length, checksum, comparison.
void NetworkFrameCheck(benchmark::State &state) {
  const unsigned char *base = Frames().data();
  bench::CycleCounter cycles;
  const uint64_t c0 = cycles.Read();
  size_t i = 0;
  const DWORD dwLength = bench::kFrameLength;
  size_t valid = 0;
  for (auto _ : state) {
    const unsigned char *frame = base + i * bench::kFrameLength;
    benchmark::DoNotOptimize(frame);
    const CNetworkFrame check(frame, dwLength);
    valid += check.IsValid();
    i = (i + 1) % kFrames;
  }
  benchmark::DoNotOptimize(valid);
  if (valid != static_cast<size_t>(state.iterations())) state.SkipWithError("a valid frame failed its check");
  Report(state, cycles, c0, 1);
}

template <size_t N>
void ChecksumBatch(benchmark::State &state) {
  const unsigned char *base = Frames().data();
  bench::CycleCounter cycles;
  const uint64_t c0 = cycles.Read();
  size_t i = 0;
  const unsigned char *payloads[N];
  uint32_t sums[N];
  for (auto _ : state) {
    for (size_t k = 0; k < N; ++k) {
      payloads[k] = base + ((i + k) % kFrames) * bench::kFrameLength + bench::kHeaderLength;
    }
    benchmark::DoNotOptimize(payloads);
    bench::ChecksumSideBySide<N>(payloads, bench::kPayloadLength, sums);
    benchmark::DoNotOptimize(sums);
    benchmark::ClobberMemory();
    i = (i + N) % kFrames;
  }
  Report(state, cycles, c0, N);
}

// The module's check of one socket read of 32 frames (CheckFrames: all 32 side by
// side, then the comparison with each header's field).
void CheckFramesRead(benchmark::State &state) {
  constexpr size_t kRead = 32;
  const unsigned char *base = Frames().data();
  bench::CycleCounter cycles;
  const uint64_t c0 = cycles.Read();
  const unsigned char *apbyRead[kRead];
  DWORD adwLength[kRead];
  bool abValid[kRead];
  for (DWORD &dw : adwLength) dw = bench::kFrameLength;
  size_t i = 0;
  size_t cValid = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < kRead; ++k) {
      apbyRead[k] = base + ((i + k) % kFrames) * bench::kFrameLength;
    }
    benchmark::DoNotOptimize(apbyRead);
    CheckFrames(apbyRead, adwLength, kRead, abValid);
    for (bool b : abValid) cValid += b;
    i = (i + kRead) % kFrames;
  }
  benchmark::DoNotOptimize(cValid);
  if (cValid != kRead * static_cast<size_t>(state.iterations())) {
    state.SkipWithError("a valid frame failed its check");
  }
  Report(state, cycles, c0, kRead);
}

// The batch sums must be the plain chain's, or the figure means nothing.
bool BatchAgrees() {
  const unsigned char *base = Frames().data();
  const unsigned char *payloads[8];
  uint32_t sums[8];
  for (size_t k = 0; k < 8; ++k) payloads[k] = base + k * bench::kFrameLength + bench::kHeaderLength;
  bench::ChecksumSideBySide<8>(payloads, bench::kPayloadLength, sums);
  for (size_t k = 0; k < 8; ++k) {
    if (sums[k] != bench::PlainChecksum(payloads[k], bench::kPayloadLength) ||
        sums[k] != orvane::PayloadChecksum(payloads[k], bench::kPayloadLength)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (!BatchAgrees()) {
    std::fprintf(stderr, "checksums disagree\n");
    return 1;
  }
  {
    bench::CycleCounter cycles;
    std::printf("cycles per byte: %s\n",
                cycles.Valid() ? "reported (perf cycles counter)"
                               : "not reported: this machine gives no cycles counter");
  }
  benchmark::RegisterBenchmark("checksum/plain_chain", ChecksumOne<bench::PlainChecksum>);
  benchmark::RegisterBenchmark("checksum/PayloadChecksum", ChecksumOne<ModuleChecksum>);
  benchmark::RegisterBenchmark("checksum/CNetworkFrame", NetworkFrameCheck);
  benchmark::RegisterBenchmark("checksum/side_by_side_4", ChecksumBatch<4>);
  benchmark::RegisterBenchmark("checksum/side_by_side_8", ChecksumBatch<8>);
  benchmark::RegisterBenchmark("checksum/CheckFrames_read_of_32", CheckFramesRead);
  return bench::RunWithRatios(
      argc, argv,
      {
          {"PayloadChecksum / plain chain", "checksum/PayloadChecksum", "checksum/plain_chain", 1.0},
          {"CNetworkFrame check / plain chain", "checksum/CNetworkFrame", "checksum/plain_chain", 1.0},
          {"4 side by side, per frame / plain chain", "checksum/side_by_side_4",
           "checksum/plain_chain", 0, 4, 1},
          {"8 side by side, per frame / plain chain", "checksum/side_by_side_8",
           "checksum/plain_chain", 0, 8, 1},
          {"module's check of a read of 32, per frame / plain chain",
           "checksum/CheckFrames_read_of_32", "checksum/plain_chain", 0, 32, 1},
      });
}
