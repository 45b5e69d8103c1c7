#!/usr/bin/env bash
# Runs a Windows program built here under Wine: the emulator CMake hands every test
# and tool of a Windows build. The Wine prefix is the build folder's own (wine/ beside
# bin/) unless WINEPREFIX names one; it is made on first use.
set -euo pipefail
exe=$1
shift
build=$(cd "$(dirname "$exe")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: their installers would be looked for at every new prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Parallel tests must not make the same prefix twice.
  flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1'
fi
# Wine's services start with the first program of a Wine server and keep that
# program's output open for as long as they run, so whoever reads the output to
# its end (ctest) would wait for ever on a program that has long exited. Started
# first with no output to take, they take none; with a server and its services
# already running, this costs a tenth of a second.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
exec wine "$exe" "$@"
