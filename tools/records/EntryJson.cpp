/*
 * Writes each capture entry as one JSON object, put together by several printf calls, so nothing
 * else may print to standard output until the closing brace and newline are out. Keys whose data
 * may be absent depend on a lookup, such as ViewRecord, HealthVerdict or LinkFieldValue, and are
 * left out when it yields nothing, so a reader must not expect them on each line. Log texts and
 * fault descriptions pass through JsonEscape, which checks their bytes with Utf8Length; the other
 * strings are printed as they are. No state is kept between calls.
 */
#include "tools/records/EntryJson.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "tools/common/LinkFields.h"
#include "tools/common/RecordLayout.h"
#include "tools/common/ToolSupport.h"
#include "tools/records/Filter.h"
#include "tools/records/TimelineRow.h"
#include "tools/records/UtcTime.h"

namespace orvrecords {

using orvtools::CaptureLogLine;
using orvtools::CaptureRecord;
using orvtools::CaptureStatistics;
using orvtools::Fault;
using orvtools::Printf;
using orvtools::RecordView;

namespace {

// The length of the UTF-8 sequence at p, of at most cbLeft bytes; 0 when it is not one.
size_t Utf8Length(const unsigned char *p, size_t cbLeft) {
  size_t cb = 0;
  uint32_t dwLeast = 0;  // the smallest code point of that length, against overlong forms
  // The first byte is read before cbLeft is looked at, so there must be at least one.
  if (p[0] < 0x80) return 1;
  if ((p[0] & 0xE0) == 0xC0) {
    cb = 2;
    dwLeast = 0x80;
  } else if ((p[0] & 0xF0) == 0xE0) {
    cb = 3;
    dwLeast = 0x800;
  } else if ((p[0] & 0xF8) == 0xF0) {
    cb = 4;
    dwLeast = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot begin a sequence.
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of a text cut off inside a
  // sequence.
  if (cb > cbLeft) return 0;
  // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  uint32_t dwCode = p[0] & (0x7F >> cb);
  for (size_t i = 1; i < cb; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    dwCode = dwCode << 6 | (p[i] & 0x3F);
  }
  // Well-formed bits are not enough: C0 80 decodes to 0, below 0x80, and is overlong, while ED A0
  // 80 decodes to 0xD800, a surrogate, which UTF-8 does not allow.
  if (dwCode < dwLeast || dwCode > 0x10FFFF || (dwCode >= 0xD800 && dwCode <= 0xDFFF)) return 0;
  return cb;
}

}  // namespace

std::string JsonEscape(const std::string &strText) {
  std::string strOut;
  const auto *p = reinterpret_cast<const unsigned char *>(strText.data());
  for (size_t i = 0; i < strText.size();) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      strOut += '\\';
      strOut += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      strOut += Printf("\\u%04x", static_cast<unsigned>(c));
    } else if (c >= 0x80) {
      const size_t cb = Utf8Length(p + i, strText.size() - i);
      if (cb == 0) {
        strOut += "\\ufffd";
        ++i;
        continue;
      }
      strOut.append(strText, i, cb);
      i += cb;
      continue;
    } else {
      strOut += static_cast<char>(c);
    }
    ++i;
  }
  return strOut;
}

// The view and the fault are independent: a faulty record still shows its time and frames when
// ViewRecord can read them.
void PrintJson(const CaptureRecord &record, const std::optional<Fault> &fault) {
  std::printf("{\"type\":\"record\",\"record\":%" PRIu64 ",\"offset\":%" PRIu64
              ",\"sensor\":%" PRId32 ",\"tick\":%" PRIu32 ",\"size\":%" PRIu32,
              record.qwNumber, record.qwOffset, record.iSensorIndex, record.dwTick,
              record.dwLength);
  RecordView view{};
  if (orvtools::ViewRecord(record, &view)) {
    std::printf(",\"time\":\"%s\",\"queue\":%" PRId32 ",\"frames\":%" PRIu32
                ",\"frame_length\":%" PRIu32,
                orvtools::UtcTime(view.llSeconds, view.dwNanoseconds, 9).c_str(), view.iQueue,
                view.dwFrames, view.dwFrameLength);
    // The arrays run over the frames FramesPresent reports, while "frames" prints the record's own
    // count, so the two lengths may differ.
    const uint32_t cFrames = orvtools::FramesPresent(record, view);
    // The three lists grow together, so that one index means the same frame in each.
    std::string strTypes, strSums, strSeqs;
    for (uint32_t i = 0; i < cFrames; ++i) {
      const unsigned char *pFrame = orvtools::FrameAt(record, i, view.dwFrameLength);
      const char *pszComma = i == 0 ? "" : ",";
      // The sum covers the bytes after the frame's header and is compared with the one stored
      // inside the header.
      const bool bSumOk = orvtools::GetLe32(pFrame + orvtools::kFrameChecksumAt) ==
                          orvtools::FrameChecksum(pFrame + orvtools::kFrameHeaderSize,
                                                  view.dwFrameLength - orvtools::kFrameHeaderSize);
      strTypes += pszComma + std::to_string(orvtools::GetLe32(pFrame + orvtools::kFrameTypeAt));
      // The explicit std::string is needed: both operands would otherwise be plain pointers, which
      // cannot be added.
      strSums += std::string(pszComma) + (bSumOk ? "true" : "false");
      strSeqs += pszComma + std::to_string(orvtools::GetLe32(pFrame + orvtools::kFrameSeqAt));
    }
    std::printf(",\"types\":[%s],\"checksums_ok\":[%s],\"seq\":[%s]", strTypes.c_str(),
                strSums.c_str(), strSeqs.c_str());
  }
  if (fault) {
    std::printf(",\"well_formed\":false,\"fault\":\"%s\"}\n",
                JsonEscape(orvtools::Describe(*fault)).c_str());
  } else {
    std::printf(",\"well_formed\":true}\n");
  }
}

void PrintJson(const CaptureLogLine &log) {
  std::printf("{\"type\":\"log\",\"offset\":%" PRIu64 ",\"tick\":%" PRIu32
              ",\"time\":\"%s\",\"level\":%" PRId32 ",\"status\":%" PRId32 ",\"code\":%" PRId32
              ",\"text\":\"%s\"",
              log.qwOffset, log.dwTick,
              orvtools::UtcTime(log.llSeconds, log.dwNanoseconds, 9).c_str(), log.iLevel,
              log.iStatus, log.iCode, JsonEscape(log.strText).c_str());
  if (const std::optional<bool> verdict = orvtools::HealthVerdict(log.strText)) {
    // The sensor is dereferenced without a check, so HealthVerdict may give a verdict only for
    // lines from which LogLineSensor can read an index.
    std::printf(",\"sensor\":%" PRId32 ",\"health\":\"%s\"", *orvtools::LogLineSensor(log.strText),
                *verdict ? "responding" : "not responding");
  }
  std::printf("}\n");
}

void PrintJson(const CaptureStatistics &statistics) {
  std::printf("{\"type\":\"statistics\",\"offset\":%" PRIu64 ",\"tick\":%" PRIu32
              ",\"time\":\"%s\",\"sensor\":%" PRId32,
              statistics.qwOffset, statistics.dwTick,
              orvtools::UtcTime(statistics.llSeconds, statistics.dwNanoseconds, 9).c_str(),
              statistics.iSensorIndex);
  // GetLe32 needs four bytes; a shorter structure goes without the "size" key.
  if (statistics.structure.size() >= 4)
    std::printf(",\"size\":%" PRIu32, orvtools::GetLe32(statistics.structure.data()));
  for (int i = 0; i < orvtools::kLinkFields; ++i) {
    // The same number serves as the field and as the index of its layout, so the enumeration and
    // kLinkFieldLayout must keep one order.
    const auto field = static_cast<orvtools::LinkField>(i);
    const std::optional<uint64_t> value = orvtools::LinkFieldValue(statistics, field);
    if (!value) continue;
    const orvtools::LinkFieldLayout &layout = orvtools::kLinkFieldLayout[i];
    if (layout.bAddress) {
      // An address goes out as a quoted string, any other field as a bare number.
      std::printf(",\"%s\":\"%s\"", layout.pszName, orvtools::DottedAddress(*value).c_str());
    } else {
      std::printf(",\"%s\":%" PRIu64, layout.pszName, *value);
    }
  }
  std::printf("}\n");
}

void PrintEndJson(uint64_t qwOffset) {
  std::printf("{\"type\":\"end\",\"offset\":%" PRIu64 "}\n", qwOffset);
}

}  // namespace orvrecords
