// PcapWriter: the pcap file of the packets orvane-dump shows, written by libpcap
// with the live capture's link type and time precision, so that tcpdump -r,
// Wireshark and orvane-vehicle --replay read it as they read tcpdump's own.
//
// Thread rules: one thread.
#ifndef ORVANE_TOOLS_DUMP_PCAPWRITER_H
#define ORVANE_TOOLS_DUMP_PCAPWRITER_H

#include <pcap/pcap.h>

#include <string>

namespace orvdump {

class PcapWriter {
 public:
  PcapWriter() = default;
  ~PcapWriter();
  PcapWriter(const PcapWriter &) = delete;
  PcapWriter &operator=(const PcapWriter &) = delete;

  // Creates strPath ("-": standard output) for the packets of pCapture, which
  // must outlive the writer; false, *pstrError set, when it cannot.
  bool Open(pcap_t *pCapture, const std::string &strPath, std::string *pstrError);
  bool IsOpen() const { return m_pDumper != nullptr; }

  // REQUIRES for both: IsOpen().
  // One packet as captured; it reaches the file by the next Flush at the latest.
  void Write(const pcap_pkthdr &header, const unsigned char *pbyPacket);
  // What was written so far out to the file; false, *pstrError set, when a write
  // failed since the file was opened (a full disk).
  bool Flush(std::string *pstrError);

 private:
  pcap_dumper_t *m_pDumper = nullptr;  // NULL until Open succeeds
  std::string m_strPath;               // as given
};

}  // namespace orvdump

#endif  // ORVANE_TOOLS_DUMP_PCAPWRITER_H
