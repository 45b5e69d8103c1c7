#!/usr/bin/env bash
# clang-tidy over the product's sources, with the default build's compile database.
set -euo pipefail
cd "$(dirname "$0")/.."
db=${1:-build/default}
files=$(ls module/*.cpp sensors/*.cpp link/*.cpp frames/*.cpp platform/*.cpp platform/posix/*.cpp \
           hostutil/src/*.cpp hostutil/src/posix/*.cpp)
log=$(mktemp)
printf '%s\n' $files | xargs -P "$(nproc)" -n 4 clang-tidy -p "$db" --quiet >"$log" 2>&1 || true
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated' "$log" || true
! grep -q -E 'error:|warning:' "$log"
