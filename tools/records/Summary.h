// The summary of a capture, orvane-records' default mode: records and frames per
// queue (per sensor and queue when there are several sensors: the module hands
// each the same records, so a sum over them would count every frame as often)
// and per sensor, the time span, the gaps in the vehicle's sequence numbers per
// sensor and frame type, the health changes the host logged, the link's
// datagrams and refusals from its statistics, the malformed records.
//
// Thread rules: one thread per summary; Print writes to standard output.
#ifndef ORVANE_TOOLS_RECORDS_SUMMARY_H
#define ORVANE_TOOLS_RECORDS_SUMMARY_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/CaptureEntry.h"
#include "tools/common/LinkFields.h"
#include "tools/common/RecordLayout.h"
#include "tools/records/Sequence.h"

namespace orvrecords {

// The line for a version-2 capture without its end entry: its host did not
// finish (killed, a write error, still writing), and records it still held never
// reached the file. The summary prints it, --check fails with it.
constexpr char kUnclosed[] =
    "not closed by its host (no end entry): records may be missing at its end";

class Summary {
 public:
  // A record the filters keep; fault: its first structural fault, if any.
  void Add(const orvtools::CaptureRecord &record, const std::optional<orvtools::Fault> &fault);
  // A log line the filters keep; the health reports count.
  void Add(const orvtools::CaptureLogLine &log);
  // The link's figures of a moment; bKept: the filters keep them. The figures
  // count from the link's start: those before the first kept give the baseline.
  void Add(const orvtools::CaptureStatistics &statistics, bool bKept);

  // bUnclosed: the file ended without the end entry of its version.
  void Print(const std::string &strPath, uint32_t dwVersion, bool bUnclosed) const;

 private:
  using Time = std::pair<int64_t, uint32_t>;  // seconds and nanoseconds, UTC

  // Records and their frames of one queue or one sensor.
  struct Tally {
    uint64_t qwRecords = 0;  // well-formed records
    uint64_t qwFrames = 0;   // their frames
  };

  // A health report: a sensor's verdict turned.
  struct HealthChange {
    Time time;                      // when the host received it
    std::optional<int32_t> sensor;  // as the line names it
    bool bResponding;               // the new verdict
  };
  // What the link's counters added while the kept figures cover, by field.
  struct LinkTotals {
    uint64_t qwEntries = 0;                                 // kept statistics entries
    Time last{};                                            // the latest one's time
    std::optional<uint64_t> values[orvtools::kLinkFields];  // added, where present
    std::optional<uint64_t> qwLastForeignSender;            // as the latest gives it
    bool bDropsUnknown = false;                             // the system could not tell
  };

  void AddTime(const orvtools::RecordView &view);
  static std::string Losses(const orvtools::Segment &seg);
  static void PrintSequence(int32_t iSensor, int32_t iType, const orvtools::Sequence &seq);
  void PrintHealth() const;
  void PrintLink() const;

  uint64_t m_qwRecords = 0;     // every record added
  uint64_t m_qwBytes = 0;       // their lengths
  uint64_t m_qwMalformed = 0;   // of them with a fault
  std::string m_strFirstFault;  // the first such fault, described
  bool m_bTimed = false;        // a well-formed record gave m_first and m_last
  Time m_first{};               // the earliest record time
  Time m_last{};                // the latest
  std::map<std::pair<int32_t, int32_t>, Tally> m_queues;                  // by sensor index, queue
  std::map<int32_t, Tally> m_sensors;                                     // by sensor index
  std::map<std::pair<int32_t, int32_t>, orvtools::Sequence> m_sequences;  // by sensor, frame type
  std::vector<HealthChange> m_health;                                     // in the capture's order
  LinkTotals m_link;                                    // from the kept statistics
  std::optional<orvtools::CaptureStatistics> m_before;  // the figures before the next kept
};

}  // namespace orvrecords

#endif  // ORVANE_TOOLS_RECORDS_SUMMARY_H
