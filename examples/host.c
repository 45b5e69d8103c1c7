/* A complete host of the OrvaneVC module, in C99 (it is valid C++ too).
 *
 *   host MODULE [RECORDS]
 *
 * Loads the module, installs a record sink, starts sensor 1, prints one line per
 * record and every log line, and once RECORDS records (default 10) have arrived
 * resets the sensor, reads its health, shuts it down and unloads the module. Exits
 * 0 when all the records came, 1 after 10 s without a record or on an error, 2 on
 * bad usage. The settings (vehicle address, port) come from the file that
 * ORVANE_REGISTRY names, read when the module is loaded; write one with
 *   orvane-host --write-settings my.reg --address 127.0.0.1 --port 3100
 *
 * Build: cc -std=c99 host.c $(pkg-config --cflags --libs orvanevc) -ldl -lpthread
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "OrvaneRecord.h"
#include "OrvaneVC.h"
#include "hostutil/SensorData.h"

/* What the record sink has seen; the sink runs on the module's receive thread. */
typedef struct {
  pthread_mutex_t mutex;
  pthread_cond_t arrived; /* signalled for every record */
  long lRecords;          /* records taken */
} RecordCount;

/* The record's bytes are valid only during the call: copy what you keep. */
static int OnRecord(void *pContext, const tagRECORDHEADER *pHeader,
                    const unsigned char *pbyRecord, uint32_t dwLength) {
  RecordCount *pCount = (RecordCount *)pContext;
  if (dwLength < ORVANE_RECORD_OVERHEAD) return 0; /* refused: not a record */
  printf("sensor %d queue %u frames %u bytes %u\n", (int)pHeader->iSensorIndex,
         (unsigned)OrvaneRecordGet32(pbyRecord, ORVANE_RECORD_QUEUE_OFFSET),
         (unsigned)OrvaneRecordGet32(pbyRecord, ORVANE_RECORD_FRAME_COUNT_OFFSET),
         (unsigned)dwLength);
  fflush(stdout);
  pthread_mutex_lock(&pCount->mutex);
  ++pCount->lRecords;
  pthread_cond_signal(&pCount->arrived);
  pthread_mutex_unlock(&pCount->mutex);
  return 1; /* taken */
}

/* Every line of the module; level 2 are the health reports. The return value is
 * not used by the module. */
static int OnLog(int iLevel, int iStatus, int iCode, const char *pszText) {
  printf("log level %d status %d code %d: %s\n", iLevel, iStatus, iCode, pszText);
  fflush(stdout);
  return 1;
}

/* ISO C has no cast from an object pointer to a function pointer: copy the bytes. */
static void *Symbol(void *hModule, const char *pszName, void *pfn, size_t cbPfn) {
  void *pSymbol = dlsym(hModule, pszName);
  if (pSymbol == NULL) fprintf(stderr, "host: %s not found in the module\n", pszName);
  memcpy(pfn, &pSymbol, cbPfn);
  return pSymbol;
}

/* Waits until lWanted records have arrived, or 10 s have passed without one. */
static int WaitForRecords(RecordCount *pCount, long lWanted) {
  long lSeen;
  pthread_mutex_lock(&pCount->mutex);
  lSeen = pCount->lRecords;
  while (pCount->lRecords < lWanted) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    while (pCount->lRecords == lSeen) {
      if (pthread_cond_timedwait(&pCount->arrived, &pCount->mutex, &deadline) != 0) break;
    }
    if (pCount->lRecords == lSeen) break; /* 10 s of silence */
    lSeen = pCount->lRecords;
  }
  lSeen = pCount->lRecords;
  pthread_mutex_unlock(&pCount->mutex);
  return lSeen >= lWanted;
}

int main(int argc, char **argv) {
  RecordCount count;
  void *hModule;
  PFN_Startup pStartup;
  PFN_Shutdown pShutdown;
  PFN_ResetSensor pResetSensor;
  PFN_IsSensorHealthy pIsSensorHealthy;
  tagSENSORINFO info;
  long lWanted = 10;
  long lGot;
  int bAll;
  BOOL bReset;

  if (argc == 3) {
    char *pszEnd = NULL;
    lWanted = strtol(argv[2], &pszEnd, 10);
    if (*argv[2] < '0' || *argv[2] > '9' || *pszEnd != '\0' || lWanted <= 0) argc = 0;
  }
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: host MODULE [RECORDS]\n");
    return 2;
  }
  pthread_mutex_init(&count.mutex, NULL);
  pthread_cond_init(&count.arrived, NULL);
  count.lRecords = 0;

  /* The sink lives in the utility library, which the host links; install it before
   * the first sensor starts so that no record is refused. */
  HostUtilSetRecordSink(OnRecord, &count);

  hModule = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (hModule == NULL) {
    fprintf(stderr, "host: %s\n", dlerror());
    return 1;
  }
  if (!Symbol(hModule, "Startup", &pStartup, sizeof pStartup) ||
      !Symbol(hModule, "Shutdown", &pShutdown, sizeof pShutdown) ||
      !Symbol(hModule, "ResetSensor", &pResetSensor, sizeof pResetSensor) ||
      !Symbol(hModule, "IsSensorHealthy", &pIsSensorHealthy, sizeof pIsSensorHealthy)) {
    dlclose(hModule);
    return 1;
  }

  memset(&info, 0, sizeof info);
  info.iIndex = 1;
  if (!pStartup(&info, 0, 0, 0, OnLog, 0)) {
    fprintf(stderr, "host: Startup(1) failed\n");
    dlclose(hModule);
    return 1;
  }
  printf("started sensor 1: %s\n", info.szDescription);
  fflush(stdout);

  bAll = WaitForRecords(&count, lWanted);

  /* A reset sets the verdict at once and logs no health line: read it. */
  bReset = pResetSensor(1);
  printf("reset %s, healthy %s\n", bReset ? "TRUE" : "FALSE",
         pIsSensorHealthy(1) ? "TRUE" : "FALSE");
  pShutdown(1);
  HostUtilSetRecordSink(NULL, NULL);
  dlclose(hModule);

  pthread_mutex_lock(&count.mutex);
  lGot = count.lRecords;
  pthread_mutex_unlock(&count.mutex);
  printf("%ld records\n", lGot);
  if (!bAll) fprintf(stderr, "host: no record for 10 s\n");
  return bAll ? 0 : 1;
}
