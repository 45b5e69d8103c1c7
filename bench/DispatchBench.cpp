// Benchmark 2: the receive path in process, per 128-byte frame.
//
// CVehicleIF::ProcessFrame on valid type-1 frames (a record every 25 frames,
// formatted and handed to 1 or 4 subscribed sensors, whose record sink does
// nothing), over the fake utility library, beside a baseline that does only what
// the design needs per frame: the checksum (the module's own PayloadChecksum, so
// the ratio shows the cost of the path around it) and the two copies, into a
// queue buffer and, per record, into a record buffer.
//
// Also the batch path the socket takes: CVehicleIF::ProcessBatch on reads of 32
// frames, timed per frame.
//
// Memory (benchmark 5, in process): allocations per frame in steady state,
// counted by the operator new hook.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "AllocCount.h"
#include "BenchSupport.h"
#include "FakeHostUtil.h"
#include "RatioMain.h"
#include "frames/Checksum.h"
#include "hostutil/SensorData.h"
#include "link/VehicleIF.h"
#include "sensors/VehicleSensor.h"

namespace {

constexpr size_t kFrames = 4 * bench::kFramesPerRecord;  // 4 records' worth, 12.8 KiB
constexpr unsigned short kPort = 3100;

const std::vector<unsigned char> &Frames() {
  static const std::vector<unsigned char> frames = bench::MakeFrames(kFrames);
  return frames;
}

struct SinkCount {
  uint64_t qwRecords = 0;
};

int NullSink(void *pContext, const tagRECORDHEADER *, const unsigned char *, uint32_t) {
  ++static_cast<SinkCount *>(pContext)->qwRecords;
  return 1;
}

// The checksum and the two copies, with a record's headers written as the module
// writes them (96 bytes before the frames, 4 after).
void Baseline(benchmark::State &state) {
  const unsigned char *frames = Frames().data();
  std::vector<unsigned char> queue(bench::kFramesPerRecord * bench::kFrameLength);
  std::vector<unsigned char> record(bench::kFramesPerRecord * bench::kFrameLength +
                                    bench::kRecordOverhead);
  size_t i = 0;
  size_t n = 0;
  uint64_t qwRecords = 0;
  uint64_t qwInvalid = 0;
  for (auto _ : state) {
    const unsigned char *frame = frames + i * bench::kFrameLength;
    benchmark::DoNotOptimize(frame);
    const uint32_t sum =
        orvane::PayloadChecksum(frame + bench::kHeaderLength, bench::kPayloadLength);
    if (sum != bench::GetLe32(frame + 26)) {
      ++qwInvalid;
    } else {
      std::memcpy(queue.data() + n * bench::kFrameLength, frame, bench::kFrameLength);
      if (++n == bench::kFramesPerRecord) {
        std::memset(record.data(), 0, 96);
        std::memcpy(record.data() + 96, queue.data(), queue.size());
        std::memset(record.data() + 96 + queue.size(), 0, 4);
        benchmark::DoNotOptimize(record.data());
        benchmark::ClobberMemory();
        ++qwRecords;
        n = 0;
      }
    }
    i = (i + 1) % kFrames;
  }
  if (qwInvalid != 0) state.SkipWithError("a valid frame failed its check");
  state.counters["records"] = static_cast<double>(qwRecords);
}

constexpr size_t kBatch = 32;  // datagrams per socket read, at most

// Each iteration adds one frame to the read; every 32nd hands the read over.
void Module(benchmark::State &state, int iSensors, bool bBatch) {
  fakehost::ResetAll();
  fakehost::SetTick(5000);
  SinkCount sink;
  HostUtilSetRecordSink(&NullSink, &sink);
  {
    std::vector<std::unique_ptr<CVehicleSensor>> sensors;
    auto pLink = std::make_unique<CVehicleIF>(kPort);
    for (int s = 1; s <= iSensors; ++s) {
      sensors.push_back(std::make_unique<CVehicleSensor>(s));
      pLink->Subscribe(sensors.back().get());
    }
    const unsigned char *frames = Frames().data();
    const DWORD dwLength = bench::kFrameLength;
    const DWORD dwTick = 5000;
    // Warm up: the first record grows the record buffer, once.
    for (size_t i = 0; i < kFrames; ++i) {
      pLink->ProcessFrame(frames + i * bench::kFrameLength, dwLength, dwTick);
    }
    sink.qwRecords = 0;
    const uint64_t qwAllocs = bench::Allocations();
    size_t i = 0;
    uint64_t qwFailed = 0;
    const unsigned char *apbyRead[kBatch];
    DWORD adwLength[kBatch];
    for (DWORD &dw : adwLength) dw = dwLength;
    tagUDPARRIVAL aArrival[kBatch];
    for (tagUDPARRIVAL &arrival : aArrival) {
      CSystemTime::TimeStampToZqTime(dwTick, &arrival.time);
      arrival.dwTick = dwTick;
    }
    size_t cRead = 0;
    for (auto _ : state) {
      const unsigned char *frame = frames + i * bench::kFrameLength;
      benchmark::DoNotOptimize(frame);
      if (!bBatch) {
        qwFailed += !pLink->ProcessFrame(frame, dwLength, dwTick);
      } else {
        apbyRead[cRead] = frame;
        if (++cRead == kBatch) {
          pLink->ProcessBatch(apbyRead, adwLength, aArrival, kBatch);
          cRead = 0;
        }
      }
      i = (i + 1) % kFrames;
    }
    if (cRead != 0) pLink->ProcessBatch(apbyRead, adwLength, aArrival, static_cast<DWORD>(cRead));
    const uint64_t qwAllocated = bench::Allocations() - qwAllocs;
    state.counters["allocs/frame"] =
        static_cast<double>(qwAllocated) / static_cast<double>(state.iterations());
    state.counters["records"] = static_cast<double>(sink.qwRecords) / iSensors;
    // Every 25th frame makes a record for each sensor; none is refused.
    const uint64_t qwExpected = static_cast<uint64_t>(state.iterations()) /
                                bench::kFramesPerRecord * static_cast<uint64_t>(iSensors);
    if (qwFailed != 0 || sink.qwRecords != qwExpected) {
      state.SkipWithError("records did not all reach every sensor");
    }
    pLink.reset();
  }
  HostUtilSetRecordSink(nullptr, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::RegisterBenchmark("dispatch/baseline", Baseline);
  benchmark::RegisterBenchmark("dispatch/ProcessFrame_1_sensor", Module, 1, false);
  benchmark::RegisterBenchmark("dispatch/ProcessFrame_4_sensors", Module, 4, false);
  benchmark::RegisterBenchmark("dispatch/ProcessBatch_1_sensor", Module, 1, true);
  return bench::RunWithRatios(argc, argv,
                              {
                                  {"ProcessFrame, 1 sensor / baseline",
                                   "dispatch/ProcessFrame_1_sensor", "dispatch/baseline", 1.25},
                                  {"ProcessFrame, 4 sensors / baseline",
                                   "dispatch/ProcessFrame_4_sensors", "dispatch/baseline", 1.25},
                                  {"ProcessBatch (reads of 32), 1 sensor / baseline",
                                   "dispatch/ProcessBatch_1_sensor", "dispatch/baseline", 1.25},
                              });
}
