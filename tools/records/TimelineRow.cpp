#include "tools/records/TimelineRow.h"

#include <algorithm>

#include "tools/common/CaptureFormat.h"
#include "tools/records/Filter.h"

namespace orvtools {

namespace {

constexpr UtcNanos kNanosPerSecond = 1000000000;

// The counter at cbAt of the structure, when the module filled it.
std::optional<uint64_t> CounterAt(const CaptureStatistics &statistics, size_t cbAt) {
  const Bytes &s = statistics.structure;
  if (s.size() < 4) return std::nullopt;
  const size_t cbFilled = std::min<size_t>(s.size(), GetLe32(s.data()));
  if (cbAt + 8 > cbFilled) return std::nullopt;
  return static_cast<uint64_t>(GetLe64(s.data() + cbAt));
}

}  // namespace

const char *const kRefusalNames[kRefusals] = {"empty", "shorter than its header", "bad checksum",
                                              "unknown type", "wrong length"};

LinkCounters ReadLinkCounters(const CaptureStatistics &statistics) {
  LinkCounters counters;
  for (int i = 0; i < kRefusals; ++i)
    counters.refused[i] = CounterAt(statistics, kLinkRefusedAt[i]);
  counters.foreign = CounterAt(statistics, kLinkForeignAt);
  return counters;
}

int IntervalDigits(UtcNanos llInterval) {
  int cDigits = 0;
  for (UtcNanos llUnit = kNanosPerSecond; cDigits < 9 && llInterval % llUnit != 0; llUnit /= 10)
    ++cDigits;
  return cDigits;
}

std::optional<bool> HealthVerdict(const std::string &strText) {
  if (!LogLineSensor(strText)) return std::nullopt;
  const std::string strRest = strText.substr(strText.find(", ") + 2);
  if (strRest == "Sensor responding.") return true;
  if (strRest == "Sensor not responding.") return false;
  return std::nullopt;
}

}  // namespace orvtools
