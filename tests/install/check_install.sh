#!/usr/bin/env bash
# check_install.sh BUILD WORK LIBDIR CONSUMER CC GENERATOR CXX
# Installs BUILD into WORK/prefix, checks the file list, builds the shipped example
# host, as C99 and as C++, with CMake (find_package) and with pkg-config, and runs
# each against the installed module with the installed vehicle tool sending.
set -euo pipefail
build=$1 work=$2 libdir=$3 consumer=$4 cc=$5 generator=$6 cxx=$7
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*" >&2; exit 1; }
for file in bin/orvane-host bin/orvane-vehicle bin/orvane-records \
            "$libdir/liborvanevc.so" "$libdir/libhostutil.so" \
            include/orvanevc/OrvaneVC.h include/orvanevc/hostutil/HostTypes.h \
            include/orvanevc/hostutil/SensorData.h \
            "$libdir/cmake/OrvaneVC/OrvaneVCConfig.cmake" \
            "$libdir/cmake/OrvaneVC/OrvaneVCConfigVersion.cmake" \
            "$libdir/pkgconfig/orvanevc.pc" share/orvanevc/examples/host.c \
            share/orvanevc/orvane.reg share/orvanevc/wireshark/orvane.lua \
            share/orvanevc/wireshark/orvcap_reader.lua; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
# orvane-dump is built where libpcap is.
tools="orvane-host orvane-vehicle orvane-records"
if [ -e "$build/bin/orvane-dump" ]; then
  tools="$tools orvane-dump"
  [ -e "$prefix/bin/orvane-dump" ] || fail "bin/orvane-dump is not installed"
  "$prefix/bin/orvane-dump" --version | grep "^orvane-dump (OrvaneVC) " >/dev/null || fail "orvane-dump --version"
fi
[ -e "$(dirname "$0")/../../include/OrvaneFrame.h" ] && { [ -e "$prefix/include/orvanevc/OrvaneFrame.h" ] || fail "OrvaneFrame.h is not installed"; }
if command -v help2man >/dev/null; then
  for tool in $tools; do
    [ -e "$prefix/share/man/man1/$tool.1" ] || fail "the man page of $tool is not installed"
    for section in EXAMPLES FILES ENVIRONMENT; do  # beside the --help text
      grep -q "^\.SH $section" "$prefix/share/man/man1/$tool.1" ||
        fail "the man page of $tool has no $section section"
    done
  done
fi
"$prefix/bin/orvane-records" --version | grep "^orvane-records (OrvaneVC) " >/dev/null || fail "orvane-records --version"
example=$prefix/share/orvanevc/examples/host.c

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export ORVANE_REGISTRY=$work/orvane.reg
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\n"Address"="127.0.0.1"\n"Port"=dword:%08x\n' \
  "$port" >"$ORVANE_REGISTRY"

# The installed host finds the installed module by itself.
"$prefix/bin/orvane-host" -d 0.2 >"$work/orvane-host.out" 2>&1 ||
  fail "installed orvane-host: $(cat "$work/orvane-host.out")"
grep -q "module $prefix/bin/.*liborvanevc.so, version 3.00" "$work/orvane-host.out" ||
  fail "installed orvane-host did not load the installed module: $(cat "$work/orvane-host.out")"

# Wireshark opens a capture of the installed host with the installed reader.
if command -v tshark >/dev/null; then
  "$prefix/bin/orvane-host" -d 0.2 -o "$work/installed.orvcap" >"$work/orvane-host-capture.out" 2>&1 ||
    fail "installed orvane-host with a capture: $(cat "$work/orvane-host-capture.out")"
  wireshark=$prefix/share/orvanevc/wireshark
  tshark -X "lua_script:$wireshark/orvane.lua" -X "lua_script:$wireshark/orvcap_reader.lua" \
    -r "$work/installed.orvcap" >"$work/tshark.out" 2>&1 ||
    fail "tshark with the installed reader: $(cat "$work/tshark.out")"
  grep -q "ORVCAP .* end: the host closed the capture" "$work/tshark.out" ||
    fail "tshark did not read the capture with the installed reader: $(cat "$work/tshark.out")"
fi

# Runs a built host (HOST MODULE 5) while the vehicle sends; it exits 0 once five
# records have come.
run_host() {
  local name=$1 host=$2 module=$3
  "$host" "$module" 5 >"$work/$name.out" 2>&1 &
  local pid=$!
  "$prefix/bin/orvane-vehicle" -t "127.0.0.1:$port" -r 4000 -d 3 >"$work/$name.vehicle" 2>&1 &
  local vehicle=$!
  local status=0
  wait "$pid" || status=$?
  kill "$vehicle" 2>/dev/null || true
  wait "$vehicle" 2>/dev/null || true
  [ "$status" -eq 0 ] || fail "$name exited $status: $(cat "$work/$name.out")"
  grep -q "sensor 1 queue 0 frames 25 bytes 3300" "$work/$name.out" ||
    fail "$name printed no record: $(cat "$work/$name.out")"
  grep -q "^reset TRUE, healthy TRUE$" "$work/$name.out" ||
    fail "$name did not reset: $(cat "$work/$name.out")"
}

cmake -S "$consumer" -B "$work/cmake-build" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DORVANE_EXAMPLE_HOST="$example" >"$work/cmake-build.log" 2>&1 ||
  fail "find_package: $(cat "$work/cmake-build.log")"
cmake --build "$work/cmake-build" >>"$work/cmake-build.log" 2>&1 ||
  fail "build with find_package: $(cat "$work/cmake-build.log")"
run_host cmake-host "$work/cmake-build/host" "$(cat "$work/cmake-build/module.txt")"
run_host cmake-host-cxx "$work/cmake-build/host_cxx" "$(cat "$work/cmake-build/module.txt")"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion orvanevc)" = 3.0 ] || fail "pkg-config --modversion: $(pkg-config --modversion orvanevc)"
# shellcheck disable=SC2046 # the flags are words
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/pkg-config-host" "$example" \
  $(pkg-config --cflags --libs orvanevc) -Wl,-rpath,"$(pkg-config --variable=libdir orvanevc)" \
  -ldl -lpthread || fail "build with pkg-config"
run_host pkg-config-host "$work/pkg-config-host" "$(pkg-config --variable=module orvanevc)"
# shellcheck disable=SC2046 # the flags are words
"$cxx" -x c++ -Wall -Wextra -Wpedantic -Werror -o "$work/pkg-config-host-cxx" "$example" -x none \
  $(pkg-config --cflags --libs orvanevc) -Wl,-rpath,"$(pkg-config --variable=libdir orvanevc)" \
  -ldl -lpthread || fail "build as C++ with pkg-config"
run_host pkg-config-host-cxx "$work/pkg-config-host-cxx" "$(pkg-config --variable=module orvanevc)"
echo "installed, built as C99 and C++ with find_package and pkg-config, run: fine"
