// The vehicle's sequence numbers of one frame type as one sensor received them,
// in stretches between the vehicle's restarts.
//
// Thread rules: a plain value; one thread per sequence.
#ifndef ORVANE_TOOLS_RECORDS_SEQUENCE_H
#define ORVANE_TOOLS_RECORDS_SEQUENCE_H

#include <cstdint>
#include <vector>

namespace orvtools {

// A stretch of the vehicle's sequence numbers without a restart.
struct Segment {
  uint32_t dwFirst = 0;      // the stretch's first number
  uint32_t dwLast = 0;       // its highest so far
  uint64_t qwGaps = 0;       // jumps forward past numbers not seen
  uint64_t qwMissing = 0;    // the numbers jumped over
  uint64_t qwBackwards = 0;  // repeated or earlier than the one before
};

// A number that falls back to 0, or further back than reordering on the way can
// explain, is a vehicle that restarted: it opens a new segment, so that the
// losses of each run are counted against that run.
struct Sequence {
  static constexpr uint32_t kReorderWindow = 1024;  // further back than this is a restart

  std::vector<Segment> segments;  // in the order the restarts came

  // The frames found missing before dwSeq.
  uint64_t Add(uint32_t dwSeq) {
    if (segments.empty() || StartsOver(segments.back(), dwSeq)) {
      segments.push_back(Segment{dwSeq, dwSeq, 0, 0, 0});
      return 0;
    }
    Segment &seg = segments.back();
    if (dwSeq == seg.dwLast + 1) {
      seg.dwLast = dwSeq;
    } else if (dwSeq > seg.dwLast) {
      const uint64_t qwMissing = dwSeq - seg.dwLast - 1;
      ++seg.qwGaps;
      seg.qwMissing += qwMissing;
      seg.dwLast = dwSeq;
      return qwMissing;
    } else {
      ++seg.qwBackwards;
    }
    return 0;
  }

 private:
  static bool StartsOver(const Segment &seg, uint32_t dwSeq) {
    if (dwSeq >= seg.dwLast) return false;
    return dwSeq == 0 || seg.dwLast - dwSeq > kReorderWindow;
  }
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_SEQUENCE_H
