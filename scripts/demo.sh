#!/usr/bin/env bash
# The demo, about a minute, nothing to configure: builds what is missing, starts
# orvane-host with a capture in a temporary folder, drives it with orvane-vehicle
# through traffic, a silence long enough for the health watch to report
# "Sensor not responding." and traffic again until "Sensor responding.", then
# stops the host and shows what orvane-records makes of the capture.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/default/bin
rate=300          # frames per second
traffic=5         # seconds of traffic before the silence
# The health watch samples every 5 s and turns after 5 like samples, so a
# silence must cover five samples whatever their phase: 5 * 5 s + 1 s, and some.
silence=28
patience=40       # longest wait for each health report

step() { printf '\n== %s\n' "$*"; }

step "Building what is missing (preset default)"
[[ -f build/default/build.ninja ]] || cmake --preset default >/dev/null
cmake --build --preset default --target orvane-host orvane-vehicle orvane-records

demo=$(mktemp -d "${TMPDIR:-/tmp}/orvane-demo.XXXXXX")
host_pid=""
vehicle_pid=""
tail_pid=""
cleanup() {
  for pid in "$vehicle_pid" "$host_pid" "$tail_pid"; do
    [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits until the host's log holds the text; false once the patience is spent.
# With a third argument, the time (seconds after the vehicle started) the text is
# due at, it counts down to it every five seconds.
wait_for() {
  local text=$1 seconds=$2 due=${3:-}
  for ((i = 0; i < seconds * 10; i++)); do
    grep -qF -- "$text" "$demo/host.log" && return 0
    kill -0 "$host_pid" 2>/dev/null || return 1
    if [[ -n $due ]] && ((i % 50 == 0)); then
      local left=$((due - (SECONDS - vehicle_start)))
      if ((left > 0)); then
        printf '  demo | "%s" due in about %d s\n' "$text" "$left"
      else
        printf '  demo | "%s" due any moment now\n' "$text"
      fi
    fi
    sleep 0.1
  done
  return 1
}

# A port the host finds free: orvane-host checks the port itself before it
# starts the sensor, so a taken one only means another try.
step "Starting orvane-host (settings and capture in $demo)"
export ORVANE_REGISTRY=$demo/settings.reg
for attempt in 1 2 3 4 5 6 7 8; do
  port=$((20000 + RANDOM % 40000))
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n"Address"="127.0.0.1"\r\n"Port"=dword:%08x\r\n' \
    "$port" >"$ORVANE_REGISTRY"
  "$bin/orvane-host" --out "$demo/demo.orvcap" >"$demo/host.log" 2>&1 &
  host_pid=$!
  if wait_for "listening on UDP port" 10; then break; fi
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
  grep -q "already in use" "$demo/host.log" || { cat "$demo/host.log"; exit 1; }
done
[[ -n $host_pid ]] || { echo "no free UDP port found" >&2; exit 1; }
# Follows the host's log until the host has gone (and its summary is shown).
tail -n +1 -f --pid="$host_pid" "$demo/host.log" | sed -u 's/^/  host | /' &
tail_pid=$!

step "Vehicle: $rate frames/s to port $port, silent from ${traffic} s for ${silence} s, then traffic again"
"$bin/orvane-vehicle" --to "127.0.0.1:$port" --rate "$rate" --silence "$traffic:$silence" \
  >"$demo/vehicle.log" 2>&1 &
vehicle_pid=$!
vehicle_start=$SECONDS
# Five samples 5 s apart turn a verdict, the first up to 5 s after the change.
turn=25

wait_for "Sensor not responding." $((traffic + silence + patience)) $((traffic + turn)) || {
  echo "no \"Sensor not responding.\" report" >&2
  exit 1
}
step "The health watch reported the silence; waiting for the traffic to bring the sensor back"
wait_for "Sensor responding." $((silence + patience)) $((traffic + silence + turn)) || {
  echo "no \"Sensor responding.\" report" >&2
  exit 1
}

step "Stopping the vehicle and the host"
kill -INT "$vehicle_pid"
wait "$vehicle_pid" || true
vehicle_pid=""
sed 's/^/  vehicle | /' "$demo/vehicle.log"
sleep 0.5
kill -INT "$host_pid"
wait "$host_pid" || true
host_pid=""
wait "$tail_pid" 2>/dev/null || true
tail_pid=""

step "orvane-records $demo/demo.orvcap"
"$bin/orvane-records" "$demo/demo.orvcap"
step "orvane-records --check"
"$bin/orvane-records" --check "$demo/demo.orvcap"
step "orvane-records --timeline"
"$bin/orvane-records" --timeline "$demo/demo.orvcap"
step "orvane-records --plot"
"$bin/orvane-records" --plot "$demo/demo.svg" "$demo/demo.orvcap"
echo
echo "The capture stays in $demo (orvane-records --json shows each entry)."
echo "Its picture: $demo/demo.svg"
