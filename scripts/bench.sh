#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all: the checksum, the receive path
# in process, the loopback runs (saturation, paced loss, receive buffer size,
# latency, memory), and the record times and CPU per datagram at vehicle rates.
# Not part of the test run.
#
#   scripts/bench.sh            the full run, some ten minutes
#   scripts/bench.sh --quick    fewer and shorter repetitions (CI, a first look)
#
# Every figure is a ratio against a baseline measured in the same run. The output
# also goes to $BUILD_DIR/bench-results.txt. BUILD_DIR (default build-bench) and
# ORVANE_JOBS (default 6) may be set; so may BASELINE_MODULE, the liborvanevc.so of
# another build (beside its own libhostutil.so), which the record-time benchmark
# then runs beside this one's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
jobs=${ORVANE_JOBS:-6}
quick=0
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target orvane_benchmarks
bin=$build/bin
out=$build/bench-results.txt

gbench=()
loop=()
baseline=()
if [ -n "${BASELINE_MODULE:-}" ]; then
  baseline=(--baseline-module "$BASELINE_MODULE")
fi
if [ "$quick" = 1 ]; then
  gbench=(--benchmark_repetitions=3 --benchmark_min_time=0.05)
  loop=(--quick)
fi

{
  echo "# OrvaneVC benchmarks, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores online, $(uname -sr)"
  echo "# $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo
  echo "## 1. checksum"
  "$bin/orvane_checksum_bench" "${gbench[@]}"
  echo
  echo "## 2. receive path in process"
  "$bin/orvane_dispatch_bench" "${gbench[@]}"
  echo
  echo "## 3, 4, 5. loopback: saturation, paced loss, receive buffer, latency, memory"
  "$bin/orvane_loopback_bench" "${loop[@]}"
  echo
  echo "## 6. record times against the senders' clock; CPU per datagram at vehicle rates"
  "$bin/orvane_timestamp_bench" "${loop[@]}" "${baseline[@]}"
} 2>&1 | tee "$out"
echo "results: $out"
