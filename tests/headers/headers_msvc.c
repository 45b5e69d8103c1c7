/* The public headers as a host of Microsoft's ABI compiles them, in C and as C++
 * (the test compiles this file both ways with clang for the MSVC targets): the
 * boundary's layout as the module has it, checked at compile time, and every
 * PFN_ type. Nothing here is run. */
#include "OrvaneFrame.h"
#include "OrvaneRecord.h"
#include "OrvaneVC.h"
#include "hostutil/SensorData.h"

#define LAYOUT(name, holds) typedef char name[(holds) ? 1 : -1]

LAYOUT(dword_is_32_bits, sizeof(DWORD) == 4 && sizeof(BOOL) == 4 && sizeof(WORD) == 2);
LAYOUT(sensor_info, sizeof(tagSENSORINFO) == 176 && offsetof(tagSENSORINFO, iIndex) == 76 &&
                        offsetof(tagSENSORINFO, dwDescribeCode) == 80 &&
                        offsetof(tagSENSORINFO, bActivateOnStartup) == 160 &&
                        offsetof(tagSENSORINFO, dwDeviceId) == 172);
LAYOUT(record_header, sizeof(tagRECORDHEADER) == 16 && offsetof(tagRECORDHEADER, dwTime) == 4 &&
                          offsetof(tagRECORDHEADER, iSensorIndex) == 8 &&
                          offsetof(tagRECORDHEADER, dwLength) == 12);
LAYOUT(link_statistics, offsetof(ORVANE_LINK_STATISTICS, ullDatagrams) == 8 &&
                            offsetof(ORVANE_LINK_STATISTICS, dwLastForeignSender) == 80 &&
                            offsetof(ORVANE_LINK_STATISTICS, ullKernelDrops) == 88 &&
                            offsetof(ORVANE_LINK_STATISTICS, dwReceiveBuffer) == 148 &&
                            offsetof(ORVANE_LINK_STATISTICS, dwAddress) == 152 &&
                            offsetof(ORVANE_LINK_STATISTICS, wPort) == 156 &&
                            ORVANE_LINK_STATISTICS_MIN_SIZE == 16);
LAYOUT(frame, ORVANE_FRAME_LENGTH == 128 && ORVANE_FRAME_PAYLOAD_OFFSET == 32 &&
                  ORVANE_FRAME_CHECKSUM_OFFSET == 26 && ORVANE_FRAME_TYPE_OFFSET == 8);

/* A host's table of the exports, as it fills it from GetProcAddress. */
struct HostExports {
  PFN_Startup pStartup;
  PFN_Shutdown pShutdown;
  PFN_Identify pIdentify;
  PFN_Load pLoad;
  PFN_GetModuleVersion pGetModuleVersion;
  PFN_SendCommand pSendCommand;
  PFN_RetrieveStatus pRetrieveStatus;
  PFN_RouteMessage pRouteMessage;
  PFN_ResetSensor pResetSensor;
  PFN_IsSensorHealthy pIsSensorHealthy;
  PFN_GetLinkStatistics pGetLinkStatistics;
  HOSTUTIL_RECORD_SINK pfnSink;
  LOGCALLBACK pfnLog;
};

/* The header's own checksum, as a frame builder calls it. */
uint32_t HeadersMsvcChecksum(const unsigned char *pbyPayload) {
  return OrvaneFrameChecksum(pbyPayload, ORVANE_FRAME_PAYLOAD_SIZE);
}
