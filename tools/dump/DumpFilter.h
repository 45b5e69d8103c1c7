// Which datagrams orvane-dump shows: by sender, by frame type, by verdict. Each
// kind of filter given lets through a datagram that matches one of its values; a
// datagram is shown when it passes every kind given.
//
// Thread rules: filled while the options are read, read-only afterwards.
#ifndef ORVANE_TOOLS_DUMP_DUMPFILTER_H
#define ORVANE_TOOLS_DUMP_DUMPFILTER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/dump/Verdict.h"

namespace orvdump {

// A sender to show: an IPv4 address, and a port or any.
struct Sender {
  uint32_t dwAddress = 0;  // host order
  std::optional<uint16_t> port;
};

// What the filters look at in one datagram.
struct Seen {
  uint32_t dwSender = 0;         // IPv4, host order
  uint16_t wSenderPort = 0;      // its port
  std::optional<uint32_t> type;  // the word at byte 8, for a datagram that holds it
  Verdict verdict;
};

// The verdicts a --verdict value names.
enum class VerdictChoice { kOk, kRefused, kEmpty, kShort, kChecksum, kType, kLength };

class DumpFilter {
 public:
  // "ADDR" or "ADDR:PORT"; false for anything else.
  bool AddSender(const std::string &strText);
  void AddType(uint32_t dwType) { m_types.push_back(dwType); }
  // "ok", "refused", "empty", "short", "checksum", "type", "length"; false else.
  bool AddVerdict(const std::string &strText);

  bool Passes(const Seen &seen) const;

 private:
  std::vector<Sender> m_senders;          // empty: every sender
  std::vector<uint32_t> m_types;          // empty: every type, and datagrams without one
  std::vector<VerdictChoice> m_verdicts;  // empty: every verdict
};

}  // namespace orvdump

#endif  // ORVANE_TOOLS_DUMP_DUMPFILTER_H
