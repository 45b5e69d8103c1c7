#!/usr/bin/env bash
# Runs a Windows preset's tests round after round as scripts/test-windows.sh runs
# them (every test side by side, under a Wine server started for the round), with
# no second try, and tells for each test how many rounds it passed and how long
# its longest run took. A run that does not end within the test's time (ctest's
# TIMEOUT) is a failure, as in CI.
#
#   scripts/repeat-windows.sh [windows|windows32] [ROUNDS] [ctest arguments]
#
# ROUNDS defaults to 100. Builds nothing: scripts/test-windows.sh builds first.
# Each round's output stays in build/<preset>/repeat/round-N.log.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-windows}
rounds=${2:-100}
shift $(( $# < 2 ? $# : 2 ))
jobs=${ORVANE_JOBS:-$(nproc)}
export WINEPREFIX=$PWD/build/$preset/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
out=build/$preset/repeat
rm -rf "$out"
mkdir -p "$out"
trap 'wineserver -k 2>/dev/null || true' EXIT
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
for ((i = 1; i <= rounds; i++)); do
  wineserver -p 2>/dev/null || true
  ctest --preset "$preset" -j "$jobs" "$@" >"$out/round-$i.log" 2>&1 || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  echo "round $i of $rounds: $(grep -E 'tests passed' "$out/round-$i.log" || echo 'no result')"
done
# "12/29 Test  #3: name ....   Passed    1.82 sec" (or ***Failed, ***Timeout)
cat "$out"/round-*.log | awk '
  / Test +#[0-9]+: / {
    name = $4; sub(/:$/, "", name); if (name == "") next
    for (i = 5; i <= NF; i++) if ($(i + 1) == "sec") { t = $i; break }
    ok = ($0 ~ /Passed/ || $0 ~ /Not Run|Skipped/) ? 1 : 0
    runs[name]++; passed[name] += ok
    if (!ok) failed[name] = failed[name] " " $0
    if (t > longest[name]) longest[name] = t
    total[name] += t
  }
  END {
    for (n in runs) printf "%-62s %6d %6d %9.2f %9.2f\n", n, runs[n], passed[n], total[n] / runs[n], longest[n] | "sort"
    close("sort")
    for (n in failed) print "failed: " n ":" failed[n]
  }' >"$out/summary.txt"
printf '%-62s %6s %6s %9s %9s\n' test runs passed "mean s" "longest s"
cat "$out/summary.txt"
