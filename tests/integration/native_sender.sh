#!/usr/bin/env bash
# Runs NativeSenderTest with a sender outside the test's process:
#   native_sender.sh VEHICLE RUNNER PROGRAM
# VEHICLE (a native orvane-vehicle) sends to a free port while RUNNER (scripts/wine.sh
# under Wine) runs PROGRAM's test, which waits a bounded time for records on that port.
# Without VEHICLE the test is skipped (exit 77).
set -euo pipefail
vehicle=$1 runner=$2 program=$3
if [ ! -x "$vehicle" ]; then
  echo "skipped: no native sender at $vehicle (build the default preset's orvane-vehicle)"
  exit 77
fi
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("", 0)); print(s.getsockname()[1])')
# Bounded on its own too, should this script be killed before the trap.
"$vehicle" --to "127.0.0.1:$port" --rate 2000 --duration 60 >/dev/null &
sender=$!
trap 'kill "$sender" 2>/dev/null || true; wait "$sender" 2>/dev/null || true' EXIT
ORVANE_SENDER_PORT=$port "$runner" "$program" --gtest_filter='NativeSenderTest.*'
