/*
 * Formats short results in a stack buffer and longer ones in a second pass, into a string sized by
 * the first.
 */
#include "platform/Format.h"

#include <cstdio>

namespace orvane {

std::string FormatV(const char *pszFormat, va_list args) {
  if (pszFormat == nullptr) return std::string();
  char szSmall[256];
  va_list copy;
  // The first pass uses up its list, so args stays unread for the second.
  va_copy(copy, args);
  const int iNeeded = std::vsnprintf(szSmall, sizeof szSmall, pszFormat, copy);
  va_end(copy);
  if (iNeeded <= 0) return std::string();
  if (static_cast<size_t>(iNeeded) < sizeof szSmall) {
    return std::string(szSmall, static_cast<size_t>(iNeeded));
  }
  std::string str(static_cast<size_t>(iNeeded), '\0');
  std::vsnprintf(&str[0], str.size() + 1, pszFormat, args);
  return str;
}

std::string Format(const char *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  // A destructor makes va_end run even if FormatV throws.
  struct End {
    va_list &a;
    ~End() { va_end(a); }
  } end{args};
  return FormatV(pszFormat, args);
}

}  // namespace orvane
