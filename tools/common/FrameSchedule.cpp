#include "tools/common/FrameSchedule.h"

#include <algorithm>

#include "tools/common/RecordLayout.h"

namespace orvtools {

namespace {

constexpr UtcNanos kLongestRecord = 1000000000;  // a record's span closes it after a second

}  // namespace

bool FrameSchedule::Add(const CaptureRecord &record) {
  if (!m_sensor) m_sensor = record.iSensorIndex;
  if (record.iSensorIndex != *m_sensor) return false;
  RecordView view{};
  if (!ViewRecord(record, &view)) return true;
  Held held{ToNanos(view.llSeconds, view.dwNanoseconds), view.iQueue, {}};
  for (uint32_t i = 0; i < view.dwFrames; ++i) {
    const unsigned char *pFrame = FrameAt(record, i, view.dwFrameLength);
    held.frames.emplace_back(pFrame, pFrame + view.dwFrameLength);
  }
  m_records.push_back(std::move(held));
  return true;
}

std::vector<FrameSchedule::Timed> FrameSchedule::Frames() const {
  std::vector<Timed> frames;
  // The spacing of each queue's frames, carried to a record with no successor.
  UtcNanos llSpacing[2] = {0, 0};
  for (size_t i = 0; i < m_records.size(); ++i) {
    const Held &held = m_records[i];
    const size_t cFrames = held.frames.size();
    if (cFrames == 0) continue;
    const auto itNext = std::find_if(m_records.begin() + static_cast<long>(i) + 1, m_records.end(),
                                     [&](const Held &h) { return h.iQueue == held.iQueue; });
    UtcNanos &llStep = llSpacing[held.iQueue == 1 ? 1 : 0];
    if (itNext != m_records.end() && itNext->llTime >= held.llTime &&
        itNext->llTime - held.llTime <= kLongestRecord) {
      llStep = (itNext->llTime - held.llTime) / static_cast<UtcNanos>(cFrames);
    }
    for (size_t f = 0; f < cFrames; ++f)
      frames.push_back({held.llTime + static_cast<UtcNanos>(f) * llStep, &held.frames[f]});
    // Fewer frames than its count: the span closed the record, with a frame that came
    // more than a second after its first and is its last. That frame goes after the
    // span and before the next record of the queue, one spacing before it when there
    // is room, so that a module closes the record there too.
    if (cFrames > 1 && cFrames < kQueueFrames[held.iQueue == 1 ? 1 : 0]) {
      const UtcNanos llSpanEnd = held.llTime + kLongestRecord;
      UtcNanos &llLast = frames.back().llTime;
      if (itNext == m_records.end()) {
        llLast = llSpanEnd + kLongestRecord / 2;
      } else if (itNext->llTime - llSpanEnd > 1) {
        const UtcNanos llRoom = itNext->llTime - llSpanEnd;
        llLast = itNext->llTime - (llStep > 0 && llStep < llRoom / 2 ? llStep : llRoom / 2);
      }
    }
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const Timed &a, const Timed &b) { return a.llTime < b.llTime; });
  return frames;
}

}  // namespace orvtools
