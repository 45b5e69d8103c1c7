/*
 * Puts the address and port from the options into a registry-format text in memory, writes it in
 * one go to the named file or standard output, and turns success or failure into the exit status.
 */
#include "tools/host/SettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "module/LinkSettings.h"
#include "tools/common/ToolSupport.h"
#include "tools/host/HostPlatform.h"

namespace orvhost {

using orvtools::Failure;
using orvtools::Printf;

// --write-settings: a file in the registry editor's format, CRLF like its exports.
int WriteSettingsFile(const Options &options) {
  const std::string strText = Printf(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; OrvaneVC link settings, written by %s --write-settings: the vehicle computer's\r\n"
      "; IPv4 address and the UDP port the module listens on.\r\n"
      "[HKEY_USERS\\%s]\r\n\"Address\"=\"%s\"\r\n\"Port\"=dword:%08lx\r\n",
      kTool, orvane::kLinkSettingsKey, options.strAddress.c_str(), options.lPort);
  const std::string &strPath = options.strWriteSettings;
  // Binary mode keeps the CRLF written above as it is. An existing file is emptied here, before
  // its new text is written.
  FILE *pFile = strPath == "-" ? stdout : std::fopen(strPath.c_str(), "wb");
  if (pFile != nullptr) PrepareBinaryStream(pFile);
  const bool bWritten = pFile != nullptr &&
                        std::fwrite(strText.data(), 1, strText.size(), pFile) == strText.size() &&
                        std::fflush(pFile) == 0;
  const int iError = errno;
  // The file is closed after a failed write too, so the stream is not leaked; standard output is
  // flushed above but stays open.
  const bool bClosed = pFile == nullptr || pFile == stdout || std::fclose(pFile) == 0;
  if (!bWritten || !bClosed) {
    return Failure(kTool, "cannot write settings file " + strPath + ": " + std::strerror(iError));
  }
  return orvtools::kExitOk;
}

}  // namespace orvhost
