#include "tools/common/LinkFields.h"

#include <algorithm>

#include "tools/common/LittleEndian.h"
#include "tools/common/ToolSupport.h"

namespace orvtools {

const LinkFieldLayout kLinkFieldLayout[kLinkFields] = {
    {"datagrams", 8, 8, false},
    {"frames_q0", 16, 8, false},
    {"frames_q1", 24, 8, false},
    {"empty", 32, 8, false},
    {"short", 40, 8, false},
    {"bad_checksum", 48, 8, false},
    {"unknown_type", 56, 8, false},
    {"wrong_length", 64, 8, false},
    {"foreign", 72, 8, false},
    {"last_foreign_sender", 80, 4, true},
    {"kernel_drops", 88, 8, false},
    {"records_q0", 96, 8, false},
    {"records_q1", 104, 8, false},
    {"records_by_span_q0", 112, 8, false},
    {"records_by_span_q1", 120, 8, false},
    {"frames_discarded", 128, 8, false},
    {"records_refused", 136, 8, false},
    {"last_datagram_tick", 144, 4, false},
    {"receive_buffer", 148, 4, false},
    {"address", 152, 4, true},
    {"port", 156, 2, false},
    {"socket_open", 158, 2, false},
    {"time_source", 160, 4, false},
};

std::optional<uint64_t> LinkFieldValue(const CaptureStatistics &statistics, LinkField field) {
  const Bytes &s = statistics.structure;
  if (s.size() < 4) return std::nullopt;
  const size_t cbFilled = std::min<size_t>(s.size(), GetLe32(s.data()));
  const LinkFieldLayout &layout = kLinkFieldLayout[field];
  if (layout.cbAt + layout.cbSize > cbFilled) return std::nullopt;
  const unsigned char *p = s.data() + layout.cbAt;
  switch (layout.cbSize) {
    case 8:
      return static_cast<uint64_t>(GetLe64(p));
    case 4:
      return GetLe32(p);
    default:
      return GetLe16(p);
  }
}

std::string DottedAddress(uint64_t qwAddress) {
  return Printf("%u.%u.%u.%u", static_cast<unsigned>(qwAddress >> 24 & 0xFF),
                static_cast<unsigned>(qwAddress >> 16 & 0xFF),
                static_cast<unsigned>(qwAddress >> 8 & 0xFF),
                static_cast<unsigned>(qwAddress & 0xFF));
}

}  // namespace orvtools
