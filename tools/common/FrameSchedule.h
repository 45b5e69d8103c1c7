// When each frame of a capture's records came, as near as the capture tells: it
// keeps only each record's first arrival, so the frames between are placed by
// the records around them. What --pcap writes and what a replay of a capture
// sends, so that a module given the frames at these times makes the same records.
//
// Thread rules: one thread per schedule.
#ifndef ORVANE_TOOLS_COMMON_FRAMESCHEDULE_H
#define ORVANE_TOOLS_COMMON_FRAMESCHEDULE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/common/CaptureEntry.h"
#include "tools/common/LittleEndian.h"
#include "tools/common/UtcNanos.h"

namespace orvtools {

// Collects the records, then gives their frames in the order of their estimated
// arrival. The frames of a record are spread evenly until the next record of its
// queue starts (at most a second, the longest a record stays open); the last
// record of a queue keeps the spacing of the one before. A record of fewer frames
// than its count was closed by its span: its last frame goes more than a second
// after its first and before the next record of its queue, so that a module
// closes it with the same frame.
class FrameSchedule {
 public:
  // Takes the record when it is of the first sensor seen: the module hands every
  // sensor the same frames, so a second sensor's records would repeat them. False
  // for a record left out so. REQUIRES: CheckRecord accepted the record.
  bool Add(const CaptureRecord &record);
  // The sensor whose records are taken; unset before the first.
  std::optional<int32_t> Sensor() const { return m_sensor; }
  size_t Records() const { return m_records.size(); }

  // A frame at its estimated arrival.
  struct Timed {
    UtcNanos llTime;      // UTC
    const Bytes *pFrame;  // held by the schedule, valid while it lives unchanged
  };
  // Every frame taken, in time order; frames of equal times in the capture's order.
  std::vector<Timed> Frames() const;

 private:
  // A record's frames, held until Frames.
  struct Held {
    UtcNanos llTime;            // the record's time, its first frame's arrival
    int32_t iQueue;             // 0 or 1
    std::vector<Bytes> frames;  // in the record's order
  };

  std::optional<int32_t> m_sensor;  // the sensor whose records are taken
  std::vector<Held> m_records;      // in the capture's order
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_FRAMESCHEDULE_H
