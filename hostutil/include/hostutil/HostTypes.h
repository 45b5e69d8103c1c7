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
#endif

#if defined(_WIN32)
#define HOSTUTIL_EXPORT __declspec(dllexport)
#else
#define HOSTUTIL_EXPORT __attribute__((visibility("default")))
#endif

#endif  // HOSTUTIL_HOSTTYPES_H
