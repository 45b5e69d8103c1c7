// The boundary types shared by the utility library, the module and every host.
//
// Widths follow the 32-bit Windows interface the module was first written for:
// DWORD is always 32 bits (never the platform's `unsigned long`, which is 64 bits
// on Linux), BOOL is a 32-bit int, pointers are the platform's.
#ifndef HOSTUTIL_HOSTTYPES_H
#define HOSTUTIL_HOSTTYPES_H

#include <stdint.h>

#ifndef _WIN32
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef uint16_t WORD;
typedef unsigned char BYTE;
typedef int32_t LONG;
#else
// Spelled as the system's headers spell them (there `unsigned long` and `long` are
// 32 bits wide), so that those may be included before or after this one.
typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned short WORD;
typedef unsigned char BYTE;
typedef long LONG;
#endif
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef BYTE *LPBYTE;
typedef DWORD *LPDWORD;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifdef __cplusplus
static_assert(sizeof(DWORD) == 4 && sizeof(BOOL) == 4 && sizeof(WORD) == 2 && sizeof(LONG) == 4,
              "boundary types keep their widths");
#endif

// hostutil.dll exports its interface and everyone else imports it; a test's own
// copy of some of its parts (HOSTUTIL_STATIC) does neither.
#if !defined(_WIN32)
#define HOSTUTIL_EXPORT __attribute__((visibility("default")))
#elif defined(HOSTUTIL_STATIC)
#define HOSTUTIL_EXPORT
#elif defined(HOSTUTIL_BUILDING)
#define HOSTUTIL_EXPORT __declspec(dllexport)
#else
#define HOSTUTIL_EXPORT __declspec(dllimport)
#endif

#endif  // HOSTUTIL_HOSTTYPES_H
