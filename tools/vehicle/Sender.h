// The vehicle's UDP socket: the destination resolved once, an optional source
// address bound, and each datagram sent whole, waiting out a full queue of the
// kernel rather than losing the datagram.
//
// Thread rules: one thread (the vehicle's only one); the socket is the sender's
// own and closed with it.
#ifndef ORVANE_TOOLS_VEHICLE_SENDER_H
#define ORVANE_TOOLS_VEHICLE_SENDER_H

#include <netinet/in.h>

#include <cstddef>
#include <string>

#include "tools/vehicle/VehicleOptions.h"

namespace orvvehicle {

class Sender {
 public:
  Sender() = default;
  ~Sender();
  Sender(const Sender &) = delete;
  Sender &operator=(const Sender &) = delete;

  // Opens the socket for options.strTo, bound to options.strFrom when given. An
  // error text, empty when the socket is ready; a malformed address's text starts
  // with "invalid".
  std::string Open(const Options &options) { return Open(options.strTo, options.strFrom); }
  // The same for strTo, bound to strFrom when it is not empty.
  std::string Open(const std::string &strTo, const std::string &strFrom);

  // An error text, empty when the datagram went out. REQUIRES: Open succeeded.
  std::string Send(const unsigned char *pbyData, size_t cbData);

 private:
  int m_iFd = -1;      // the socket; -1 before Open
  sockaddr_in m_to{};  // the destination
};

}  // namespace orvvehicle

#endif  // ORVANE_TOOLS_VEHICLE_SENDER_H
