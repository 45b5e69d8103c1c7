// Following a capture that its host still writes: a file that does not exist yet
// is waited for, as `tail -F` does; at the end of what the file holds, or inside
// an entry not yet whole, the reader waits a poll (50 ms) and reads on, and the
// timeline's rows close by the clock meanwhile. Ctrl-C (SIGINT) or SIGTERM ends
// the wait; so does the host's end entry. A row goes out once no record still to
// come can fall into it (PendingRecords), so that no row is printed twice.
//
// Thread rules: the main thread; the stop flag is set by the signal handler and
// only read elsewhere.
#ifndef ORVANE_TOOLS_RECORDS_FOLLOW_H
#define ORVANE_TOOLS_RECORDS_FOLLOW_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tools/common/CaptureEntry.h"
#include "tools/common/CaptureReader.h"
#include "tools/common/UtcNanos.h"
#include "tools/records/Timeline.h"

namespace orvrecords {

// Puts the reader into follow mode and catches the stop signals from now on.
// *ppTimeline: the timeline to tick between reads, NULL while there is none; the
// pointer it points at must outlive the reader's reads. REQUIRES: before Open.
void FollowCapture(orvtools::CaptureReader *pReader, orvtools::Timeline *const *ppTimeline);

// Waits while strPath does not exist, saying so once on standard error; true once
// it does (or for "-"), false when a stop signal came first.
bool WaitForFile(const std::string &strPath);

// A stop signal came while following.
bool StopRequested();

// What a follower knows of the records not yet written, from the entries read so
// far. Records of one sensor and queue are written in the order of their times,
// each after the last frame of the one before; a record still open when the
// vehicle falls silent is written only when its next frame comes, however long
// after. The link's statistics tell how many frames each queue took by their
// time: when a sensor's records read hold as many, none of those frames waits in
// a record still to come. They also tell when the latest datagram came, and when
// the latest frame of each queue at the most: no record still to come has its
// first frame between those and the statistics' own time. Without statistics only
// the records read tell, and a sensor or queue none of whose records came yet
// holds nothing back.
class PendingRecords {
 public:
  // The filters' sensor and queue: the records of others never reach a row.
  PendingRecords(std::optional<int32_t> sensor, std::optional<int32_t> queue)
      : m_sensor(sensor), m_queue(queue) {}

  // Every entry read, whatever the time filters make of it.
  void Add(const orvtools::CaptureEntry &entry);

  // Whether a record not yet read may have its first frame in [llFrom, llTo).
  bool MayFallIn(orvtools::UtcNanos llFrom, orvtools::UtcNanos llTo) const;

 private:
  // The records read of one sensor and queue.
  struct Read {
    std::optional<orvtools::UtcNanos> llLatest;  // the latest one's time
    uint64_t qwFrames = 0;                       // their frames
  };
  using Latest = std::array<Read, 2>;  // by queue

  // The link's figures of one moment, as far as they bound what is still to come.
  struct Figures {
    orvtools::UtcNanos llTime = 0;  // of the statistics, UTC
    // The latest a frame of each queue can have come by then: kNone when none
    // came, kUnbounded when the figures do not tell.
    orvtools::UtcNanos llLatestFrame[2] = {kUnbounded, kUnbounded};
    std::optional<uint64_t> frames[2];  // taken into each queue by then
    orvtools::UtcNanos llFramesSince[2] = {kUnbounded, kUnbounded};  // that count's first figures
  };
  static constexpr orvtools::UtcNanos kNone = INT64_MIN;
  static constexpr orvtools::UtcNanos kUnbounded = INT64_MAX;

  void AddStatistics(const orvtools::CaptureStatistics &statistics);
  bool QueueMayFallIn(const Latest &latest, int iQueue, orvtools::UtcNanos llFrom,
                      orvtools::UtcNanos llTo) const;

  std::optional<int32_t> m_sensor;     // the sensor filter
  std::optional<int32_t> m_queue;      // the queue filter
  std::map<int32_t, Latest> m_latest;  // the records read, by sensor and queue
  std::optional<Figures> m_figures;    // of the latest statistics
};

}  // namespace orvrecords

#endif  // ORVANE_TOOLS_RECORDS_FOLLOW_H
