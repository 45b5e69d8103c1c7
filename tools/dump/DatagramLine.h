// One datagram as orvane-dump reads and prints it: the sender, the length, the
// frame type and the vehicle's sequence number where the datagram holds them, and
// the module's verdict; then the line that shows it.
//
// Thread rules: plain functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_DUMP_DATAGRAMLINE_H
#define ORVANE_TOOLS_DUMP_DATAGRAMLINE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/Packet.h"
#include "tools/dump/DumpFilter.h"

namespace orvdump {

struct DatagramView {
  Seen seen;                    // what the filters look at
  size_t cbLength = 0;          // the UDP payload, bytes
  std::optional<uint32_t> seq;  // the first payload word, for a datagram that holds it
};

// The view of an IPv4 datagram; false for another.
bool ViewDatagram(const orvtools::Datagram &datagram, DatagramView *pView);

// "2025-01-10T14:03:22.517412 127.0.0.1:40211 len 128 type 1 seq 17 ok queue 0",
// the time local, to the microsecond; "type -" and "seq -" where the datagram is too
// short to hold them. Ends with a newline.
std::string FormatLine(int64_t llSeconds, uint32_t dwNanoseconds, const DatagramView &view);

}  // namespace orvdump

#endif  // ORVANE_TOOLS_DUMP_DATAGRAMLINE_H
