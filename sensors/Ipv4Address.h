// Dotted IPv4 addresses, as the link's "Address" setting holds them.
#ifndef ORVANE_SENSORS_IPV4ADDRESS_H
#define ORVANE_SENSORS_IPV4ADDRESS_H

#include <string>

#include "hostutil/HostTypes.h"

namespace orvane {

// Parses "a.b.c.d" (four decimal parts of 1 to 3 digits, each at most 255, none
// with a leading 0 but "0" itself, nothing else) into *pdwAddress in host byte
// order (127.0.0.1 is 0x7F000001).
bool ParseDottedIpv4(const std::string &strAddress, DWORD *pdwAddress);
// "a.b.c.d" of an address in host byte order.
std::string FormatDottedIpv4(DWORD dwAddress);

}  // namespace orvane

#endif  // ORVANE_SENSORS_IPV4ADDRESS_H
