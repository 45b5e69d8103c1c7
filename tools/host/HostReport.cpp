/*
 * Turns snapshots of the recorder's and the link's counters into text for people. Nothing is kept
 * between calls, so the caller holds the older snapshot and passes it beside the newer one
 * wherever a rate is wanted. StatusLine and OpenRecordsLine return strings, while PrintSummary
 * writes to a stream and takes the finished text of OpenRecordsLine as an argument, because that
 * is worked out before the sensors shut down and the summary comes after. Link figures count only
 * where bKnown is set; without them the text falls back on the recorder's counts or leaves the
 * part out.
 */
#include "tools/host/HostReport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <utility>

#include "sensors/Ipv4Address.h"
#include "tools/common/ToolSupport.h"

namespace orvhost {

namespace {

using orvtools::Printable;
using orvtools::Printf;

// All bits set is the mark for a count that is not known; printed as a number it would read as an
// enormous loss.
std::string DropsText(uint64_t qwDrops) {
  return qwDrops == ~uint64_t{0} ? std::string("unknown") : std::to_string(qwDrops);
}

void PrintLinkSummary(FILE *pText, const LinkFigures &link) {
  if (!link.bKnown) return;
  const ORVANE_LINK_STATISTICS &s = link.stats;
  std::fprintf(pText,
               "  link: %" PRIu64 " datagrams; frames %" PRIu64 " / %" PRIu64 " (queue 0 / 1)\n",
               s.ullDatagrams, s.ullFrames[0], s.ullFrames[1]);
  std::fprintf(pText,
               "  link refused: %" PRIu64 " empty, %" PRIu64 " shorter than the header, %" PRIu64
               " bad checksum, %" PRIu64 " unknown type, %" PRIu64 " wrong length\n",
               s.ullEmpty, s.ullShort, s.ullBadChecksum, s.ullUnknownType, s.ullWrongLength);
  // The joined string is a temporary, but it lives until the whole fprintf call ends, so its
  // c_str() is still valid while it is printed. A last sender of 0 means there is none to name.
  std::fprintf(pText, "  link foreign: %" PRIu64 " from other senders than the Address%s\n",
               s.ullForeign,
               s.dwLastForeignSender == 0
                   ? ""
                   : (", the latest " + orvane::FormatDottedIpv4(s.dwLastForeignSender)).c_str());
  std::fprintf(pText,
               "  link records: %" PRIu64 " / %" PRIu64
               " (queue 0 / 1), of them closed by "
               "the span %" PRIu64 " / %" PRIu64 "; %" PRIu64 " frames discarded; %" PRIu64
               " writes refused\n",
               s.ullRecords[0], s.ullRecords[1], s.ullRecordsBySpan[0], s.ullRecordsBySpan[1],
               s.ullFramesDiscarded, s.ullRecordsRefused);
  std::fprintf(pText,
               "  link system: %s dropped; receive buffer %lu bytes; latest datagram at "
               "tick %lu\n",
               DropsText(s.ullKernelDrops).c_str(), static_cast<unsigned long>(s.dwReceiveBuffer),
               static_cast<unsigned long>(s.dwLastDatagramTick));
}

// The records of a queue that a map of counts holds, 0 where it has none.
template <typename Key>
uint64_t RecordsOf(const std::map<Key, Counts> &counts, const Key &key) {
  // Looks up with find because the map is const and a queue without records has no entry yet.
  const auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second.qwRecords;
}

// The link's refusals by cause, only the causes that came: "bad 0", "bad c12 t3".
std::string RefusalsText(const ORVANE_LINK_STATISTICS &s) {
  std::string strText;
  const std::pair<char, uint64_t> causes[] = {{'e', s.ullEmpty},
                                              {'s', s.ullShort},
                                              {'c', s.ullBadChecksum},
                                              {'t', s.ullUnknownType},
                                              {'l', s.ullWrongLength}};
  for (const auto &[cLetter, qwCount] : causes) {
    // Each cause brings its own leading blank, so the prefix "bad" is joined without one.
    if (qwCount != 0) strText += Printf(" %c%" PRIu64, cLetter, qwCount);
  }
  return "bad" + (strText.empty() ? std::string(" 0") : strText);
}

}  // namespace

// The rates come from one of three sources, chosen by the number of sensors and by whether the
// link's figures are known. dSeconds must be above zero, as it divides them; the host's loop calls
// this only after at least a second has passed.
std::string StatusLine(const Figures &now, const Figures &before, double dSeconds,
                       const std::map<int, bool> &health, const std::vector<int> &sensors,
                       const LinkFigures &link, const LinkFigures &linkBefore,
                       const std::string &strNotice) {
  std::string strLine = strNotice.empty() ? std::string() : strNotice + "  ";
  uint64_t records[2] = {0, 0};
  // Both samples must be known: against an unknown older one, the difference would not be the
  // records of this interval.
  if (sensors.size() > 1 && link.bKnown && linkBefore.bKnown) {
    // Every sensor gets every record: the link's, once.
    strLine += "link ";
    for (int iQueue = 0; iQueue < 2; ++iQueue) {
      const uint64_t qwNow = link.stats.ullRecords[iQueue];
      const uint64_t qwBefore = linkBefore.stats.ullRecords[iQueue];
      // The counts are unsigned, so a counter that went back, say from 9 to 5, would wrap to a
      // huge rate; it shows 0 instead.
      records[iQueue] = qwNow > qwBefore ? qwNow - qwBefore : 0;
    }
  } else if (sensors.size() > 1) {
    // The first sensor stands for all of them here, since adding the sensors up would count each
    // record several times. The label says whose rate it is.
    strLine += Printf("s%d ", sensors.front());
    for (int iQueue = 0; iQueue < 2; ++iQueue) {
      const std::pair<int, int> key{sensors.front(), iQueue};
      // A queue missing from the older snapshot counts as 0 there, so its first records are all in
      // the rate. The older snapshot must really be the older one, or the unsigned difference
      // wraps.
      records[iQueue] = RecordsOf(now.sensorQueues, key) - RecordsOf(before.sensorQueues, key);
    }
  } else {
    for (int iQueue = 0; iQueue < 2; ++iQueue)
      records[iQueue] = RecordsOf(now.queues, iQueue) - RecordsOf(before.queues, iQueue);
  }
  // Divides by the measured time, not by an assumed second: 150 records in 1.5 s show as 100.0.
  for (int iQueue = 0; iQueue < 2; ++iQueue)
    strLine += Printf("q%d %.1f ", iQueue, static_cast<double>(records[iQueue]) / dSeconds);
  strLine += "rec/s";
  for (const int iSensor : sensors) {
    const auto it = health.find(iSensor);
    // A sensor with no health entry is shown as ok; only a reported false makes it "NOT
    // responding".
    const bool bHealthy = it == health.end() || it->second;
    strLine += Printf("  s%d %s", iSensor, bHealthy ? "ok" : "NOT responding");
  }
  strLine += "  total";
  if (link.bKnown) {
    const ORVANE_LINK_STATISTICS &s = link.stats;
    strLine += " " + RefusalsText(s) + Printf(" foreign %" PRIu64, s.ullForeign);
    if (s.dwLastForeignSender != 0) {
      strLine += " " + orvane::FormatDottedIpv4(s.dwLastForeignSender);
    }
    strLine += " drops " + DropsText(s.ullKernelDrops);
  }
  return strLine + Printf(" full %" PRIu64, now.qwRefused);
}

std::string OpenRecordsLine(const LinkFigures &link, const Figures &figures) {
  if (!link.bKnown) return std::string();
  const ORVANE_LINK_STATISTICS &stats = link.stats;
  // Every sensor gets every record; the one that got most saw them all.
  uint64_t qwCarried = 0;
  // Takes the largest count, not the sum: two sensors with 940 frames each carried 940, not 1880.
  // With 1000 taken and 10 discarded, that leaves 50 in open records.
  for (const auto &entry : figures.sensors) {
    qwCarried = std::max(qwCarried, entry.second.qwFrames);
  }
  const uint64_t qwTaken = stats.ullFrames[0] + stats.ullFrames[1];
  const uint64_t qwGone = qwCarried + stats.ullFramesDiscarded;
  // The host reads the link before it takes the recorder's snapshot, so records arriving in
  // between can make the carried frames exceed those taken. The remainder then stays at 0 instead
  // of wrapping.
  return Printf("  link frames: %" PRIu64 " taken, %" PRIu64 " carried by records, %" PRIu64
                " discarded, %" PRIu64 " in records still open when the sensors stopped\n",
                qwTaken, qwCarried, stats.ullFramesDiscarded,
                qwTaken > qwGone ? qwTaken - qwGone : 0);
}

void PrintSummary(FILE *pText, const Figures &figures, const std::map<int, int> &changes,
                  const std::map<int, bool> &health, const Options &options, double dSeconds,
                  const LinkFigures &link, const std::string &strLinkLine) {
  std::fprintf(pText, "%s: summary after %.1f s\n", kTool, dSeconds);
  if (options.sensors.size() > 1) {
    for (const auto &[key, counts] : figures.sensorQueues) {
      std::fprintf(pText,
                   "  sensor %d, queue %d: %" PRIu64 " records, %" PRIu64 " frames, %" PRIu64
                   " bytes\n",
                   key.first, key.second, counts.qwRecords, counts.qwFrames, counts.qwBytes);
    }
  } else {
    for (const auto &[iQueue, counts] : figures.queues) {
      std::fprintf(pText,
                   "  queue %d: %" PRIu64 " records, %" PRIu64 " frames, %" PRIu64 " bytes\n",
                   iQueue, counts.qwRecords, counts.qwFrames, counts.qwBytes);
    }
  }
  for (const int iSensor : options.sensors) {
    const auto it = figures.sensors.find(iSensor);
    // A sensor that delivered nothing has no entry and still gets its line, with zeros. The queue
    // lines above come only from entries that exist.
    const Counts counts = it == figures.sensors.end() ? Counts{} : it->second;
    const auto itChanges = changes.find(iSensor);
    const auto itHealth = health.find(iSensor);
    std::fprintf(pText,
                 "  sensor %d: %" PRIu64 " records, %" PRIu64 " frames, %" PRIu64
                 " bytes, %d health changes, %s\n",
                 iSensor, counts.qwRecords, counts.qwFrames, counts.qwBytes,
                 itChanges == changes.end() ? 0 : itChanges->second,
                 itHealth == health.end() || itHealth->second ? "responding" : "not responding");
  }
  PrintLinkSummary(pText, link);
  // The text brings its own line end and may be empty, in which case nothing is printed.
  std::fputs(strLinkLine.c_str(), pText);
  if (options.strOut.empty()) {
    std::fprintf(pText, "  capture: none (no --out)\n");
    return;
  }
  // The files of a capture that rotates: how many, the last, and how many stay.
  std::string strFiles;
  if (options.rotation.Rotates()) {
    strFiles =
        Printf("; %" PRIu64 " files, the last ", figures.qwFiles) + Printable(figures.strFile);
    // Said only once files have really been removed: with a limit of 5, three files add nothing,
    // eight add "the newest 5 kept".
    if (options.rotation.qwKeep != 0 && figures.qwFiles > options.rotation.qwKeep)
      strFiles += Printf(", the newest %" PRIu64 " kept", options.rotation.qwKeep);
  }
  std::fprintf(pText,
               "  capture %s: %" PRIu64 " records written, %" PRIu64
               " refused (queue full), %" PRIu64 " not written (write error)%s\n",
               Printable(options.strOut == "-" ? "standard output" : options.strOut).c_str(),
               figures.qwWritten, figures.qwRefused, figures.qwUnwritten, strFiles.c_str());
}

}  // namespace orvhost
