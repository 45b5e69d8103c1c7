#include "tools/vehicle/Traffic.h"

#include <cinttypes>
#include <cmath>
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
constexpr size_t kShortLength = 16;   // a short datagram: shorter than the 32-byte header

// What went out, for the report.
struct Sent {
  uint64_t qwFrames = 0;                // every frame sent
  uint64_t qwByType[2] = {0, 0};        // of type 1 and 2
  uint64_t qwFaults[kFaultKinds] = {};  // damaged or sent in their place, by kind
  double dSilent = 0;                   // seconds of silence so far
  uint64_t qwRestarts = 0;              // times the sequence numbers started again
  uint64_t qwForeign = 0;               // frames of the other sender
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
  if (iFault == kEmptyFault) return orvtools::Bytes();
  orvtools::Bytes frame = orvtools::MakeFrame(dwType, dwSeq);
  if (iFault == kBadChecksum) frame[orvtools::kFrameChecksumAt] ^= 0x01;
  if (iFault == kShortFault) frame.resize(kShortLength);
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

// The other sender of --foreign-burst: its socket, opened only when a burst is
// asked for, and the sequence number of its frames.
class Foreign {
 public:
  // An error text, empty when ready.
  std::string Open(const Options &options) {
    if (options.bursts.empty()) return std::string();
    return m_sender.Open(options.strTo, options.strForeignFrom);
  }

  // Sends the bursts due by dAt seconds into the run, each at its time; false
  // when the run ends first or a send fails (*pstrError says why).
  bool SendDue(const Options &options, double dAt, const RunLimit &limit, Sent *pSent,
               std::string *pstrError) {
    for (; m_iNext < options.bursts.size() && options.bursts[m_iNext].dAt <= dAt; ++m_iNext) {
      const Burst &burst = options.bursts[m_iNext];
      if (!limit.WaitFor(burst.dAt)) return false;
      for (uint64_t i = 0; i < burst.qwCount; ++i) {
        const orvtools::Bytes frame = orvtools::MakeFrame(1, m_dwSeq++);
        *pstrError = m_sender.Send(frame.data(), frame.size());
        if (!pstrError->empty()) return false;
        ++pSent->qwForeign;
      }
    }
    return true;
  }

 private:
  Sender m_sender;       // bound to --foreign-from
  size_t m_iNext = 0;    // the next burst of options.bursts
  uint32_t m_dwSeq = 0;  // of its next frame, type 1
};

// Whether frame k, at dAt seconds into the run, is the first after a restart
// of --restart-every; *pdNext: the time of the next restart.
bool RestartsAt(const Options &options, double dAt, double *pdNext) {
  if (options.dRestartEvery <= 0 || dAt < *pdNext) return false;
  // Several restarts due at once (a silence longer than the period) are one.
  *pdNext = (std::floor(dAt / options.dRestartEvery) + 1) * options.dRestartEvery;
  return true;
}

}  // namespace

int Generate(const Options &options, Sender &sender) {
  Sent sent;
  FaultSchedule faults(options.dwShares);
  Foreign foreign;
  std::string strError = foreign.Open(options);
  if (!strError.empty()) return orvtools::Failure(kTool, "--foreign-from: " + strError);
  uint32_t dwSeq[2] = {0, 0};
  double dNextRestart = options.dRestartEvery;
  const RunLimit limit(options);
  RateWatch rate(options.dRate, limit.Start());
  for (uint64_t k = 0; options.qwCount == 0 || k < options.qwCount; ++k) {
    // From k rather than summed periods, so that no rounding error piles up.
    const double dAt = AfterSilences(static_cast<double>(k) / options.dRate + sent.dSilent,
                                     options.silences, &sent);
    if (!foreign.SendDue(options, dAt, limit, &sent, &strError)) {
      if (!strError.empty()) return orvtools::Failure(kTool, strError);
      break;
    }
    if (!limit.WaitFor(dAt)) break;
    if (RestartsAt(options, dAt, &dNextRestart)) {
      dwSeq[0] = dwSeq[1] = 0;
      ++sent.qwRestarts;
    }
    const uint32_t dwType = TypeOf(k, options.dwMix);
    const int iFault = faults.Next();
    const orvtools::Bytes frame = BuildFrame(dwType, dwSeq[dwType - 1]++, iFault);
    strError = sender.Send(frame.data(), frame.size());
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
  std::printf(", %.1f s silent, %" PRIu64 " restarts, %" PRIu64 " foreign", sent.dSilent,
              sent.qwRestarts, sent.qwForeign);
  if (!options.bursts.empty()) std::printf(" from %s", Printable(options.strForeignFrom).c_str());
  std::printf("\n");
  return orvtools::kExitOk;
}

}  // namespace orvvehicle
