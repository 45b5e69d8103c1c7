// OrvaneVC: the sensor driver module for vehicle computers ("Orvane VC").
//
// A host loads liborvanevc.so (orvanevc.dll on Windows) and drives it through the
// ten plain C functions below (__cdecl), and may ask for the link's statistics
// through an eleventh, GetLinkStatistics.
//
// Conventions
// - Every function but GetModuleVersion names one sensor by an index the host
//   chooses (-1 means none). BOOL results are exactly 1 (TRUE) or 0 (FALSE).
// - Any function may be called from any thread, also several at once; the module
//   serialises the calls that touch sensors.
// - The host owns every buffer it passes; the module keeps no pointer to one after
//   the call returns. Pointers may be NULL only where said; a NULL where one is
//   required gives the failure value, never a crash.
// - Records reach the host through the utility library's record sink
//   (hostutil/SensorData.h, HostUtilSetRecordSink), on the module's receive
//   thread; their layout is in OrvaneRecord.h. Progress and trouble reach it as
//   text lines through the log callback passed to the first Startup, one line at a
//   time, on the thread that writes the line: the host's own calling thread for
//   the lines of Startup, Shutdown, Identify, GetModuleVersion, SendCommand,
//   RouteMessage, ResetSensor and IsSensorHealthy; the module's health thread for
//   the health reports (level 2) and the lines that explain a link taking no
//   frames. Never the receive thread.
// - The log callback and the record sink must return without calling any of the
//   exported functions, GetLinkStatistics included. The log callback runs under the
//   module's host lock, and for Startup's lines and the health reports under its
//   sensor lock too; every export but Load takes the sensor lock or writes a line,
//   so a call from the callback deadlocks. The sink runs on the receive thread
//   while the module holds the lock of its subscriber list, which Startup, Shutdown
//   and ResetSensor wait for while they hold the sensor lock; so a call from the
//   sink into any export that takes the sensor lock (all but GetModuleVersion and
//   Load) can deadlock against one of those on another thread. Both may call the
//   utility library's HostUtilSetRecordSink: the sink may replace or remove itself,
//   and the change takes effect with the next record.
// - The settings (vehicle address and port) are read once, when the module is
//   loaded, from the file that ORVANE_REGISTRY names: a host that links the module
//   sets it before the process starts, one that uses dlopen before the dlopen. On
//   Windows they come from the registry, read access only:
//   HKEY_USERS\.DEFAULT\SOFTWARE\Zeltha\5183\Orvane. "Address" is text, "Port" a
//   dword; a value of another type is not used: the default stands for it, and the
//   first Startup names it.
// - Unloading on Windows: while a sensor is registered or the health watch runs
//   (from a Startup that succeeds until a Shutdown leaves no start counted and no
//   sensor registered), the module holds a reference to its own DLL, since an
//   unload could not stop its threads (the loader lock). A Startup that fails
//   leaves that reference as it found it. A FreeLibrary while sensors run only
//   lowers the count; load the module again to shut them down. So: shut down every
//   sensor you started, then FreeLibrary; never free the module while one of your
//   calls into it runs.
// - The log callback's result is not used. A record that the sink refuses (returns
//   0) is dropped for that sensor alone and not retried; the other sensors get it.
#ifndef ORVANEVC_H
#define ORVANEVC_H

#include <stddef.h>
#include <stdint.h>

#include "hostutil/HostTypes.h"

/* The link settings' defaults: what the module uses without an "Address" or a
 * "Port" setting. */
#define ORVANE_DEFAULT_ADDRESS "127.0.0.1"
#define ORVANE_DEFAULT_PORT 3100u

#if defined(_WIN32) && defined(ORVANE_BUILDING_MODULE)
#define ORVANE_API __declspec(dllexport)
#elif defined(_WIN32)
#define ORVANE_API __declspec(dllimport)
#else
#define ORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The host's log callback. iLevel: 0 or 1 for the entry points' lines ("[OrvaneVC]
// ..."), 2 for health reports. iStatus, iCode: -1 for the entry points' lines; for a
// health report iStatus is 1 when the sensor responds and 0 when it does not, and
// iCode is 2. pszText: the finished line, valid only during the call.
typedef int (*LOGCALLBACK)(int iLevel, int iStatus, int iCode, const char *pszText);

#pragma pack(push, 1)
// The host's sensor record: read and written by Startup, handed to Identify. At
// least 176 bytes; the module touches only the fields named here.
typedef struct tagSENSORINFO {
  char szDescription[64];  // 0: "Orvane VC", NUL-padded, written by Startup
  DWORD dwHostCode64;       // 64: written 1 by Startup
  DWORD dwHostCode68;       // 68: written 0 by Startup
  DWORD dwHostCode72;       // 72: written 3 by Startup
  int32_t iIndex;           // 76: the sensor index, read by Startup
  DWORD dwDescribeCode;     // 80: written 5 by Startup
  DWORD dwHostCode84;       // 84: written 2 by Startup
  BYTE byReserved88[72];    // 88: not touched
  int32_t bActivateOnStartup;  // 160: non-zero: active from its start
  DWORD dwHostCode164;      // 164: written 0 by Startup
  BYTE byReserved168[4];    // 168: not touched
  DWORD dwDeviceId;         // 172: written 11100 by Startup
} tagSENSORINFO;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(tagSENSORINFO) == 176, "tagSENSORINFO is 176 bytes");
static_assert(offsetof(tagSENSORINFO, iIndex) == 76, "tagSENSORINFO layout");
static_assert(offsetof(tagSENSORINFO, dwDescribeCode) == 80, "tagSENSORINFO layout");
static_assert(offsetof(tagSENSORINFO, dwHostCode84) == 84, "tagSENSORINFO layout");
static_assert(offsetof(tagSENSORINFO, bActivateOnStartup) == 160, "tagSENSORINFO layout");
static_assert(offsetof(tagSENSORINFO, dwHostCode164) == 164, "tagSENSORINFO layout");
static_assert(offsetof(tagSENSORINFO, dwDeviceId) == 172, "tagSENSORINFO layout");
#endif

// Creates and starts the sensor of pInfo->iIndex, writes its description into
// *pInfo. The first call of all (and the first after every sensor has been shut
// down) installs pfnLog (NULL allowed: lines are dropped). The notify thread and
// the two message numbers are kept by the sensor but nothing is ever posted to
// them; dwReserved is ignored. pInfo->bActivateOnStartup is stored and logged
// ("AutoStart"); the sensor receives from its start either way. A port that
// cannot be opened does not fail the start: the sensor is unhealthy at once, the
// start that tried logs "[OrvaneVC] UDP port <port> cannot be opened: <reason>.",
// and ResetSensor tries again. Settings that no start takes (an Address that is not
// a dotted IPv4 address, a Port of 0 or above 65535) fail it with one line that
// names the value and the rule, e.g. "[OrvaneVC] Port 70000 in the settings is
// outside 1-65535.".
ORVANE_API BOOL Startup(tagSENSORINFO *pInfo, DWORD dwNotifyThreadId, unsigned int uiDataReadyMessage,
                        unsigned int uiReplyReadyMessage, LOGCALLBACK pfnLog, DWORD dwReserved);
// Stops and deletes the sensor. Every call lowers the start count that Startup
// raises, also for an index not started; once the count is 0 and no sensor is
// left, the call removes the log callback (after its own line) and stops the
// health watch. A sensor still started keeps both.
ORVANE_API BOOL Shutdown(int iSensorIndex);
// FALSE for the module's vehicle sensors; *pInfo is not touched.
ORVANE_API BOOL Identify(tagSENSORINFO *pInfo, int iSensorIndex);
// Always FALSE; reads none of its arguments.
ORVANE_API BOOL Load(unsigned char *pbyBuffer, DWORD *pdwValue1, DWORD *pdwValue2, int iSensorIndex);
// 3.0 once loaded.
ORVANE_API double GetModuleVersion(void);
// TRUE for a started vehicle sensor. pszCommand may be NULL.
ORVANE_API BOOL SendCommand(int iSensorIndex, int iCommand, char *pszCommand);
// FALSE for the module's vehicle sensors, after writing 0, 0 and -1 through the
// three pointers that are not NULL; pbyBuffer is not touched.
ORVANE_API BOOL RetrieveStatus(unsigned char *pbyBuffer, DWORD *pdwValue1, DWORD *pdwValue2,
                               int *piValue, int iSensorIndex);
// FALSE for the module's vehicle sensors. dwReserved is ignored.
ORVANE_API BOOL RouteMessage(const unsigned char *pbyMessage, DWORD dwSize, DWORD dwValue,
                             DWORD dwReserved, int iSensorIndex);
// Reopens the shared link; TRUE when it is open again. The sensor's health verdict
// follows the result at once, with no health line: read IsSensorHealthy after it.
ORVANE_API BOOL ResetSensor(int iSensorIndex);
// The sensor's health verdict; TRUE for an index that is not started. Every 5 s
// the health watch takes a sample (silent: no datagram for 1000 ms or more); a
// counter from 0 to 5 goes up with each silent sample and down with each other
// one, and the verdict turns unhealthy when it reaches 5 and healthy when it is
// back at 0, with a health line each time. The samples need not come in a row.
ORVANE_API BOOL IsSensorHealthy(int iSensorIndex);

// What the shared link has seen since it was created: kept across ResetSensor,
// from 0 again for the link that the first Startup after the last Shutdown
// creates. Counters are 64-bit; each is read whole while datagrams arrive, two may
// be a datagram apart.
//
// How it grows: new fields are added at the end only, so an older structure is
// the start of a newer one; no field moves or changes its type. A host sets cbSize
// to the size of the structure it was built with. The module writes only the bytes
// of the fields it defines (ORVANE_LINK_STATISTICS_FIELDS_SIZE), within cbSize:
// never cbSize itself and never the padding after its last field, where a newer
// structure may hold a field of its own, which so keeps what the host put there.
typedef struct ORVANE_LINK_STATISTICS {
  DWORD cbSize;                  // set by the caller; not written
  uint64_t ullDatagrams;         // datagrams read, whatever became of them; not foreign ones
  uint64_t ullFrames[2];         // frames taken into queue 0 (type 1) and queue 1 (type 2)
  uint64_t ullEmpty;             // datagrams refused: no bytes,
  uint64_t ullShort;             //   shorter than the 32-byte header,
  uint64_t ullBadChecksum;       //   a payload that fails the checksum,
  uint64_t ullUnknownType;       //   a type other than 1 or 2,
  uint64_t ullWrongLength;       //   a valid frame of a known type, not 128 bytes long
  uint64_t ullForeign;           // datagrams of another sender than the configured Address
                                 // (0 when it is 0.0.0.0); they reach no queue
  DWORD dwLastForeignSender;     // IPv4 address of the latest of them, host byte order; 0: none
  uint64_t ullKernelDrops;       // datagrams the system dropped, above all for a full receive
                                 // buffer; ~0 where the system cannot tell
  uint64_t ullRecords[2];        // records handed out from queue 0 and queue 1
  uint64_t ullRecordsBySpan[2];  // of them, those that the 1000 ms span closed
  uint64_t ullFramesDiscarded;   // frames thrown away with a partial record (a wrong-length
                                 // frame, a reset)
  uint64_t ullRecordsRefused;    // record writes that a sensor's record channel refused
  DWORD dwLastDatagramTick;      // arrival tick (ms) of the latest datagram; 0: none
  DWORD dwReceiveBuffer;         // receive buffer the system granted, bytes
  // The settings in force, as read when the module was loaded:
  DWORD dwAddress;               // the only sender accepted, host byte order; 0: any
  WORD wPort;                    // the UDP port the link listens on
  // Added later; an older module leaves them as the host set them:
  WORD wSocketOpen;              // 1 while the link's socket is open; 0 while it could not be
                                 // opened (the port taken, say), until a ResetSensor opens it
  DWORD dwTimeSource;            // what dates the records: ORVANE_TIME_*
} ORVANE_LINK_STATISTICS;

// dwTimeSource: where a record's time (the arrival of its first frame) comes from.
#define ORVANE_TIME_NONE 0u   /* no socket is open */
#define ORVANE_TIME_KERNEL 1u /* the system's receive timestamp of each datagram */
#define ORVANE_TIME_READ 2u   /* the clock, read to the nanosecond once per read of the socket */

#ifdef __cplusplus
static_assert(offsetof(ORVANE_LINK_STATISTICS, ullDatagrams) == 8, "ORVANE_LINK_STATISTICS layout");
static_assert(offsetof(ORVANE_LINK_STATISTICS, dwLastForeignSender) == 80,
              "ORVANE_LINK_STATISTICS layout");
static_assert(offsetof(ORVANE_LINK_STATISTICS, ullKernelDrops) == 88,
              "ORVANE_LINK_STATISTICS layout");
static_assert(offsetof(ORVANE_LINK_STATISTICS, dwReceiveBuffer) == 148,
              "ORVANE_LINK_STATISTICS layout");
static_assert(offsetof(ORVANE_LINK_STATISTICS, dwAddress) == 152, "ORVANE_LINK_STATISTICS layout");
static_assert(offsetof(ORVANE_LINK_STATISTICS, wPort) == 156, "ORVANE_LINK_STATISTICS layout");
static_assert(offsetof(ORVANE_LINK_STATISTICS, wSocketOpen) == 158, "ORVANE_LINK_STATISTICS layout");
static_assert(offsetof(ORVANE_LINK_STATISTICS, dwTimeSource) == 160,
              "ORVANE_LINK_STATISTICS layout");
#endif

// The bytes of the fields defined here, from the start to the end of the last
// field (the tail padding left out): the most the module writes. A field added at
// the end moves this to the end of that field.
#define ORVANE_LINK_STATISTICS_FIELDS_SIZE \
  (offsetof(ORVANE_LINK_STATISTICS, dwTimeSource) + sizeof(DWORD))
#ifdef __cplusplus
static_assert(sizeof(ORVANE_LINK_STATISTICS) - ORVANE_LINK_STATISTICS_FIELDS_SIZE <
                  alignof(ORVANE_LINK_STATISTICS),
              "ORVANE_LINK_STATISTICS_FIELDS_SIZE ends at the last field");
#endif

// The size a caller must give at least: cbSize and the first counter.
#define ORVANE_LINK_STATISTICS_MIN_SIZE \
  (offsetof(ORVANE_LINK_STATISTICS, ullDatagrams) + sizeof(uint64_t))

// Copies the statistics of the link that the started sensor iIndex shares into
// *pStats: its first min(pStats->cbSize, ORVANE_LINK_STATISTICS_FIELDS_SIZE) bytes,
// cbSize itself kept; bytes past that are left as they were. FALSE, with nothing
// written, for a NULL pStats, a cbSize below ORVANE_LINK_STATISTICS_MIN_SIZE or
// an index that is not started. Writes no log line.
ORVANE_API BOOL GetLinkStatistics(int iIndex, ORVANE_LINK_STATISTICS *pStats);

// The exports' types, for hosts that look them up with dlsym or GetProcAddress:
//   PFN_Startup pStartup = (PFN_Startup)dlsym(hModule, "Startup");
typedef BOOL (*PFN_Startup)(tagSENSORINFO *pInfo, DWORD dwNotifyThreadId,
                            unsigned int uiDataReadyMessage, unsigned int uiReplyReadyMessage,
                            LOGCALLBACK pfnLog, DWORD dwReserved);
typedef BOOL (*PFN_Shutdown)(int iSensorIndex);
typedef BOOL (*PFN_Identify)(tagSENSORINFO *pInfo, int iSensorIndex);
typedef BOOL (*PFN_Load)(unsigned char *pbyBuffer, DWORD *pdwValue1, DWORD *pdwValue2,
                         int iSensorIndex);
typedef double (*PFN_GetModuleVersion)(void);
typedef BOOL (*PFN_SendCommand)(int iSensorIndex, int iCommand, char *pszCommand);
typedef BOOL (*PFN_RetrieveStatus)(unsigned char *pbyBuffer, DWORD *pdwValue1, DWORD *pdwValue2,
                                   int *piValue, int iSensorIndex);
typedef BOOL (*PFN_RouteMessage)(const unsigned char *pbyMessage, DWORD dwSize, DWORD dwValue,
                                 DWORD dwReserved, int iSensorIndex);
typedef BOOL (*PFN_ResetSensor)(int iSensorIndex);
typedef BOOL (*PFN_IsSensorHealthy)(int iSensorIndex);
// A module without it (one built for the ten exports) has no statistics.
typedef BOOL (*PFN_GetLinkStatistics)(int iIndex, ORVANE_LINK_STATISTICS *pStats);

#ifdef __cplusplus
}
#endif

#endif  // ORVANEVC_H
