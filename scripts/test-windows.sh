#!/usr/bin/env bash
# Builds a Windows preset (windows: 64-bit, windows32: 32-bit) with MinGW-w64 and
# runs its tests under Wine, in a Wine prefix inside the build folder. The Wine
# server this starts is stopped again at the end. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-windows}
shift || true
jobs=${ORVANE_JOBS:-$(nproc)}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
# The Linux side of the native tests: the default build's sender, and its reader
# of the capture that orvane-host.exe writes.
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target orvane-vehicle orvane-records
export WINEPREFIX=$PWD/build/$preset/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
# One server for every test of the run, instead of one started and ended per test;
# one already serving this prefix is used as it is.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
# Every Windows program of a test runs through scripts/wine.sh, which starts Wine's
# services before it, so that they keep no test's output open.
ctest --preset "$preset" -j "$jobs" "$@"
