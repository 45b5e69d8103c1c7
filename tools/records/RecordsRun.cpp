#include "tools/records/RecordsRun.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/CaptureReader.h"
#include "tools/common/RecordLayout.h"
#include "tools/common/ToolSupport.h"
#include "tools/records/EntryJson.h"
#include "tools/records/Filter.h"
#include "tools/records/Follow.h"
#include "tools/records/Plot.h"
#include "tools/records/Summary.h"
#include "tools/records/Timeline.h"
#include "tools/records/TimelineWriter.h"
#ifdef ORVANE_HAVE_PCAP
#include "tools/records/PcapOut.h"
#endif

namespace orvrecords {

namespace {

using orvtools::CaptureEntry;
using orvtools::CaptureReader;
using orvtools::CaptureRecord;
using orvtools::Fault;
using orvtools::kExitOk;
using orvtools::Printf;

int FileError(const std::string &strPath, const Fault &fault) {
  return orvtools::Failure(kTool, strPath + ": " + orvtools::Describe(fault));
}

// What the timeline's rows go to: the terminal's table or CSV, or the rows kept
// for the picture.
class RowSink {
 public:
  explicit RowSink(const Options &options)
      : m_options(options), m_writer(stdout, options.llInterval, options.bCsv) {}

  void Row(const orvtools::TimelineRow &row) {
    if (m_options.mode == Mode::kPlot) {
      m_rows.push_back(row);
      return;
    }
    m_writer.Row(row);
    if (m_options.bFollow) std::fflush(stdout);
  }

  const std::vector<orvtools::TimelineRow> &Rows() const { return m_rows; }

 private:
  const Options &m_options;                   // the mode, and whether following
  orvtools::TimelineWriter m_writer;          // the table or CSV on standard output
  std::vector<orvtools::TimelineRow> m_rows;  // for the picture
};

std::string BaseName(const std::string &strPath) {
  const size_t i = strPath.find_last_of('/');
  return i == std::string::npos ? strPath : strPath.substr(i + 1);
}

int WritePicture(const Options &options, const std::vector<orvtools::TimelineRow> &rows) {
  FILE *pOut = std::fopen(options.strOut.c_str(), "w");
  if (pOut == nullptr) {
    return orvtools::Failure(kTool, "cannot write " + options.strOut + ": " + std::strerror(errno));
  }
  orvtools::WritePlot(pOut, rows, options.llInterval, BaseName(options.strPath));
  const bool bWritten = std::ferror(pOut) == 0;
  if (std::fclose(pOut) != 0 || !bWritten)
    return orvtools::Failure(kTool, "cannot write " + options.strOut);
  std::printf("%s: wrote %s: %zu intervals of %g s\n", kTool,
              orvtools::Printable(options.strOut).c_str(), rows.size(),
              static_cast<double>(options.llInterval) / 1e9);
  return kExitOk;
}

// One reading of an open capture, entry by entry, and what the mode makes of it.
class Pass {
 public:
  // REQUIRES: reader is open; both outlive the pass.
  Pass(const Options &options, CaptureReader &reader)
      : m_options(options),
        m_reader(reader),
        m_filter(options.filter),
        m_rows(options),
        m_timeline(options.llInterval, options.bFollow,
                   [this](const orvtools::TimelineRow &row) { m_rows.Row(row); }),
        m_bTimeline(options.mode == Mode::kTimeline || options.mode == Mode::kPlot),
        m_pending(options.filter.sensor, options.filter.queue)
#ifdef ORVANE_HAVE_PCAP
        ,
        m_pcap(reader.VehicleAddress(), reader.Port())
#endif
  {
    if (options.filter.sensor) m_timeline.OnlySensor(*options.filter.sensor);
    if (options.bFollow && m_bTimeline) {
      m_timeline.HoldWhile([this](orvtools::UtcNanos llFrom, orvtools::UtcNanos llTo) {
        return m_pending.MayFallIn(llFrom, llTo);
      });
    }
  }

  // The timeline the follow mode ticks between reads; NULL when the mode has none.
  orvtools::Timeline *FollowedTimeline() { return m_bTimeline ? &m_timeline : nullptr; }

  // Reads until the filters are done, the file ends or a fault: a status to end
  // the run with at once, or nothing to go on to Finish.
  std::optional<int> ReadAll() {
    CaptureEntry entry;
    Fault fault;
    while (!m_filter.Done()) {
      const CaptureReader::Result result = m_reader.NextEntry(&entry, &fault);
      if (result == CaptureReader::Result::kEnd) {
        m_bUnclosed = Unclosed();
        if (m_options.mode == Mode::kJson && m_reader.Ended()) {
          PrintEndJson(m_reader.EndOffset());
          if (m_options.bFollow) std::fflush(stdout);
        }
        break;
      }
      if (result == CaptureReader::Result::kFault) {
        // Ctrl-C while the writer was inside an entry.
        if (m_options.bFollow && StopRequested()) break;
        if (m_options.mode == Mode::kSummary)
          m_summary.Print(m_options.strPath, m_reader.Version(), Unclosed());
        return FileError(m_options.strPath, fault);
      }
      if (m_options.bFollow && m_bTimeline) m_pending.Add(entry);
      const bool bKept = m_filter.Keep(entry);
      if (entry.dwType == orvtools::kEntryStatistics && m_options.mode == Mode::kSummary)
        m_summary.Add(entry.statistics, bKept);
      if (!bKept) {
        if (m_bTimeline && entry.dwType == orvtools::kEntryStatistics)
          m_timeline.Baseline(entry.statistics);
        continue;
      }
      if (entry.dwType != orvtools::kEntryRecord) {
        Other(entry);
        continue;
      }
      if (const std::optional<int> status = Record(entry)) return status;
    }
    return std::nullopt;
  }

  // The mode's output after the last entry, and the exit status.
  int Finish() {
    const Options &options = m_options;
    int iStatus = kExitOk;
    if (m_bTimeline && !options.bFollow && m_timeline.Rows() > orvtools::Timeline::kMostRows) {
      return orvtools::Failure(
          kTool, options.strPath +
                     Printf(": the capture spans %" PRIu64 " intervals of %g s, more than %" PRIu64
                            "; give --timeline a longer interval, or --from and --to",
                            m_timeline.Rows(), static_cast<double>(options.llInterval) / 1e9,
                            orvtools::Timeline::kMostRows));
    }
    // Following, rows not whole when the reading stopped are marked so.
    if (m_bTimeline) m_timeline.Finish(options.bFollow && !m_reader.Ended());
    if (options.mode == Mode::kSummary)
      m_summary.Print(options.strPath, m_reader.Version(), m_bUnclosed);
    if (options.mode == Mode::kPlot) iStatus = WritePicture(options, m_rows.Rows());
    if (options.mode == Mode::kPcap) {
      const int iPcap = WritePcap();
      if (iPcap != kExitOk) return iPcap;
    }
    if (m_qwMalformed > 0) {
      return orvtools::Failure(kTool, options.strPath + ": " +
                                          Printf("%" PRIu64 " malformed record%s, the first at ",
                                                 m_qwMalformed, m_qwMalformed == 1 ? "" : "s") +
                                          m_strFirstFault);
    }
    if (options.mode == Mode::kCheck) {
      std::printf("%s: %" PRIu64 " records, all well-formed\n",
                  orvtools::Printable(options.strPath).c_str(), m_qwRecords);
      if (m_bUnclosed) return orvtools::Failure(kTool, options.strPath + ": " + kUnclosed);
    }
    return iStatus;
  }

 private:
  // A version-2 capture read to its end without the end entry it closes with.
  bool Unclosed() const {
    return m_reader.Version() == orvtools::kCaptureVersion && !m_reader.Ended();
  }

  // A log line or the link's figures that the filters keep, in the mode.
  void Other(const CaptureEntry &entry) {
    if (m_bTimeline) m_timeline.Add(entry);
    if (m_options.mode == Mode::kSummary && entry.dwType == orvtools::kEntryLogLine)
      m_summary.Add(entry.log);
    if (m_options.mode != Mode::kJson) return;
    if (entry.dwType == orvtools::kEntryLogLine) {
      PrintJson(entry.log);
    } else {
      PrintJson(entry.statistics);
    }
    if (m_options.bFollow) std::fflush(stdout);
  }

  // A record the filters keep, in the mode: a status to end the run with, or nothing.
  std::optional<int> Record(const CaptureEntry &entry) {
    const CaptureRecord &record = entry.record;
    ++m_qwRecords;
    const std::optional<Fault> recordFault = orvtools::CheckRecord(record);
    if (recordFault && m_qwMalformed++ == 0) m_strFirstFault = orvtools::Describe(*recordFault);
    switch (m_options.mode) {
      case Mode::kJson:
        PrintJson(record, recordFault);
        if (m_options.bFollow) std::fflush(stdout);
        break;
      case Mode::kSummary:
        m_summary.Add(record, recordFault);
        break;
      case Mode::kCheck:
        if (recordFault) return FileError(m_options.strPath, *recordFault);
        break;
      case Mode::kTimeline:
      case Mode::kPlot:
        // A malformed record's counts cannot be trusted; it fails the run below.
        if (!recordFault) m_timeline.Add(entry);
        break;
      case Mode::kPcap:
#ifdef ORVANE_HAVE_PCAP
        if (!recordFault) m_pcap.Add(record);
#endif
        break;
    }
    return std::nullopt;
  }

  // --pcap's file and its line; kExitOk or the status of its error.
  int WritePcap() {
#ifdef ORVANE_HAVE_PCAP
    uint64_t qwDatagrams = 0;
    const std::string strError = m_pcap.Write(m_options.strOut, &qwDatagrams);
    if (!strError.empty()) return orvtools::Failure(kTool, strError);
    std::printf("%s: wrote %s: %" PRIu64 " datagrams to port %u%s%s\n", kTool,
                orvtools::Printable(m_options.strOut).c_str(), qwDatagrams, m_reader.Port(),
                m_pcap.Note().empty() ? "" : ", ", m_pcap.Note().c_str());
#endif
    return kExitOk;
  }

  const Options &m_options;       // the mode, the filters, the paths
  CaptureReader &m_reader;        // the open capture
  orvtools::Filter m_filter;      // the options' filters, counting what they keep
  Summary m_summary;              // the summary mode's figures
  RowSink m_rows;                 // where the timeline's rows go
  orvtools::Timeline m_timeline;  // the timeline and picture modes' rows
  const bool m_bTimeline;         // the mode is the timeline or the picture
  PendingRecords m_pending;       // following a timeline: the records still to come
#ifdef ORVANE_HAVE_PCAP
  orvtools::PcapOut m_pcap;  // the pcap mode's frames
#endif
  bool m_bUnclosed = false;     // the file ended without its end entry
  uint64_t m_qwRecords = 0;     // records the filters kept
  uint64_t m_qwMalformed = 0;   // of them with a structural fault
  std::string m_strFirstFault;  // the first such fault, described
};

}  // namespace

int Run(const Options &options) {
  CaptureReader reader;
  orvtools::Timeline *pTimeline = nullptr;  // set once the timeline exists
  if (options.bFollow) {
    FollowCapture(&reader, &pTimeline);
    // Like tail -F: the host may start after the reader.
    if (!WaitForFile(options.strPath)) return kExitOk;
  }
  Fault fault;
  if (!reader.Open(options.strPath, &fault)) {
    if (options.bFollow && StopRequested()) return kExitOk;
    return FileError(options.strPath, fault);
  }
  Pass pass(options, reader);
  pTimeline = pass.FollowedTimeline();
  if (const std::optional<int> status = pass.ReadAll()) return *status;
  return pass.Finish();
}

}  // namespace orvrecords
