// The tools' reading of option values: numbers taken whole and exactly, no
// blanks, no sign but where one is asked, nothing after the number. Each returns
// false, *p...Value unchanged, for any other text or a value outside [min, max].
//
// Thread rules: plain functions of their arguments; any thread (no locale is set).
#ifndef ORVANE_TOOLS_COMMON_OPTIONVALUES_H
#define ORVANE_TOOLS_COMMON_OPTIONVALUES_H

#include <cstdint>

namespace orvtools {

// Digits only (a count, a port).
bool ParseUnsigned(const char *pszText, uint64_t qwMin, uint64_t qwMax, uint64_t *pqwValue);
// Digits with an optional leading '-' (a sensor index).
bool ParseInt(const char *pszText, long lMin, long lMax, long *plValue);
// A decimal number without a sign: digits with an optional fraction and exponent
// ("250", "0.05", ".5", "1e-3"); no hexadecimal, "inf" or "nan". With ppEnd, the
// number is the longest such start of the text and *ppEnd points after it.
bool ParseNumber(const char *pszText, double dMin, double dMax, double *pdValue,
                 const char **ppEnd = nullptr);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_OPTIONVALUES_H
