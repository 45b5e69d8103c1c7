#include "tools/vehicle/CaptureReplay.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/CaptureFormat.h"
#include "tools/common/CaptureReader.h"
#include "tools/common/FrameSchedule.h"
#include "tools/common/RecordLayout.h"
#include "tools/common/ToolSupport.h"
#include "tools/vehicle/Pacing.h"

namespace orvvehicle {

namespace {

using orvtools::Failure;
using orvtools::Printable;
using orvtools::Printf;

// What the capture held and what of it went out, for the report.
struct Replayed {
  uint64_t qwRecords = 0;    // records read from the file
  uint64_t qwMalformed = 0;  // of them left out for a structural fault
  uint64_t qwOthers = 0;     // of them left out as another sensor's
  uint64_t qwSent = 0;       // datagrams sent
};

// Sends the frames at their times, from the first one's; false when a send
// fails, *pstrError saying why.
bool SendFrames(const Options &options, const std::vector<orvtools::FrameSchedule::Timed> &frames,
                const RunLimit &limit, Sender &sender, Replayed *pReplayed,
                std::string *pstrError) {
  for (const orvtools::FrameSchedule::Timed &frame : frames) {
    if (StopRequested() || (options.qwCount != 0 && pReplayed->qwSent >= options.qwCount)) break;
    const double dAt =
        options.bFast ? 0
                      : std::max(0.0, static_cast<double>(frame.llTime - frames.front().llTime) /
                                          1e9 / options.dSpeed);
    if (!limit.WaitFor(dAt)) break;
    *pstrError = sender.Send(frame.pFrame->data(), frame.pFrame->size());
    if (!pstrError->empty()) return false;
    ++pReplayed->qwSent;
  }
  return true;
}

void ReportReplay(const Options &options, const Replayed &replayed,
                  const orvtools::FrameSchedule &schedule, const RunLimit &limit) {
  const std::string strSensor =
      schedule.Sensor() ? Printf(" of sensor %" PRId32, *schedule.Sensor()) : std::string();
  std::printf("%s: replayed %" PRIu64
              " datagrams from %s to %s in %.2f s: the frames of %zu "
              "record%s%s (left out: %" PRIu64 " malformed, %" PRIu64 " of other sensors)\n",
              kTool, replayed.qwSent, Printable(options.strReplay).c_str(),
              Printable(options.strTo).c_str(), Now() - limit.Start(), schedule.Records(),
              schedule.Records() == 1 ? "" : "s", strSensor.c_str(), replayed.qwMalformed,
              replayed.qwOthers);
}

}  // namespace

bool IsCaptureFile(const std::string &strPath) {
  FILE *pFile = std::fopen(strPath.c_str(), "rb");
  if (pFile == nullptr) return false;
  char magic[sizeof orvtools::kCaptureMagic] = {};
  const bool bCapture = std::fread(magic, 1, sizeof magic, pFile) == sizeof magic &&
                        std::memcmp(magic, orvtools::kCaptureMagic, sizeof magic) == 0;
  std::fclose(pFile);
  return bCapture;
}

int ReplayCapture(const Options &options, Sender &sender) {
  orvtools::CaptureReader reader;
  orvtools::Fault fault;
  if (!reader.Open(options.strReplay, &fault))
    return Failure(kTool, options.strReplay + ": " + orvtools::Describe(fault));
  Replayed replayed;
  orvtools::FrameSchedule schedule;
  orvtools::CaptureRecord record;
  orvtools::CaptureReader::Result result;
  while ((result = reader.Next(&record, &fault)) == orvtools::CaptureReader::Result::kRecord) {
    ++replayed.qwRecords;
    if (orvtools::CheckRecord(record)) {
      ++replayed.qwMalformed;
    } else if (!schedule.Add(record)) {
      ++replayed.qwOthers;
    }
  }
  std::vector<orvtools::FrameSchedule::Timed> frames = schedule.Frames();
  // The capture's datagrams all went to its own port.
  if (options.iFilterPort >= 0 && options.iFilterPort != reader.Port()) {
    std::fprintf(stderr,
                 "%s: warning: --filter-port %d matched none of the %zu datagrams (the capture's "
                 "port is %u): 0 sent\n",
                 kTool, options.iFilterPort, frames.size(), reader.Port());
    frames.clear();
  }
  const RunLimit limit(options);
  std::string strError;
  if (!SendFrames(options, frames, limit, sender, &replayed, &strError))
    return Failure(kTool, strError);
  ReportReplay(options, replayed, schedule, limit);
  if (result == orvtools::CaptureReader::Result::kFault) {
    return Failure(kTool, options.strReplay + ": " + orvtools::Describe(fault) +
                              "; the records before it were replayed");
  }
  return orvtools::kExitOk;
}

}  // namespace orvvehicle
