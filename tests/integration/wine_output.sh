#!/usr/bin/env bash
# The first Windows program of a new Wine server must not leave its output open
# once it has exited: Wine's services, which that program starts, would otherwise
# hold it for as long as they run, and whoever reads the output to its end (ctest)
# would wait for ever on a program that has long passed.
#
#   wine_output.sh RUNNER PROGRAM [ARGS]
#
# RUNNER (scripts/wine.sh) runs PROGRAM under a server started afresh for this prefix;
# the server running before is stopped, with every program of it (the test runs
# alone: RUN_SERIAL). Fails when the output is still open 20 s after the start.
set -euo pipefail
runner=$1 program=$2
shift 2
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$program")/.." && pwd)/wine}
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
# Persistent again, as scripts/test-windows.sh leaves it for the tests after this one.
wineserver -p </dev/null >/dev/null 2>&1
start=$(date +%s)
# Both streams through one pipe that is read to its end, as ctest reads them.
if ! timeout 20 sh -c '"$@" 2>&1 | cat >/dev/null' sh "$runner" "$program" "$@"; then
  echo "the output of $(basename "$program") was still open $(( $(date +%s) - start )) s after its start"
  exit 1
fi
echo "the output closed $(( $(date +%s) - start )) s after the start"
