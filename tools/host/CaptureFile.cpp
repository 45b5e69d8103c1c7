#include "tools/host/CaptureFile.h"

#include <cerrno>
#include <cstring>

#include "sensors/Ipv4Address.h"
#include "tools/common/CaptureFormat.h"
#include "tools/common/ToolSupport.h"
#include "tools/host/HostOptions.h"
#include "tools/host/HostPlatform.h"
#include "tools/host/HostSettings.h"

namespace orvhost {

using orvtools::Failure;

FILE *OpenCapture(const std::string &strPath) {
  FILE *pFile = strPath == "-" ? stdout : std::fopen(strPath.c_str(), "wb");
  if (pFile == nullptr) {
    Failure(kTool, "cannot write capture file " + strPath + ": " + std::strerror(errno));
    return nullptr;
  }
  PrepareBinaryStream(pFile);
  // The link's address and port, so that readers can rebuild the datagrams.
  const Settings settings = ReadSettings();
  DWORD dwAddress = 0;
  if (!orvane::ParseDottedIpv4(settings.link.strAddress, &dwAddress)) dwAddress = 0;
  const orvtools::Bytes header = orvtools::CaptureFileHeader(dwAddress, settings.Port());
  if (std::fwrite(header.data(), 1, header.size(), pFile) != header.size() ||
      std::fflush(pFile) != 0) {
    Failure(kTool, "cannot write capture file " + strPath + ": " + std::strerror(errno));
    std::fclose(pFile);
    return nullptr;
  }
  return pFile;
}

}  // namespace orvhost
