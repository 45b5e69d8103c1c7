// The registry functions the module reads its settings with.
//
// On Windows these are the system's own. Elsewhere they are served from a registry
// file in the format the registry editor exports (.reg, both encodings), named by
// the environment variable ORVANE_REGISTRY, else /etc/orvane/registry.reg. The
// stand-in behaves as the real functions do: names compare without regard to case,
// a text value comes back with its terminating NUL, a buffer that is too small gives
// ERROR_MORE_DATA with the size needed, and the access asked for is honoured (read
// access needs a readable file, write access a writable one). The file is read when
// a key is opened; a key handle holds a copy of the key's values. Only a regular file
// of at most 16 MiB is read, opened without blocking: anything else counts as no
// registry, so a FIFO or a terminal never holds up a load.
#ifndef ORVANE_PLATFORM_REGISTRY_H
#define ORVANE_PLATFORM_REGISTRY_H

#include "hostutil/HostTypes.h"

// As the system's headers declare them on Windows.
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef DWORD REGSAM;

#ifdef _WIN32

// The system's own functions (advapi32), declared here as its headers declare
// them, so that the module's sources need none of the system's headers.
extern "C" {
__declspec(dllimport) LONG __stdcall RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions,
                                                   REGSAM samDesired, PHKEY phkResult);
__declspec(dllimport) LONG __stdcall RegQueryValueExA(HKEY hKey, LPCSTR lpValueName,
                                                      LPDWORD lpReserved, LPDWORD lpType,
                                                      LPBYTE lpData, LPDWORD lpcbData);
__declspec(dllimport) LONG __stdcall RegCloseKey(HKEY hKey);
}

// Where the system's headers came first, their definitions stand.
#ifndef HKEY_USERS
// Sign-extended on 64-bit Windows, as the system defines it.
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<intptr_t>(INT32_MIN + 3)))
#endif
#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif
#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif
#ifndef KEY_READ
#define KEY_READ 0x20019u
#endif
#ifndef REG_SZ
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#endif

#else

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005u)))

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegCloseKey(HKEY hKey);

#endif  // _WIN32

#include <string>

namespace orvane {

// Why the settings file could not serve the latest RegOpenKeyExA that read it: true
// with the file's path and a short reason ("no such key", "not a regular file", ..).
// False when that open used the file, when no ORVANE_REGISTRY is set and the default
// file does not exist, and always where the system's registry serves the keys.
bool RegLastOpenProblem(std::string &strFile, std::string &strReason);

// Where the registry functions find the keys, for a line that names it: the settings
// file they read (ORVANE_REGISTRY, else the default file), or "the registry" where
// the system's registry serves them.
std::string RegSource();

}  // namespace orvane

#endif  // ORVANE_PLATFORM_REGISTRY_H
