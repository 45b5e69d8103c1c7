#include "tools/records/UtcTime.h"

#include <cinttypes>
#include <ctime>

#include "tools/common/ToolSupport.h"

namespace orvtools {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
// A date of four digits shows these years only.
constexpr int64_t kEarliestShown = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kLatestShown = 253402300799;    // 9999-12-31T23:59:59Z

// The civil date of a day counted from 1970-01-01, by the proleptic Gregorian
// calendar, for any day a 64-bit count of seconds can name.
void CivilDate(int64_t llDays, int64_t *pllYear, unsigned *puMonth, unsigned *puDay) {
  // Shifted to eras of 400 years that start on 1 March, so leap days fall last.
  const int64_t llShifted = llDays + 719468;
  const int64_t llEra = (llShifted >= 0 ? llShifted : llShifted - 146096) / 146097;
  const auto uDayOfEra = static_cast<unsigned>(llShifted - llEra * 146097);
  const unsigned uYearOfEra =
      (uDayOfEra - uDayOfEra / 1460 + uDayOfEra / 36524 - uDayOfEra / 146096) / 365;
  const unsigned uDayOfYear = uDayOfEra - (365 * uYearOfEra + uYearOfEra / 4 - uYearOfEra / 100);
  const unsigned uMonthIndex = (5 * uDayOfYear + 2) / 153;
  *puDay = uDayOfYear - (153 * uMonthIndex + 2) / 5 + 1;
  *puMonth = uMonthIndex < 10 ? uMonthIndex + 3 : uMonthIndex - 9;
  *pllYear = static_cast<int64_t>(uYearOfEra) + llEra * 400 + (*puMonth <= 2 ? 1 : 0);
}

}  // namespace

std::string UtcTime(int64_t llSeconds, uint32_t dwNanoseconds, int cDigits) {
  uint32_t dwFraction = dwNanoseconds % 1000000000u;
  for (int i = cDigits; i < 9; ++i) dwFraction /= 10;
  const std::string strFraction = cDigits > 0 ? Printf(".%0*" PRIu32, cDigits, dwFraction) : "";
  if (llSeconds < kEarliestShown || llSeconds > kLatestShown)
    return Printf("%" PRId64, llSeconds) + strFraction + " s (out of range)";
  const int64_t llDays = (llSeconds >= 0 ? llSeconds : llSeconds - 86399) / 86400;
  const auto uSecondOfDay = static_cast<unsigned>(llSeconds - llDays * 86400);
  int64_t llYear = 0;
  unsigned uMonth = 0;
  unsigned uDay = 0;
  CivilDate(llDays, &llYear, &uMonth, &uDay);
  return Printf("%04" PRId64 "-%02u-%02uT%02u:%02u:%02u", llYear, uMonth, uDay, uSecondOfDay / 3600,
                uSecondOfDay / 60 % 60, uSecondOfDay % 60) +
         strFraction + "Z";
}

std::string UtcTime(UtcNanos llNanos, int cDigits) {
  int64_t llSeconds = llNanos / kNanosPerSecond;
  int64_t llRest = llNanos % kNanosPerSecond;
  if (llRest < 0) {
    llRest += kNanosPerSecond;
    --llSeconds;
  }
  return UtcTime(llSeconds, static_cast<uint32_t>(llRest), cDigits);
}

bool ParseUtcTime(const char *pszText, UtcNanos *pllNanos, UtcNanos *pllUnit) {
  tm parts{};
  const char *pRest = strptime(pszText, "%Y-%m-%dT%H:%M:%S", &parts);
  if (pRest == nullptr) return false;
  int64_t llFraction = 0;
  int cDigits = 0;
  if (*pRest == '.') {
    for (++pRest; *pRest >= '0' && *pRest <= '9'; ++pRest) {
      if (++cDigits > 9) return false;
      llFraction = llFraction * 10 + (*pRest - '0');
    }
    if (cDigits == 0) return false;
  }
  UtcNanos llUnit = kNanosPerSecond;
  for (int i = 0; i < cDigits; ++i) llUnit /= 10;
  llFraction *= llUnit;
  if (*pRest == 'Z') ++pRest;
  if (*pRest != '\0') return false;
  const time_t t = timegm(&parts);
  *pllNanos = ToNanos(static_cast<int64_t>(t), static_cast<uint32_t>(llFraction));
  if (pllUnit != nullptr) *pllUnit = llUnit;
  return true;
}

}  // namespace orvtools
