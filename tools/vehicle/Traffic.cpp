#include "tools/vehicle/Traffic.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/Frame.h"
#include "tools/common/ToolSupport.h"
#include "tools/vehicle/FaultSchedule.h"
#include "tools/vehicle/Pacing.h"
#include "tools/vehicle/RateWatch.h"

namespace orvvehicle {

namespace {

using orvtools::Printable;

constexpr uint32_t kUnknownType = 3;  // the type of a frame damaged by --unknown-type

// What went out, for the report.
struct Sent {
  uint64_t qwFrames = 0;                       // every frame sent
  uint64_t qwByType[2] = {0, 0};               // of type 1 and 2
  uint64_t qwFaults[kFaultKinds] = {0, 0, 0};  // damaged, by kind
  double dSilent = 0;                          // seconds of silence so far
};

// Frame k of the mix A:B is of type 2 when it raises the count of type-2 frames
// due among the first k + 1, so that the types interleave evenly.
uint32_t TypeOf(uint64_t qwFrame, const uint32_t *pdwMix) {
  const uint64_t qwCycle = pdwMix[0] + pdwMix[1];
  const uint64_t k = qwFrame % qwCycle;
  return (k + 1) * pdwMix[1] / qwCycle > k * pdwMix[1] / qwCycle ? 2 : 1;
}

orvtools::Bytes BuildFrame(uint32_t dwType, uint32_t dwSeq, int iFault) {
  if (iFault == kBadLength) return orvtools::MakeFrame(dwType, dwSeq, orvtools::kFrameLength + 1);
  if (iFault == kUnknownTypeFault) return orvtools::MakeFrame(kUnknownType, dwSeq);
  orvtools::Bytes frame = orvtools::MakeFrame(dwType, dwSeq);
  if (iFault == kBadChecksum) frame[orvtools::kFrameChecksumAt] ^= 0x01;
  return frame;
}

// The time offset dAt, moved past any silence it falls into; the time skipped
// adds to pSent->dSilent and so delays every later frame too.
double AfterSilences(double dAt, const std::vector<Silence> &silences, Sent *pSent) {
  for (const Silence &silence : silences) {
    if (dAt >= silence.dStart && dAt < silence.dStart + silence.dLength) {
      pSent->dSilent += silence.dStart + silence.dLength - dAt;
      dAt = silence.dStart + silence.dLength;
    }
  }
  return dAt;
}
}  // namespace

int Generate(const Options &options, Sender &sender) {
  Sent sent;
  FaultSchedule faults(options.dwShares);
  uint32_t dwSeq[2] = {0, 0};
  const RunLimit limit(options);
  RateWatch rate(options.dRate, limit.Start());
  for (uint64_t k = 0; options.qwCount == 0 || k < options.qwCount; ++k) {
    // From k rather than summed periods, so that no rounding error piles up.
    const double dAt = AfterSilences(static_cast<double>(k) / options.dRate + sent.dSilent,
                                     options.silences, &sent);
    if (!limit.WaitFor(dAt)) break;
    const uint32_t dwType = TypeOf(k, options.dwMix);
    const int iFault = faults.Next();
    const orvtools::Bytes frame = BuildFrame(dwType, dwSeq[dwType - 1]++, iFault);
    const std::string strError = sender.Send(frame.data(), frame.size());
    if (!strError.empty()) return orvtools::Failure(kTool, strError);
    ++sent.qwFrames;
    ++sent.qwByType[dwType - 1];
    if (iFault >= 0) ++sent.qwFaults[iFault];
    rate.Sent(Now(), sent.dSilent);
  }
  std::printf("%s: sent %" PRIu64 " frames (%" PRIu64 " type 1, %" PRIu64
              " type 2) to %s in %.2f s",
              kTool, sent.qwFrames, sent.qwByType[0], sent.qwByType[1],
              Printable(options.strTo).c_str(), Now() - limit.Start());
  for (int i = 0; i < kFaultKinds; ++i)
    std::printf(", %" PRIu64 " %s", sent.qwFaults[i], kFaultNames[i]);
  std::printf(", %.1f s silent\n", sent.dSilent);
  return orvtools::kExitOk;
}

}  // namespace orvvehicle
