#include "tools/common/OptionValues.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace orvtools {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits that starts at p.
const char *SkipDigits(const char *p) {
  while (IsDigit(*p)) ++p;
  return p;
}

// The value of a run of digits; false when it exceeds qwMax.
bool DigitsValue(const char *pFrom, const char *pTo, uint64_t qwMax, uint64_t *pqwValue) {
  uint64_t qwValue = 0;
  for (const char *p = pFrom; p < pTo; ++p) {
    const auto dwDigit = static_cast<uint64_t>(*p - '0');
    if (qwValue > (qwMax - dwDigit) / 10) return false;
    qwValue = qwValue * 10 + dwDigit;
  }
  *pqwValue = qwValue;
  return true;
}

}  // namespace

bool ParseUnsigned(const char *pszText, uint64_t qwMin, uint64_t qwMax, uint64_t *pqwValue) {
  const char *pEnd = SkipDigits(pszText);
  uint64_t qwValue = 0;
  if (pEnd == pszText || *pEnd != '\0' || !DigitsValue(pszText, pEnd, qwMax, &qwValue) ||
      qwValue < qwMin)
    return false;
  *pqwValue = qwValue;
  return true;
}

bool ParseInt(const char *pszText, long lMin, long lMax, long *plValue) {
  const bool bNegative = *pszText == '-';
  const char *pDigits = pszText + (bNegative ? 1 : 0);
  const char *pEnd = SkipDigits(pDigits);
  uint64_t qwMagnitude = 0;
  // The magnitude of LONG_MIN is one above LONG_MAX.
  const uint64_t qwLimit = static_cast<uint64_t>(LONG_MAX) + (bNegative ? 1 : 0);
  if (pEnd == pDigits || *pEnd != '\0' || !DigitsValue(pDigits, pEnd, qwLimit, &qwMagnitude))
    return false;
  const long lValue =
      bNegative ? static_cast<long>(0 - qwMagnitude) : static_cast<long>(qwMagnitude);
  if (lValue < lMin || lValue > lMax) return false;
  *plValue = lValue;
  return true;
}

bool ParseNumber(const char *pszText, double dMin, double dMax, double *pdValue,
                 const char **ppEnd) {
  const char *p = SkipDigits(pszText);
  bool bDigits = p != pszText;
  if (*p == '.') {
    const char *pFraction = p + 1;
    p = SkipDigits(pFraction);
    bDigits = bDigits || p != pFraction;
  }
  if (!bDigits) return false;
  if (*p == 'e' || *p == 'E') {
    const char *pExponent = p + 1;
    if (*pExponent == '+' || *pExponent == '-') ++pExponent;
    const char *pExponentEnd = SkipDigits(pExponent);
    if (pExponentEnd != pExponent) p = pExponentEnd;
  }
  if (ppEnd == nullptr && *p != '\0') return false;
  // strtod reads exactly the text checked above, and no locale is set.
  const std::string strNumber(pszText, static_cast<size_t>(p - pszText));
  const double dValue = std::strtod(strNumber.c_str(), nullptr);
  if (!std::isfinite(dValue) || dValue < dMin || dValue > dMax) return false;
  if (ppEnd != nullptr) *ppEnd = p;
  *pdValue = dValue;
  return true;
}

}  // namespace orvtools
