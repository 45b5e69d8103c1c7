#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan + UBSan), replays
# the committed corpus of each, then fuzzes every target for the given time, all
# targets at once, and prints executions and executions per second per target.
#
#   scripts/fuzz.sh [seconds per target, default 120] [target ...]
#   targets: receive regfile capture packet (default: all)
#
# New inputs go to build/fuzz/work/<target> (seeded from fuzz/corpus/<target>);
# crashes and other findings to build/fuzz/findings/<target>/. Exit status 1 on any
# finding. ORVANE_JOBS bounds the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(receive regfile capture packet)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${ORVANE_JOBS:-$(nproc)}"
bin=build/fuzz/bin
out=build/fuzz
# UBSan findings abort (compiled with -fno-sanitize-recover); leaks are findings too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The tools' readers must stay within a small bound whatever a file's fields say.
rss_limit() {
  case $1 in
    capture | packet) echo 256 ;;
    *) echo 2048 ;;
  esac
}

status=0
echo "== replaying the committed corpus"
for t in "${targets[@]}"; do
  mkdir -p "$out/findings/$t"
  if ! "$bin/fuzz_$t" -runs=0 -rss_limit_mb="$(rss_limit "$t")" -artifact_prefix="$out/findings/$t/" "fuzz/corpus/$t" \
      >"$out/replay-$t.log" 2>&1; then
    echo "replay $t: FINDING (see $out/replay-$t.log)"
    status=1
  else
    echo "replay $t: $(ls "fuzz/corpus/$t" | wc -l) inputs, no finding"
  fi
done

echo "== fuzzing ${seconds} s per target, in parallel"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/work/$t"
  "$bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$(rss_limit "$t")" \
    -dict="fuzz/$t.dict" -print_final_stats=1 -artifact_prefix="$out/findings/$t/" \
    "$out/work/$t" "fuzz/corpus/$t" >"$out/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result="no finding"; else result="FINDING"; status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz-$t.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/fuzz-$t.log")
  echo "fuzz $t: ${runs:-?} executions, ${rate:-?} exec/s, $result (log: $out/fuzz-$t.log)"
done
[ "$status" -eq 0 ] || ls -l "$out"/findings/*/ >&2
exit "$status"
