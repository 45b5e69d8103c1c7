/* A Windows host as Microsoft's compiler builds one: C, the MSVC ABI, linked by
 * Microsoft's rules against hostutil.lib, and no C run time (the Windows SDK and
 * the run time are not on this machine, so the few system functions are declared
 * here and come from a kernel32.lib made for the test).
 *
 * It loads orvanevc.dll with LoadLibraryA, looks every export up through its
 * PFN_ type, starts sensor 1, takes records from a vehicle sending to the port of
 * the registry's settings, reads the link statistics, resets the sensor, takes
 * records again, shuts it down and unloads the module, checking each step. It
 * prints what it does and exits 0 when every step held, 1 at the first that did
 * not. ORVANE_EXPECT_PORT names the port the settings give.
 */
#include "OrvaneVC.h"
#include "hostutil/SensorData.h"

/* Of windows.h. */
typedef void *HANDLE;
typedef void *HMODULE;
typedef long long(__stdcall *FARPROC)(void);
#define STD_OUTPUT_HANDLE ((DWORD)-11)
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD nStdHandle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE hFile, const void *pBuffer, DWORD cbWrite,
                                               DWORD *pcbWritten, void *pOverlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int uExitCode);
__declspec(dllimport) HMODULE __stdcall LoadLibraryA(LPCSTR pszName);
__declspec(dllimport) HMODULE __stdcall GetModuleHandleA(LPCSTR pszName);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE hModule, LPCSTR pszName);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HMODULE hModule);
__declspec(dllimport) void __stdcall Sleep(DWORD dwMilliseconds);
__declspec(dllimport) DWORD __stdcall GetTickCount(void);
__declspec(dllimport) DWORD
    __stdcall GetEnvironmentVariableA(LPCSTR pszName, LPSTR pszValue, DWORD cchValue);
long _InterlockedIncrement(long volatile *plValue);
long _InterlockedCompareExchange(long volatile *plValue, long lExchange, long lComparand);

/* The compiler's reference when floating point is used; the run time defines it. */
int _fltused = 0;

/* What the compiler may call for a structure's initialisation or copy. */
void *memset(void *pDest, int iValue, size_t cb) {
  volatile unsigned char *pby = (volatile unsigned char *)pDest;
  while (cb-- > 0) *pby++ = (unsigned char)iValue;
  return pDest;
}
void *memcpy(void *pDest, const void *pSource, size_t cb) {
  volatile unsigned char *pbyDest = (volatile unsigned char *)pDest;
  const unsigned char *pbySource = (const unsigned char *)pSource;
  while (cb-- > 0) *pbyDest++ = *pbySource++;
  return pDest;
}

static void Print(const char *pszText) {
  DWORD cchText = 0;
  DWORD cbWritten = 0;
  while (pszText[cchText] != '\0') ++cchText;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), pszText, cchText, &cbWritten, NULL);
}

static void PrintNumber(unsigned long ulValue) {
  char szDigits[16];
  int i = (int)sizeof szDigits - 1;
  szDigits[i] = '\0';
  do {
    szDigits[--i] = (char)('0' + ulValue % 10);
    ulValue /= 10;
  } while (ulValue != 0 && i > 0);
  Print(szDigits + i);
}

static int Check(int bHolds, const char *pszWhat) {
  Print(bHolds ? "ok: " : "FAILED: ");
  Print(pszWhat);
  Print("\n");
  return bHolds;
}

/* The record sink: on the module's receive thread. */
static volatile long s_lRecords; /* records of the right size for sensor 1 */
static volatile long s_lWrong;   /* any other */
static volatile long s_lStarted; /* 1 once the Startup line came */

static int OnRecord(void *pContext, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
                    uint32_t dwLength) {
  (void)pContext;
  if (pbyRecord != NULL && pHeader->iSensorIndex == 1 && pHeader->dwLength == dwLength &&
      (dwLength == 100 + 25 * 128 || dwLength == 100 + 5 * 128)) {
    _InterlockedIncrement(&s_lRecords);
  } else {
    _InterlockedIncrement(&s_lWrong);
  }
  return 1;
}

static int StartsWith(const char *pszText, const char *pszStart) {
  while (*pszStart != '\0') {
    if (*pszText++ != *pszStart++) return 0;
  }
  return 1;
}

static int OnLog(int iLevel, int iStatus, int iCode, const char *pszText) {
  (void)iLevel;
  (void)iStatus;
  (void)iCode;
  if (StartsWith(pszText, "[OrvaneVC] Startup (Index: 1, AutoStart: 0)")) {
    _InterlockedCompareExchange(&s_lStarted, 1, 0);
  }
  Print("log: ");
  Print(pszText);
  Print("\n");
  return 1;
}

/* Waits up to 10 s until lWanted records have come. */
static int WaitForRecords(long lWanted) {
  const DWORD dwStart = GetTickCount();
  while (_InterlockedCompareExchange(&s_lRecords, 0, 0) < lWanted) {
    if (GetTickCount() - dwStart > 10000) return 0;
    Sleep(10);
  }
  return 1;
}

static unsigned long ExpectedPort(void) {
  char szValue[16];
  unsigned long ulPort = 0;
  const DWORD cch = GetEnvironmentVariableA("ORVANE_EXPECT_PORT", szValue, sizeof szValue);
  DWORD i;
  for (i = 0; i < cch && i < sizeof szValue && szValue[i] >= '0' && szValue[i] <= '9'; ++i) {
    ulPort = ulPort * 10 + (unsigned long)(szValue[i] - '0');
  }
  return ulPort;
}

#define LOOK_UP(hModule, name) ((PFN_##name)GetProcAddress(hModule, #name))

static int Run(void) {
  HMODULE hModule;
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
  tagSENSORINFO info = {0};
  ORVANE_LINK_STATISTICS stats = {0};
  long lBeforeReset;

  /* Before the first start, so that no record is refused. */
  HostUtilSetRecordSink(OnRecord, NULL);
  hModule = LoadLibraryA("orvanevc.dll");
  if (!Check(hModule != NULL, "LoadLibraryA(\"orvanevc.dll\")")) return 0;
  pStartup = LOOK_UP(hModule, Startup);
  pShutdown = LOOK_UP(hModule, Shutdown);
  pIdentify = LOOK_UP(hModule, Identify);
  pLoad = LOOK_UP(hModule, Load);
  pGetModuleVersion = LOOK_UP(hModule, GetModuleVersion);
  pSendCommand = LOOK_UP(hModule, SendCommand);
  pRetrieveStatus = LOOK_UP(hModule, RetrieveStatus);
  pRouteMessage = LOOK_UP(hModule, RouteMessage);
  pResetSensor = LOOK_UP(hModule, ResetSensor);
  pIsSensorHealthy = LOOK_UP(hModule, IsSensorHealthy);
  pGetLinkStatistics = LOOK_UP(hModule, GetLinkStatistics);
  if (!Check(pStartup && pShutdown && pIdentify && pLoad && pGetModuleVersion && pSendCommand &&
                 pRetrieveStatus && pRouteMessage && pResetSensor && pIsSensorHealthy &&
                 pGetLinkStatistics,
             "every export found through GetProcAddress")) {
    return 0;
  }
  if (!Check(pGetModuleVersion() == 3.0, "GetModuleVersion() is 3.0")) return 0;

  info.iIndex = 1;
  if (!Check(pStartup(&info, 0, 0, 0, OnLog, 0) == TRUE, "Startup(1)")) return 0;
  if (!Check(s_lStarted == 1, "the Startup line reached the log callback")) return 0;
  if (!Check(StartsWith(info.szDescription, "Orvane VC") && info.dwDeviceId == 11100 &&
                 info.dwDescribeCode == 5,
             "Startup described the sensor in the record")) {
    return 0;
  }
  if (!Check(pSendCommand(1, 0, NULL) == TRUE && pLoad(NULL, NULL, NULL, 1) == FALSE &&
                 pIdentify(NULL, 1) == FALSE && pRouteMessage(NULL, 0, 0, 0, 1) == FALSE &&
                 pRetrieveStatus(NULL, NULL, NULL, NULL, 1) == FALSE,
             "the other calls answer as documented")) {
    return 0;
  }
  if (!Check(WaitForRecords(4), "records from the vehicle")) return 0;

  stats.cbSize = sizeof stats;
  if (!Check(pGetLinkStatistics(1, &stats) == TRUE, "GetLinkStatistics(1)")) return 0;
  Print("frames ");
  PrintNumber((unsigned long)stats.ullFrames[0]);
  Print(" + ");
  PrintNumber((unsigned long)stats.ullFrames[1]);
  Print(", records ");
  PrintNumber((unsigned long)stats.ullRecords[0]);
  Print(" + ");
  PrintNumber((unsigned long)stats.ullRecords[1]);
  Print(", port ");
  PrintNumber(stats.wPort);
  Print("\n");
  if (!Check(stats.ullFrames[0] > 0 && stats.ullRecords[0] + stats.ullRecords[1] >= 4 &&
                 stats.dwAddress == 0x7F000001u && stats.wPort == ExpectedPort(),
             "the statistics: frames, records and the settings in force")) {
    return 0;
  }

  lBeforeReset = _InterlockedCompareExchange(&s_lRecords, 0, 0);
  if (!Check(pResetSensor(1) == TRUE && pIsSensorHealthy(1) == TRUE, "ResetSensor(1), healthy")) {
    return 0;
  }
  if (!Check(WaitForRecords(lBeforeReset + 4), "records after the reset")) return 0;
  if (!Check(s_lWrong == 0, "every record whole and for sensor 1")) return 0;

  if (!Check(pShutdown(1) == TRUE, "Shutdown(1)")) return 0;
  HostUtilSetRecordSink(NULL, NULL);
  if (!Check(FreeLibrary(hModule) != 0, "FreeLibrary")) return 0;
  if (!Check(GetModuleHandleA("orvanevc.dll") == NULL, "the module is unloaded")) return 0;
  Print("records: ");
  PrintNumber((unsigned long)s_lRecords);
  Print("\n");
  return 1;
}

void HostMain(void) { ExitProcess(Run() ? 0 : 1); }
