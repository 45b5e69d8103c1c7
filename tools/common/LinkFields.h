// The link's statistics as a capture holds them (ORVANE_LINK_STATISTICS after its
// cbSize), field by field: each by the name the Wireshark reader of captures
// gives it, its offset and size; and a field's value where the module filled it.
//
// The tools keep their own reading of the layout rather than the module's
// headers, as for the records (CaptureFormat.h); a test holds the offsets against
// the module's structure.
//
// Thread rules: constants and plain functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_COMMON_LINKFIELDS_H
#define ORVANE_TOOLS_COMMON_LINKFIELDS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/CaptureEntry.h"

namespace orvtools {

enum LinkField {
  kLinkDatagrams,
  kLinkFramesQ0,
  kLinkFramesQ1,
  kLinkEmpty,
  kLinkShort,
  kLinkBadChecksum,
  kLinkUnknownType,
  kLinkWrongLength,
  kLinkForeign,
  kLinkLastForeignSender,
  kLinkKernelDrops,
  kLinkRecordsQ0,
  kLinkRecordsQ1,
  kLinkRecordsBySpanQ0,
  kLinkRecordsBySpanQ1,
  kLinkFramesDiscarded,
  kLinkRecordsRefused,
  kLinkLastDatagramTick,
  kLinkReceiveBuffer,
  kLinkAddress,
  kLinkPort,
  kLinkSocketOpen,
  kLinkTimeSource,
  kLinkFields
};

struct LinkFieldLayout {
  const char *pszName;  // "datagrams", "frames_q0", ..
  size_t cbAt;          // offset in the structure
  size_t cbSize;        // 8, 4 or 2 bytes, little-endian, unsigned
  bool bAddress;        // an IPv4 address, host byte order
};
extern const LinkFieldLayout kLinkFieldLayout[kLinkFields];

// kLinkKernelDrops when the system cannot tell.
constexpr uint64_t kLinkDropsUnknown = ~uint64_t{0};

// The field's value, when it lies within the bytes the module filled (cbSize and
// the bytes the entry holds).
std::optional<uint64_t> LinkFieldValue(const CaptureStatistics &statistics, LinkField field);

// An address field (host byte order) as "127.0.0.2".
std::string DottedAddress(uint64_t qwAddress);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_LINKFIELDS_H
