// printf-style formatting into a text of any length.
#ifndef ORVANE_PLATFORM_FORMAT_H
#define ORVANE_PLATFORM_FORMAT_H

// Lets compilers that know printf formats check a function's arguments against its
// format: iFormat is the format's argument number, iFirst the first value's.
#if defined(__GNUC__) || defined(__clang__)
#define ORVANE_PRINTF(iFormat, iFirst) __attribute__((format(printf, iFormat, iFirst)))
#else
#define ORVANE_PRINTF(iFormat, iFirst)
#endif

#include <cstdarg>
#include <string>

namespace orvane {

// The whole formatted text; empty for a NULL format. May throw std::bad_alloc.
std::string FormatV(const char *pszFormat, va_list args);
std::string Format(const char *pszFormat, ...) ORVANE_PRINTF(1, 2);

}  // namespace orvane

#endif  // ORVANE_PLATFORM_FORMAT_H
