/*
 * Gathers the figures of a whole capture through the Add overloads, one each for records, log
 * lines and link statistics, and writes them in one go in Print, which changes nothing. Malformed
 * records enter only the totals and the malformed count, while times, tallies and sequences come
 * from well-formed ones. The link's counters are running totals, so they are summed as differences
 * between successive entries, which must be added in capture order.
 */
#include "tools/records/Summary.h"

#include <cinttypes>
#include <cstdio>

#include "tools/common/CaptureFormat.h"
#include "tools/common/ToolSupport.h"
#include "tools/records/Filter.h"
#include "tools/records/UtcTime.h"

namespace orvrecords {

using orvtools::CaptureRecord;
using orvtools::Fault;
using orvtools::Printf;
using orvtools::RecordView;
using orvtools::Segment;
using orvtools::Sequence;

// The fault must be the verdict on this very record, because without one its blocks and frames are
// read with no further check.
void Summary::Add(const CaptureRecord &record, const std::optional<Fault> &fault) {
  ++m_qwRecords;
  m_qwBytes += record.dwLength;
  if (fault) {
    // Only the first fault is described; later ones just raise the count.
    if (m_qwMalformed++ == 0) m_strFirstFault = orvtools::Describe(*fault);
    return;
  }
  RecordView view{};
  orvtools::ViewRecord(record, &view);
  AddTime(view);
  // One record counts in two tallies, its sensor's queue and the sensor as a whole, so the queue
  // lines and the sensor lines of the output each add up to the same frames.
  for (Tally *pTally :
       {&m_queues[{record.iSensorIndex, view.iQueue}], &m_sensors[record.iSensorIndex]}) {
    ++pTally->qwRecords;
    pTally->qwFrames += view.dwFrames;
  }
  // Keyed by the frame type, which is the queue plus one: queue 0 holds type 1. Each sensor has
  // its own sequence per type, so one sensor's losses do not show up as another's.
  Sequence &seq = m_sequences[{record.iSensorIndex, view.iQueue + 1}];
  for (uint32_t i = 0; i < view.dwFrames; ++i) {
    seq.Add(orvtools::GetLe32(orvtools::FrameAt(record, i, view.dwFrameLength) +
                              orvtools::kFrameSeqAt));
  }
}

void Summary::Print(const std::string &strPath, uint32_t dwVersion, bool bUnclosed) const {
  const std::string strSensors =
      m_sensors.size() > 1 ? Printf(" of %zu sensors", m_sensors.size()) : std::string();
  std::printf(
      "%s: capture format %" PRIu32 ", %" PRIu64 " records%s, %" PRIu64 " bytes of records\n",
      orvtools::Printable(strPath).c_str(), dwVersion, m_qwRecords, strSensors.c_str(), m_qwBytes);
  if (m_bTimed) {
    // In unsigned arithmetic: the difference of any two times fits, their
    // signed difference need not.
    const uint64_t qwSeconds =
        static_cast<uint64_t>(m_last.first) - static_cast<uint64_t>(m_first.first);
    // The nanosecond part may be negative and then borrows from the seconds: from 10.9 s to 12.1 s
    // it is 2 + (0.1 - 0.9) = 1.2 s.
    const double dSpan =
        static_cast<double>(qwSeconds) +
        (static_cast<double>(m_last.second) - static_cast<double>(m_first.second)) / 1e9;
    std::printf("time: %s to %s (%.3f s)\n",
                orvtools::UtcTime(m_first.first, m_first.second, 3).c_str(),
                orvtools::UtcTime(m_last.first, m_last.second, 3).c_str(), dSpan);
  }
  for (const auto &[key, tally] : m_queues) {
    const std::string strSensor =
        m_sensors.size() > 1 ? Printf(", sensor %" PRId32, key.first) : std::string();
    std::printf("queue %" PRId32 " (type %" PRId32 ")%s: %" PRIu64 " records, %" PRIu64 " frames\n",
                key.second, key.second + 1, strSensor.c_str(), tally.qwRecords, tally.qwFrames);
  }
  for (const auto &[iSensor, tally] : m_sensors) {
    std::printf("sensor %" PRId32 ": %" PRIu64 " records, %" PRIu64 " frames\n", iSensor,
                tally.qwRecords, tally.qwFrames);
  }
  for (const auto &[key, seq] : m_sequences) PrintSequence(key.first, key.second, seq);
  // Says that format 1 cannot hold these entries, since "none" would read as if nothing had
  // happened.
  if (dwVersion == orvtools::kCaptureVersion1) {
    std::printf(
        "health changes: not recorded (format 1 holds no log lines)\n"
        "link statistics: not recorded (format 1 holds none)\n");
  } else {
    PrintHealth();
    PrintLink();
  }
  std::printf("malformed records: %" PRIu64 "%s%s\n", m_qwMalformed,
              m_qwMalformed ? ", the first at " : "", m_strFirstFault.c_str());
  if (bUnclosed) std::printf("%s\n", kUnclosed);
}

// Log lines other than health reports are dropped without a trace in the summary.
void Summary::Add(const orvtools::CaptureLogLine &log) {
  // The module's health reports: level 2, code 2, status 1 responding, 0 not.
  if (log.iLevel != 2 || log.iCode != 2 || (log.iStatus != 0 && log.iStatus != 1)) return;
  m_health.push_back(
      {{log.llSeconds, log.dwNanoseconds}, orvtools::LogLineSensor(log.strText), log.iStatus == 1});
}

// Takes entries the filters refuse as well, since the last one before the first kept entry is the
// baseline to count from. With a refused entry at 100 and kept ones at 150 and 20, a counter gives
// 50 + 20 = 70, the fall to 20 being a new start. Refused entries after the first kept one are
// ignored.
void Summary::Add(const orvtools::CaptureStatistics &statistics, bool bKept) {
  if (!bKept) {
    if (m_link.qwEntries == 0) m_before = statistics;
    return;
  }
  ++m_link.qwEntries;
  m_link.last = {statistics.llSeconds, statistics.dwNanoseconds};
  for (int i = 0; i < orvtools::kLinkFields; ++i) {
    const auto field = static_cast<orvtools::LinkField>(i);
    if (orvtools::kLinkFieldLayout[i].cbSize != 8) continue;  // not a counter
    const std::optional<uint64_t> now = orvtools::LinkFieldValue(statistics, field);
    if (!now) continue;
    // Without an earlier entry the baseline is 0, and the first one counts in full.
    const uint64_t qwBefore = m_before ? orvtools::LinkFieldValue(*m_before, field).value_or(0) : 0;
    // The marker for an unknown count is no number to subtract, on either side. One such entry
    // makes the whole figure print as "unknown", even if others had a count.
    if (field == orvtools::kLinkKernelDrops &&
        (*now == orvtools::kLinkDropsUnknown || qwBefore == orvtools::kLinkDropsUnknown)) {
      m_link.bDropsUnknown = true;
      continue;
    }
    // A counter that fell belongs to a link created anew, which counts from 0.
    m_link.values[i] = m_link.values[i].value_or(0) + (*now >= qwBefore ? *now - qwBefore : *now);
  }
  // A state, not a count: the latest entry replaces it, even with nothing.
  m_link.qwLastForeignSender =
      orvtools::LinkFieldValue(statistics, orvtools::kLinkLastForeignSender);
  // Only after the loop, which still needs the previous entry for every field.
  m_before = statistics;
}

void Summary::PrintHealth() const {
  if (m_health.empty()) {
    std::printf("health changes: none\n");
    return;
  }
  std::printf("health changes: %zu\n", m_health.size());
  for (const HealthChange &change : m_health) {
    const std::string strSensor =
        change.sensor ? Printf("sensor %" PRId32, *change.sensor) : std::string("a sensor");
    std::printf("  %s %s %s\n", orvtools::UtcTime(change.time.first, change.time.second, 3).c_str(),
                strSensor.c_str(), change.bResponding ? "responding" : "not responding");
  }
}

void Summary::PrintLink() const {
  if (m_link.qwEntries == 0) {
    std::printf("link statistics: none in the capture\n");
    return;
  }
  // A dash marks a counter that no kept entry held, as distinct from a counted 0.
  auto value = [this](orvtools::LinkField field) {
    const std::optional<uint64_t> &v = m_link.values[field];
    return v ? std::to_string(*v) : std::string("-");
  };
  std::printf("link statistics: %" PRIu64 " entries, the latest at %s\n", m_link.qwEntries,
              orvtools::UtcTime(m_link.last.first, m_link.last.second, 3).c_str());
  std::printf("link datagrams: %s; frames %s / %s (queue 0 / 1)\n",
              value(orvtools::kLinkDatagrams).c_str(), value(orvtools::kLinkFramesQ0).c_str(),
              value(orvtools::kLinkFramesQ1).c_str());
  std::printf(
      "link refused: %s empty, %s shorter than the header, %s bad checksum, %s unknown "
      "type, %s wrong length\n",
      value(orvtools::kLinkEmpty).c_str(), value(orvtools::kLinkShort).c_str(),
      value(orvtools::kLinkBadChecksum).c_str(), value(orvtools::kLinkUnknownType).c_str(),
      value(orvtools::kLinkWrongLength).c_str());
  const std::optional<uint64_t> &foreign = m_link.values[orvtools::kLinkForeign];
  std::string strLatest;
  // The sender is named only if foreign datagrams were counted among the kept entries; otherwise
  // the address could stem from before the range.
  if (foreign && *foreign > 0 && m_link.qwLastForeignSender && *m_link.qwLastForeignSender != 0) {
    strLatest = ", the latest " + orvtools::DottedAddress(*m_link.qwLastForeignSender);
  }
  std::printf("link foreign: %s from other senders than the Address%s\n",
              value(orvtools::kLinkForeign).c_str(), strLatest.c_str());
  std::printf("link system: %s dropped; %s record writes refused\n",
              m_link.bDropsUnknown ? "unknown" : value(orvtools::kLinkKernelDrops).c_str(),
              value(orvtools::kLinkRecordsRefused).c_str());
}

// Keeps the earliest and the latest time rather than those of the first and last record, so
// records out of order do not shrink the span. The pairs compare by seconds, then nanoseconds.
void Summary::AddTime(const RecordView &view) {
  const Time t{view.llSeconds, view.dwNanoseconds};
  if (!m_bTimed || t < m_first) m_first = t;
  if (!m_bTimed || t > m_last) m_last = t;
  m_bTimed = true;
}

// The missing frames need no test of their own, as Sequence::Add raises them only together with a
// gap.
std::string Summary::Losses(const Segment &seg) {
  if (seg.qwGaps == 0 && seg.qwBackwards == 0) return "no gaps";
  return Printf("%" PRIu64 " gaps, %" PRIu64 " frames missing, %" PRIu64 " out of order",
                seg.qwGaps, seg.qwMissing, seg.qwBackwards);
}

// A single segment fits on one line; several get a line of totals and then one each. The numbers
// 5, 6, 9, 0, 1 give the segments 5 to 9, with one gap and 2 frames missing, and 0 to 1 without
// gaps; the step down to 0 is not counted as a loss.
void Summary::PrintSequence(int32_t iSensor, int32_t iType, const Sequence &seq) {
  std::printf("sequence of sensor %" PRId32 ", type %" PRId32 ": ", iSensor, iType);
  if (seq.segments.size() == 1) {
    const Segment &seg = seq.segments.front();
    std::printf("%" PRIu32 " to %" PRIu32 ", %s\n", seg.dwFirst, seg.dwLast, Losses(seg).c_str());
    return;
  }
  // Only the three loss counters are summed, which is all that Losses reads; its first and last
  // numbers stay 0 and are not printed.
  Segment total;
  for (const Segment &seg : seq.segments) {
    total.qwGaps += seg.qwGaps;
    total.qwMissing += seg.qwMissing;
    total.qwBackwards += seg.qwBackwards;
  }
  std::printf("%zu segments (the vehicle restarted), %s\n", seq.segments.size(),
              Losses(total).c_str());
  for (size_t i = 0; i < seq.segments.size(); ++i) {
    const Segment &seg = seq.segments[i];
    std::printf("  segment %zu: %" PRIu32 " to %" PRIu32 ", %s\n", i + 1, seg.dwFirst, seg.dwLast,
                Losses(seg).c_str());
  }
}

}  // namespace orvrecords
