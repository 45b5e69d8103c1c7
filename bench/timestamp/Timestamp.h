// The record-time benchmark's pieces: its receivers (the module in a host child,
// and the bare receivers beside it) and the load it puts on the receivers' CPU.
// TimestampBench.cpp runs the measurements.
#ifndef ORVANE_BENCH_TIMESTAMP_TIMESTAMP_H
#define ORVANE_BENCH_TIMESTAMP_TIMESTAMP_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback/Loopback.h"

namespace timestamp {

using loopback::DelayHistogram;

enum class Kind {
  kModule,          // liborvanevc.so (--module), loaded by a host child
  kBaselineModule,  // another build of it (--baseline-module), the same way
  kKernelStamp,     // recvmmsg, each datagram dated by its kernel receive timestamp
  kClockAfterRead,  // recvmmsg, its datagrams dated by CLOCK_REALTIME read once it returned
  kRecvfrom,        // recvfrom, blocking, one datagram per call, no dating (CPU only)
  kRecvfromHost,    // the same in a host child, placed as the module is (CPU only)
};

const char *KindName(Kind kind);

// One receiver on a port of its own, receiving from construction on. Its
// receiving thread runs on the receivers' CPU when the benchmark pins.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // Datagrams received (the bare receivers), or frames of the complete records of
  // sensor 1 (the module).
  virtual uint64_t Frames() = 0;
  // While on, the time that dates each record of type-2 frames (each 5th type-2
  // datagram, for the bare receivers) less the send time in its first frame is
  // counted.
  virtual void SetTiming(bool bOn) = 0;
  // CPU time so far of the threads that receive, in ns; -1 when unknown.
  virtual int64_t CpuNs() = 0;
  // Allocations so far in the receiving process (the module's host); -1: not counted.
  virtual int64_t Allocations() { return -1; }
  // The link's time source (ORVANE_TIME_*, or loopback::kTimeSourceUnknown); the
  // module's, once stopped.
  virtual uint32_t TimeSource() { return loopback::kTimeSourceUnknown; }
  // Ends the receiver; what it counted stays readable.
  virtual void Stop() = 0;
  // Readable once stopped.
  virtual const DelayHistogram &Delays() = 0;
};

std::unique_ptr<Receiver> MakeReceiver(Kind kind, const std::string &strModule,
                                       unsigned short wPort);

// Busy threads, iPerCpu on the receivers' CPU (on every CPU when not pinned), for
// as long as it lives; none for 0.
class BusyLoad {
 public:
  explicit BusyLoad(int iPerCpu);
  ~BusyLoad();
  BusyLoad(const BusyLoad &) = delete;
  BusyLoad &operator=(const BusyLoad &) = delete;

 private:
  std::atomic<bool> m_bStop{false};
  std::vector<std::thread> m_threads;
};

}  // namespace timestamp

#endif  // ORVANE_BENCH_TIMESTAMP_TIMESTAMP_H
