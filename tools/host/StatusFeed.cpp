/*
 * Turns one StatusSample into a single line of JSON and writes such lines to a file or standard
 * output. StatusJson builds the line from helpers that each return a finished JSON fragment, with
 * null standing for a value that is not known. StatusFeed owns the stream: Open comes first, Write
 * adds a line end and flushes at once, and Close gives the final verdict. m_bFailed links them:
 * the first error sets it through Fail, after which Write does nothing and Close returns false.
 */
#include "tools/host/StatusFeed.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "sensors/Ipv4Address.h"
#include "tools/common/ToolSupport.h"
#include "tools/host/HostOptions.h"
#include "tools/host/HostPlatform.h"

namespace orvhost {

namespace {

using orvtools::Printf;

// "2026-01-10T14:03:22.517Z": the civil date of a day count since 1970 (Howard
// Hinnant's days_from_civil, inverted), so that no time zone comes into it.
std::string UtcText(int64_t qwSeconds, uint32_t dwNanoseconds) {
  // Division in C++ rounds toward zero, so negative seconds are shifted first to round down: -1
  // gives day -1 and second 86399 of that day, not day 0.
  int64_t qwDays = qwSeconds >= 0 ? qwSeconds / 86400 : (qwSeconds - 86399) / 86400;
  const int64_t qwOfDay = qwSeconds - qwDays * 86400;
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years that start in March the leap day comes
  // last, and 400-year eras of 146097 days all have the same shape. For 2026-01-10, day 20463
  // becomes 739931, which is era 5, day 9446.
  qwDays += 719468;
  const int64_t qwEra = (qwDays >= 0 ? qwDays : qwDays - 146096) / 146097;
  const int64_t qwOfEra = qwDays - qwEra * 146097;
  // Takes out the leap days before dividing by 365: for day 9446, (9446 - 6) / 365 gives year 25
  // of the era, and the next line gives day 315 of that year.
  const int64_t qwYearOfEra = (qwOfEra - qwOfEra / 1460 + qwOfEra / 36524 - qwOfEra / 146096) / 365;
  const int64_t qwDayOfYear = qwOfEra - (365 * qwYearOfEra + qwYearOfEra / 4 - qwYearOfEra / 100);
  // Months count from March as 0, and 153 days is the length of each five-month run from March.
  // Day 315 gives index 10, then day 315 - 306 + 1 = 10 and month 10 - 9 = 1.
  const int64_t qwMonthIndex = (5 * qwDayOfYear + 2) / 153;
  const int64_t qwDay = qwDayOfYear - (153 * qwMonthIndex + 2) / 5 + 1;
  const int64_t qwMonth = qwMonthIndex < 10 ? qwMonthIndex + 3 : qwMonthIndex - 9;
  // January and February belong to the March-based year before, hence the added one: 25 + 5 * 400
  // + 1 = 2026.
  const int64_t qwYear = qwYearOfEra + qwEra * 400 + (qwMonth <= 2 ? 1 : 0);
  return Printf("%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64 ":%02" PRId64
                ".%03" PRIu32 "Z",
                qwYear, qwMonth, qwDay, qwOfDay / 3600, qwOfDay / 60 % 60, qwOfDay % 60,
                dwNanoseconds / 1000000);
}

// A JSON string: quotes, backslashes and control characters escaped. Bytes of
// 0x80 and above pass as they are (file names are the system's bytes).
std::string JsonString(const std::string &strText) {
  std::string strOut = "\"";
  for (const char c : strText) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters below.
    const auto by = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      strOut += '\\';
      strOut += c;
    } else if (by < 0x20 || by == 0x7F) {
      strOut += Printf("\\u%04x", by);
    } else {
      strOut += c;
    }
  }
  return strOut + "\"";
}

std::string Pair(const uint64_t (&qw)[2]) {
  return Printf("[%" PRIu64 ",%" PRIu64 "]", qw[0], qw[1]);
}

std::string Field(const char *pszName, uint64_t qwValue) {
  return Printf(",\"%s\":%" PRIu64, pszName, qwValue);
}

// A time source without a name here goes out as its bare number, so the line stays valid JSON.
std::string TimeSource(const LinkFigures &link) {
  if (!link.bSocketKnown) return "null";
  switch (link.stats.dwTimeSource) {
    case ORVANE_TIME_KERNEL:
      return "\"kernel\"";
    case ORVANE_TIME_READ:
      return "\"read\"";
    case ORVANE_TIME_NONE:
      return "\"none\"";
    default:
      return std::to_string(link.stats.dwTimeSource);
  }
}

std::string LinkJson(const LinkFigures &link) {
  if (!link.bKnown) return "null";
  const ORVANE_LINK_STATISTICS &s = link.stats;
  std::string strJson = Printf("{\"datagrams\":%" PRIu64, s.ullDatagrams);
  strJson += ",\"frames\":" + Pair(s.ullFrames);
  strJson += Field("empty", s.ullEmpty) + Field("short", s.ullShort) +
             Field("bad_checksum", s.ullBadChecksum) + Field("unknown_type", s.ullUnknownType) +
             Field("wrong_length", s.ullWrongLength) + Field("foreign", s.ullForeign);
  // Address 0 means that no foreign sender was seen, and in the next field a count with all bits
  // set means that the drops are not known; both become null rather than a misleading value.
  strJson +=
      ",\"last_foreign_sender\":" +
      (s.dwLastForeignSender == 0 ? std::string("null")
                                  : JsonString(orvane::FormatDottedIpv4(s.dwLastForeignSender)));
  strJson +=
      ",\"kernel_drops\":" +
      (s.ullKernelDrops == ~uint64_t{0} ? std::string("null") : std::to_string(s.ullKernelDrops));
  strJson += ",\"records\":" + Pair(s.ullRecords);
  strJson += ",\"records_by_span\":" + Pair(s.ullRecordsBySpan);
  strJson += Field("frames_discarded", s.ullFramesDiscarded) +
             Field("records_refused", s.ullRecordsRefused) +
             Field("last_datagram_tick", s.dwLastDatagramTick) +
             Field("receive_buffer", s.dwReceiveBuffer);
  strJson += ",\"address\":" + JsonString(orvane::FormatDottedIpv4(s.dwAddress));
  strJson += Field("port", s.wPort);
  strJson += ",\"socket_open\":" + std::string(!link.bSocketKnown   ? "null"
                                               : s.wSocketOpen != 0 ? "true"
                                                                    : "false");
  strJson += ",\"time_source\":" + TimeSource(link);
  return strJson + "}";
}

// A pair that has no entry yet counts as 0 records, so a silent sensor still gets figures.
uint64_t Records(const Figures &figures, int iSensor, int iQueue) {
  const auto it = figures.sensorQueues.find({iSensor, iQueue});
  return it == figures.sensorQueues.end() ? 0 : it->second.qwRecords;
}

std::string SensorsJson(const StatusSample &sample) {
  std::string strJson = "[";
  for (const int iSensor : *sample.pSensors) {
    const auto it = sample.pHealth->find(iSensor);
    // A sensor without a health entry is reported as healthy; it takes an explicit false to say
    // otherwise.
    const bool bHealthy = it == sample.pHealth->end() || it->second;
    const uint64_t qwNow[2] = {Records(*sample.pNow, iSensor, 0),
                               Records(*sample.pNow, iSensor, 1)};
    double dRates[2] = {0, 0};
    for (int iQueue = 0; iQueue < 2; ++iQueue) {
      const uint64_t qwBefore = Records(*sample.pBefore, iSensor, iQueue);
      // Without a positive interval the rates stay 0, which avoids a division by zero. Otherwise
      // 1200 records before and 1500 now over 2 seconds give 150.000. The subtraction is unsigned,
      // so pBefore must not be the later of the two snapshots.
      if (sample.dInterval > 0)
        dRates[iQueue] = static_cast<double>(qwNow[iQueue] - qwBefore) / sample.dInterval;
    }
    strJson += Printf(
                   "%s{\"index\":%d,\"healthy\":%s,\"records_per_s\":[%.3f,%.3f],"
                   "\"records\":",
                   strJson.size() > 1 ? "," : "", iSensor, bHealthy ? "true" : "false", dRates[0],
                   dRates[1]) +
               Pair(qwNow) + "}";
  }
  return strJson + "]";
}

std::string CaptureJson(const StatusSample &sample) {
  if (!sample.bCapture) return "null";
  const Figures &f = *sample.pNow;
  return "{\"file\":" + JsonString(f.strFile) + Field("files", f.qwFiles) +
         Field("written", f.qwWritten) + Field("refused", f.qwRefused) +
         Field("unwritten", f.qwUnwritten) + "}";
}

}  // namespace

// The sample's pointers are followed without a null check, so the caller sets them all and keeps
// their targets alive during the call. Text goes through JsonString, which escapes line ends, so
// the result stays on one line.
std::string StatusJson(const StatusSample &sample) {
  return "{\"time\":" + JsonString(UtcText(sample.qwSeconds, sample.dwNanoseconds)) +
         Printf(",\"uptime_s\":%.3f,\"interval_s\":%.3f,\"end\":%s", sample.dUptime,
                sample.dInterval, sample.bEnd ? "true" : "false") +
         ",\"sensors\":" + SensorsJson(sample) + ",\"link\":" + LinkJson(*sample.pLink) +
         ",\"capture\":" + CaptureJson(sample) + ",\"notice\":" +
         (sample.strNotice.empty() ? std::string("null") : JsonString(sample.strNotice)) + "}";
}

// Covers a feed that was opened but not closed; errors are not reported here, so a caller that
// needs the verdict calls Close.
StatusFeed::~StatusFeed() {
  if (m_pFile != nullptr && m_pFile != stdout) std::fclose(m_pFile);
}

std::string StatusFeed::Open() {
  m_pFile = m_strPath == "-" ? stdout : std::fopen(m_strPath.c_str(), "wb");
  if (m_pFile == nullptr) return std::strerror(errno);
  PrepareBinaryStream(m_pFile);
  return std::string();
}

void StatusFeed::Write(const std::string &strLine) {
  if (m_pFile == nullptr || m_bFailed) return;
  if (!WriteAndFlush(m_pFile, strLine + "\n")) Fail(errno);
}

bool StatusFeed::Close() {
  if (m_pFile == nullptr) return !m_bFailed;
  FILE *pFile = m_pFile;
  // Cleared before fclose, so that the destructor cannot close the stream again and Fail, below,
  // does not touch a stream that is already gone.
  m_pFile = nullptr;
  // Every line went out with its flush; after a failure what stdio holds is dropped.
  if (m_bFailed) DropBuffered(pFile);
  if (std::fclose(pFile) != 0 && !m_bFailed) Fail(errno);
  return !m_bFailed;
}

void StatusFeed::Fail(int iError) {
  m_bFailed = true;
  // Drops the unsent rest of the line, which a later flush or close would otherwise try to write
  // again.
  if (m_pFile != nullptr) DropBuffered(m_pFile);
  std::fprintf(stderr, "%s: %s\n", kTool,
               orvtools::Printable("cannot write status file " + m_strPath + ": " +
                                   std::strerror(iError) + "; no more status lines")
                   .c_str());
}

}  // namespace orvhost
