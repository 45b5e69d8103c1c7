// The module object and its load/unload hooks; compiled into the shared module only.

#include "module/DriverApp.h"
#include "platform/WinApp.h"

CDriverApp theApp;

namespace {
// Built after theApp and destroyed before it: InitInstance at load, ExitInstance at
// unload.
CModuleLifetime s_lifetime(theApp);
}  // namespace
