#include "tools/dump/PcapWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvdump {

namespace {

std::string SystemError(const char *pszElse) { return errno != 0 ? std::strerror(errno) : pszElse; }

}  // namespace

PcapWriter::~PcapWriter() {
  if (m_pDumper != nullptr) pcap_dump_close(m_pDumper);
}

bool PcapWriter::Open(pcap_t *pCapture, const std::string &strPath, std::string *pstrError) {
  m_strPath = strPath;
  errno = 0;
  m_pDumper = pcap_dump_open(pCapture, strPath.c_str());
  if (m_pDumper != nullptr) return true;
  // libpcap's text repeats the path; the system's reason is all it adds.
  *pstrError = "cannot write " + strPath + ": " + SystemError(pcap_geterr(pCapture));
  return false;
}

void PcapWriter::Write(const pcap_pkthdr &header, const unsigned char *pbyPacket) {
  pcap_dump(reinterpret_cast<u_char *>(m_pDumper), &header, pbyPacket);
}

bool PcapWriter::Flush(std::string *pstrError) {
  errno = 0;
  // A write that failed before, inside the stream's buffering, leaves its mark.
  if (pcap_dump_flush(m_pDumper) == 0 && std::ferror(pcap_dump_file(m_pDumper)) == 0) return true;
  *pstrError = "cannot write " + m_strPath + ": " + SystemError("a write failed");
  return false;
}

}  // namespace orvdump
