/*
 * Converts between dotted IPv4 text and a 32-bit number in one strict form, so parsed text formats
 * back to itself.
 */
#include "sensors/Ipv4Address.h"

namespace orvane {

bool ParseDottedIpv4(const std::string &strAddress, DWORD *pdwAddress) {
  DWORD dwAddress = 0;
  size_t i = 0;
  for (int iPart = 0; iPart < 4; ++iPart) {
    if (iPart > 0) {
      if (i >= strAddress.size() || strAddress[i] != '.') return false;
      ++i;
    }
    DWORD dwPart = 0;
    size_t cDigits = 0;
    // Stopping at three digits keeps dwPart at 999 at most, so it cannot overflow; a fourth digit
    // then fails the dot or end check.
    while (i < strAddress.size() && strAddress[i] >= '0' && strAddress[i] <= '9' && cDigits < 3) {
      dwPart = dwPart * 10 + static_cast<DWORD>(strAddress[i] - '0');
      ++i;
      ++cDigits;
    }
    if (cDigits == 0 || dwPart > 255) return false;
    // Other parsers read a leading 0 as octal: "010" would name 8 there, 10 here.
    if (cDigits > 1 && strAddress[i - cDigits] == '0') return false;
    dwAddress = dwAddress << 8 | dwPart;
  }
  if (i != strAddress.size()) return false;
  if (pdwAddress != nullptr) *pdwAddress = dwAddress;
  return true;
}

std::string FormatDottedIpv4(DWORD dwAddress) {
  std::string str;
  for (int iShift = 24; iShift >= 0; iShift -= 8) {
    if (!str.empty()) str += '.';
    str += std::to_string(dwAddress >> iShift & 0xFFu);
  }
  return str;
}

}  // namespace orvane
