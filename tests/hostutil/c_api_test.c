#include "c_api_test.h"

#include <stddef.h>

#include "hostutil/SensorData.h"

_Static_assert(sizeof(tagRECORDHEADER) == 16, "tagRECORDHEADER is 16 bytes in C too");
_Static_assert(offsetof(tagRECORDHEADER, dwLength) == 12, "tagRECORDHEADER layout in C");

static struct {
  int iAccept;          /* what the sink answers */
  int iCalls;           /* sink calls since installed */
  tagRECORDHEADER last; /* header of the last record */
  uint32_t dwLength;    /* length argument of the last call, bytes */
  uint32_t dwByteSum;   /* sum of the last record's bytes */
} g_sink;

static int CSink(void *pContext, const struct tagRECORDHEADER *pHeader,
                 const unsigned char *pbyRecord, uint32_t dwLength) {
  uint32_t i;
  int *piAccept = (int *)pContext;
  g_sink.iCalls++;
  g_sink.last = *pHeader;
  g_sink.dwLength = dwLength;
  g_sink.dwByteSum = 0;
  for (i = 0; i < dwLength; ++i) {
    g_sink.dwByteSum += pbyRecord[i];
  }
  return *piAccept;
}

void CApiInstallSink(int iAccept) {
  g_sink.iAccept = iAccept;
  g_sink.iCalls = 0;
  HostUtilSetRecordSink(CSink, &g_sink.iAccept);
}

void CApiRemoveSink(void) { HostUtilSetRecordSink(NULL, NULL); }

int CApiSinkCalls(void) { return g_sink.iCalls; }
int32_t CApiLastSensorIndex(void) { return g_sink.last.iSensorIndex; }
uint32_t CApiLastTime(void) { return g_sink.last.dwTime; }
uint32_t CApiLastLength(void) { return g_sink.dwLength; }
uint32_t CApiLastByteSum(void) { return g_sink.dwByteSum; }
