#include "headers_c99.h"

#include <dlfcn.h>
#include <string.h>

#include "OrvaneFrame.h"
#include "OrvaneRecord.h"
#include "OrvaneVC.h"
#include "hostutil/SensorData.h"

/* Builds a type-1 frame around a 96-byte payload. */
void BuildOrvaneFrame(unsigned char frame[ORVANE_FRAME_LENGTH],
                      const unsigned char payload[ORVANE_FRAME_PAYLOAD_SIZE]) {
  /* The payload must not overlap the frame: the memset below would wipe it after its sum was
     taken, and memcpy does not allow overlap. */
  uint32_t sum = OrvaneFrameChecksum(payload, ORVANE_FRAME_PAYLOAD_SIZE);
  /* Leaves every header byte zero except the type and the checksum set below. */
  memset(frame, 0, ORVANE_FRAME_LENGTH);
  frame[ORVANE_FRAME_TYPE_OFFSET] = ORVANE_FRAME_TYPE_1;
  memcpy(frame + ORVANE_FRAME_PAYLOAD_OFFSET, payload, ORVANE_FRAME_PAYLOAD_SIZE);
  /* Shifts store the sum low byte first whatever the host's byte order, which copying the integer
     would not. */
  frame[ORVANE_FRAME_CHECKSUM_OFFSET + 0] = (unsigned char)sum;
  frame[ORVANE_FRAME_CHECKSUM_OFFSET + 1] = (unsigned char)(sum >> 8);
  frame[ORVANE_FRAME_CHECKSUM_OFFSET + 2] = (unsigned char)(sum >> 16);
  frame[ORVANE_FRAME_CHECKSUM_OFFSET + 3] = (unsigned char)(sum >> 24);
}

uint32_t C99FrameChecksum(const unsigned char *pbyPayload, size_t cbPayload) {
  return OrvaneFrameChecksum(pbyPayload, cbPayload);
}

/* ISO C has no cast from an object pointer to a function pointer; memcpy of the
 * pointer's bytes is the portable form that dlsym's users rely on. */
#define LOOK_UP(name, found)                  \
  do {                                        \
    void *pSymbol = dlsym(hModule, #name);    \
    memcpy(&p##name, &pSymbol, sizeof pSymbol); \
    if (p##name != NULL) ++(found);           \
  } while (0)

/* Returns the number of exports found, or -1 as soon as a call gives an unexpected answer. A
   missing export lowers the count and its call is skipped. */
int C99LookUpExports(void *hModule, double *pdVersion) {
  int iFound = 0;
  PFN_Startup pStartup = NULL;
  PFN_Shutdown pShutdown = NULL;
  PFN_Identify pIdentify = NULL;
  PFN_Load pLoad = NULL;
  PFN_GetModuleVersion pGetModuleVersion = NULL;
  PFN_SendCommand pSendCommand = NULL;
  PFN_RetrieveStatus pRetrieveStatus = NULL;
  PFN_RouteMessage pRouteMessage = NULL;
  PFN_ResetSensor pResetSensor = NULL;
  PFN_IsSensorHealthy pIsSensorHealthy = NULL;
  PFN_GetLinkStatistics pGetLinkStatistics = NULL;
  ORVANE_LINK_STATISTICS stats;
  /* LOOK_UP builds the local's name from the export's, so each pointer must be called p plus the
     export's name, and hModule must be in scope. */
  LOOK_UP(Startup, iFound);
  LOOK_UP(Shutdown, iFound);
  LOOK_UP(Identify, iFound);
  LOOK_UP(Load, iFound);
  LOOK_UP(GetModuleVersion, iFound);
  LOOK_UP(SendCommand, iFound);
  LOOK_UP(RetrieveStatus, iFound);
  LOOK_UP(RouteMessage, iFound);
  LOOK_UP(ResetSensor, iFound);
  LOOK_UP(IsSensorHealthy, iFound);
  LOOK_UP(GetLinkStatistics, iFound);
  *pdVersion = pGetModuleVersion != NULL ? pGetModuleVersion() : 0.0;
  /* Calls that change nothing on an index nobody started (Startup and Shutdown
   * would move the start count), so most types are also called through. */
  if (pIsSensorHealthy != NULL && pIsSensorHealthy(-7) != TRUE) return -1;
  /* From here on the expected answer is FALSE; the health query above is the one that must say
     TRUE for such an index. */
  if (pResetSensor != NULL && pResetSensor(-7) != FALSE) return -1;
  if (pSendCommand != NULL && pSendCommand(-7, 0, NULL) != FALSE) return -1;
  if (pIdentify != NULL && pIdentify(NULL, -7) != FALSE) return -1;
  if (pLoad != NULL && pLoad(NULL, NULL, NULL, -7) != FALSE) return -1;
  if (pRetrieveStatus != NULL && pRetrieveStatus(NULL, NULL, NULL, NULL, -7) != FALSE) return -1;
  if (pRouteMessage != NULL && pRouteMessage(NULL, 0, 0, 0, -7) != FALSE) return -1;
  memset(&stats, 0, sizeof stats);
  /* Set after the memset, which would clear it. */
  stats.cbSize = sizeof stats;
  if (pGetLinkStatistics != NULL && pGetLinkStatistics(-7, &stats) != FALSE) return -1;
  return iFound;
}

void C99LinkStatisticsLayout(size_t acbLayout[8]) {
  acbLayout[0] = sizeof(ORVANE_LINK_STATISTICS);
  acbLayout[1] = ORVANE_LINK_STATISTICS_MIN_SIZE;
  acbLayout[2] = offsetof(ORVANE_LINK_STATISTICS, ullDatagrams);
  acbLayout[3] = offsetof(ORVANE_LINK_STATISTICS, dwLastForeignSender);
  acbLayout[4] = offsetof(ORVANE_LINK_STATISTICS, ullKernelDrops);
  acbLayout[5] = offsetof(ORVANE_LINK_STATISTICS, ullRecordsRefused);
  acbLayout[6] = offsetof(ORVANE_LINK_STATISTICS, dwReceiveBuffer);
  acbLayout[7] = ORVANE_LINK_STATISTICS_FIELDS_SIZE;
}

/* Entries 2, 4 and 5 (payload size, checksum offset, payload offset) are also used by the test to
   build its frames, so reordering breaks more than the comparison. */
void C99FrameLayout(unsigned int auiLayout[8]) {
  auiLayout[0] = ORVANE_FRAME_HEADER_SIZE;
  auiLayout[1] = ORVANE_FRAME_LENGTH;
  auiLayout[2] = ORVANE_FRAME_PAYLOAD_SIZE;
  auiLayout[3] = ORVANE_FRAME_TYPE_OFFSET;
  auiLayout[4] = ORVANE_FRAME_CHECKSUM_OFFSET;
  auiLayout[5] = ORVANE_FRAME_PAYLOAD_OFFSET;
  auiLayout[6] = ORVANE_FRAME_TYPE_1;
  auiLayout[7] = ORVANE_FRAME_TYPE_2;
}

void C99RecordFields(const unsigned char *pbyRecord, uint32_t *pdwQueue, uint32_t *pdwFrames) {
  *pdwQueue = OrvaneRecordGet32(pbyRecord, ORVANE_RECORD_QUEUE_OFFSET);
  *pdwFrames = OrvaneRecordGet32(pbyRecord, ORVANE_RECORD_FRAME_COUNT_OFFSET);
}
