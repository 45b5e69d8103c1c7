#!/usr/bin/env bash
# Configures, builds and runs the tests of one preset: default (the test command),
# asan, tsan or portable. Extra arguments go to ctest, e.g. -L integration or -LE tools.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
jobs=${ORVANE_JOBS:-$(nproc)}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs" "$@"
