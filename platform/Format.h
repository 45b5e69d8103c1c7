// printf-style formatting into a text of any length.
#ifndef ORVANE_PLATFORM_FORMAT_H
#define ORVANE_PLATFORM_FORMAT_H

#include <cstdarg>
#include <string>

namespace orvane {

// The whole formatted text; empty for a NULL format. May throw std::bad_alloc.
std::string FormatV(const char *pszFormat, va_list args);
std::string Format(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvane

#endif  // ORVANE_PLATFORM_FORMAT_H
