/* A host that links orvanevc.lib, as a Visual Studio project may: the module is
 * loaded with the program, its exports bound by the import library. Only the
 * calls that start nothing; exits 0 when each answers as documented. */
#include "OrvaneVC.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int uExitCode);

int _fltused = 0;

void HostMain(void) {
  ORVANE_LINK_STATISTICS stats;
  stats.cbSize = sizeof stats;
  ExitProcess(GetModuleVersion() == 3.0 && IsSensorHealthy(-7) == TRUE &&
                      ResetSensor(-7) == FALSE && Shutdown(-7) == FALSE &&
                      GetLinkStatistics(-7, &stats) == FALSE
                  ? 0
                  : 1);
}
