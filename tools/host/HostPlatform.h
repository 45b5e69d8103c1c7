// What orvane-host needs of the system, one file pair per platform (posix/, win/):
// the module library, the stop request, the port check, the machine's addresses,
// the terminal, the wall clock, the keys of a settings file, and the capture
// file's size limit and cut-back after a failed write.
//
// Thread rules: CatchStopRequests first in main, before any thread starts;
// WaitForStop on the main thread; the rest from any thread, the stream functions
// from the one thread that writes the stream.
#ifndef ORVANE_TOOLS_HOST_HOSTPLATFORM_H
#define ORVANE_TOOLS_HOST_HOSTPLATFORM_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace orvhost {

// The module's file name, looked for beside the host.
extern const char kModuleFile[];
// The module --module names by default, and the lines of --help that say so.
std::string DefaultModulePath();
extern const char kModuleHelp[];

// The loaded library, or NULL with *pstrError set to the system's reason.
void *OpenLibrary(const std::string &strPath, std::string *pstrError);
// The address of an export, or NULL.
void *LibrarySymbol(void *pLibrary, const char *pszName);
void CloseLibrary(void *pLibrary);

// Where the module's settings come from, for the host's lines: the settings file
// (*pbEmptyVariable: ORVANE_REGISTRY is set but empty) or the system's registry.
std::string SettingsSource(bool *pbEmptyVariable);
// Whether SettingsSource names a file that does not exist.
bool SettingsMissing(const std::string &strSource);
// The keys of a settings file and the names of their values, for a line that
// says why the module's key is not among them: "the file holds the key K (values:
// port)". Names as the registry compares them (lowercase, the root in capitals).
// Empty where the file cannot be read or parsed, or where no file holds the
// settings (the system's registry).
std::string SettingsFileKeys(const std::string &strFile);
// What stops the host, for --help.
extern const char kStopHelp[];
// The paragraph of --help on where the settings come from.
extern const char kSettingsHelp[];

// Called first in main, before any thread: from then on a stop request (Ctrl-C;
// on POSIX also SIGTERM) waits for WaitForStop instead of ending the process.
void CatchStopRequests();
// True when a stop was requested before the wait ran out.
bool WaitForStop(std::chrono::nanoseconds wait);

// Binds the UDP port as the module will (every interface) and lets it go again;
// an empty text when the port is free.
std::string CheckPortFree(uint16_t wPort);

// The IPv4 addresses of this machine's interfaces that are up, dotted, loopback
// included; empty if the system cannot tell.
std::vector<std::string> LocalIpv4Addresses();

bool IsTerminal(FILE *pFile);
// The terminal's width in columns; 0 when unknown.
size_t TerminalColumns(FILE *pFile);

// UTC now, as seconds and nanoseconds since 1970.
void WallClock(int64_t *pqwSeconds, uint32_t *pdwNanoseconds);
// The local time's parts of a UTC second; false if the system cannot tell.
bool LocalParts(int64_t qwSeconds, tm *pParts);

// Before a stream's first write, for bytes that must reach it as they are (the
// capture, a settings file): no line-end translation, and on a system without a
// way to drop stdio's buffer (DropBuffered), no buffer.
void PrepareBinaryStream(FILE *pFile);
// After a failed write: drops what stdio still holds for the file, so that it
// does not reach the file later.
void DropBuffered(FILE *pFile);
// Writes the text whole and flushes it: false, with errno set, when it did not go
// out. A reader that has gone away (a closed pipe) fails the write (EPIPE) and
// does not end the process.
bool WriteAndFlush(FILE *pFile, const std::string &strText);
// The largest file this process may write, bytes (ulimit -f); UINT64_MAX for none.
uint64_t FileSizeLimit();
// The size of a regular file; false for anything else (a pipe, a terminal).
bool RegularFileSize(FILE *pFile, uint64_t *pqwSize);
// Cuts the file to qwSize bytes and writes on from there.
bool CutFile(FILE *pFile, uint64_t qwSize);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_HOSTPLATFORM_H
