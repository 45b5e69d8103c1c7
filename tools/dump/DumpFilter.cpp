/*
 * Holds the sender, type and verdict values to show, and tests datagrams against them. The Add
 * methods append to one list per kind, the sender and verdict ones after parsing their text.
 * Passes checks the lists in turn and stops at the first that rejects.
 */
#include "tools/dump/DumpFilter.h"

#include <arpa/inet.h>

#include <algorithm>

#include "tools/common/OptionValues.h"

namespace orvdump {

namespace {

bool Matches(VerdictChoice choice, Cause eCause) {
  switch (choice) {
    case VerdictChoice::kOk:
      return eCause == Cause::kOk;
    case VerdictChoice::kRefused:
      // Any cause but kOk counts, so this overlaps the narrower choices below.
      return eCause != Cause::kOk;
    case VerdictChoice::kEmpty:
      return eCause == Cause::kEmpty;
    case VerdictChoice::kShort:
      return eCause == Cause::kShort;
    case VerdictChoice::kChecksum:
      return eCause == Cause::kBadChecksum;
    case VerdictChoice::kType:
      return eCause == Cause::kUnknownType;
    case VerdictChoice::kLength:
      return eCause == Cause::kWrongLength;
  }
  return false;
}

}  // namespace

bool DumpFilter::AddSender(const std::string &strText) {
  const size_t cchColon = strText.find(':');
  // Without a colon cchColon is npos, and substr then takes the whole text.
  const std::string strAddress = strText.substr(0, cchColon);
  Sender sender;
  in_addr address{};
  // inet_pton takes only the dotted quad, four decimal numbers.
  if (inet_pton(AF_INET, strAddress.c_str(), &address) != 1) return false;
  // Host order, as ViewDatagram builds dwSender, so Passes can compare the two directly.
  sender.dwAddress = ntohl(address.s_addr);
  if (cchColon != std::string::npos) {
    uint64_t qwPort = 0;
    if (!orvtools::ParseUnsigned(strText.c_str() + cchColon + 1, 1, 65535, &qwPort)) return false;
    sender.port = static_cast<uint16_t>(qwPort);
  }
  // Reached only once the address and any port have parsed, so refused text adds nothing.
  m_senders.push_back(sender);
  return true;
}

bool DumpFilter::AddVerdict(const std::string &strText) {
  static const struct {
    const char *pszName;
    VerdictChoice choice;
  } kChoices[] = {{"ok", VerdictChoice::kOk},
                  {"refused", VerdictChoice::kRefused},
                  {"empty", VerdictChoice::kEmpty},
                  {"short", VerdictChoice::kShort},
                  {"checksum", VerdictChoice::kChecksum},
                  {"type", VerdictChoice::kType},
                  {"length", VerdictChoice::kLength}};
  for (const auto &entry : kChoices) {
    if (strText == entry.pszName) {
      m_verdicts.push_back(entry.choice);
      return true;
    }
  }
  return false;
}

bool DumpFilter::Passes(const Seen &seen) const {
  if (!m_senders.empty() &&
      std::none_of(m_senders.begin(), m_senders.end(), [&](const Sender &sender) {
        return sender.dwAddress == seen.dwSender &&
               (!sender.port || *sender.port == seen.wSenderPort);
      })) {
    return false;
  }
  // A datagram too short to hold a type fails as soon as one type is asked for.
  if (!m_types.empty() &&
      (!seen.type || std::find(m_types.begin(), m_types.end(), *seen.type) == m_types.end())) {
    return false;
  }
  return m_verdicts.empty() ||
         std::any_of(m_verdicts.begin(), m_verdicts.end(),
                     [&](VerdictChoice choice) { return Matches(choice, seen.verdict.eCause); });
}

}  // namespace orvdump
