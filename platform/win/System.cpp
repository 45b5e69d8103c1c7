// The framework's doors to the system that differ by platform: Windows.

// winsock2.h before windows.h, or windows.h brings the old Winsock in.
#include <winsock2.h>
// (apart, so that the order stays)
#include <windows.h>

#include "platform/Afx.h"
#include "platform/ModuleHold.h"
// After the system's headers, so that the compiler checks its declarations
// against theirs.
#include "platform/Registry.h"

static_assert(KEY_READ == 0x20019u && ERROR_MORE_DATA == 234L && REG_SZ == 1 && REG_BINARY == 3 &&
                  REG_DWORD == 4 && REG_EXPAND_SZ == 2 && REG_MULTI_SZ == 7 && REG_QWORD == 11,
              "the values platform/Registry.h gives");

BOOL AfxSocketInit(void *pData) {
  if (pData != nullptr) return FALSE;
  WSADATA data;
  // The reference is kept for good, as the framework keeps it: giving it back
  // would fall to the unload, where the loader lock is held.
  return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? TRUE : FALSE;
}

namespace {

// This library, found by an address inside it.
HMODULE ThisModule(DWORD dwFlags) {
  HMODULE hModule = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | dwFlags,
                            reinterpret_cast<LPCWSTR>(&ThisModule), &hModule)
             ? hModule
             : nullptr;
}

}  // namespace

// The system's registry has no settings file that could go unused.
bool orvane::RegLastOpenProblem(std::string & /*strFile*/, std::string & /*strReason*/) {
  return false;
}

std::string orvane::RegSource() { return "the registry"; }

bool orvane::HoldModule() { return ThisModule(0) != nullptr; }

void orvane::ReleaseModule() {
  if (HMODULE hModule = ThisModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    FreeLibrary(hModule);
  }
}
