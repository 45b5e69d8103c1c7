#!/usr/bin/env bash
# Builds the Debian package of a build folder (default: build/default, built
# already) with CPack, checks its file list, installs it with dpkg into a
# throwaway root, runs the tools from there and builds the example host against
# it with pkg-config. This machine's own packages are left untouched. The
# package stays in the build folder; its path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/default}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: FAIL: $*" >&2; exit 1; }
# Pipes into grep read to the end: under pipefail, grep -q leaving early can fail
# the pipeline through its writer's SIGPIPE.

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
built=$(ls "$work"/out/orvanevc_*.deb)
# Out of the throwaway folder, which goes when the script ends.
deb=$build/$(basename "$built")
cp "$built" "$deb"
echo "package: $deb"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
libdir=$(grep -o '^/usr/lib.*/libhostutil.so$' "$work/files" | xargs dirname) || fail "no libhostutil.so"
for file in /usr/bin/orvane-host /usr/bin/orvane-vehicle /usr/bin/orvane-records \
            "$libdir/liborvanevc.so" "$libdir/libhostutil.so" \
            /usr/include/orvanevc/OrvaneVC.h /usr/include/orvanevc/hostutil/SensorData.h \
            "$libdir/cmake/OrvaneVC/OrvaneVCConfig.cmake" "$libdir/pkgconfig/orvanevc.pc" \
            /usr/share/orvanevc/examples/host.c /usr/share/orvanevc/orvane.reg \
            /usr/share/orvanevc/wireshark/orvane.lua \
            /usr/share/orvanevc/wireshark/orvcap_reader.lua \
            /usr/share/man/man1/orvane-host.1 /usr/share/man/man1/orvane-vehicle.1 \
            /usr/share/man/man1/orvane-records.1; do
  grep -qx "$file" "$work/files" || fail "$file is not in the package"
done
# orvane-dump is built where libpcap is.
if [ -e "$build/bin/orvane-dump" ]; then
  for file in /usr/bin/orvane-dump /usr/share/man/man1/orvane-dump.1; do
    grep -qx "$file" "$work/files" || fail "$file is not in the package"
  done
fi
if [ -e include/OrvaneFrame.h ]; then
  grep -qx /usr/include/orvanevc/OrvaneFrame.h "$work/files" || fail "OrvaneFrame.h is not in the package"
fi
# Its dependencies as this machine's package database sees them.
dpkg --no-act -i "$deb" >"$work/dry-run.log" 2>&1 || { cat "$work/dry-run.log"; fail "dpkg --no-act -i"; }

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root holds no shell or libc, so the maintainer scripts (ldconfig) run
# outside it, and its dependencies are this machine's.
dpkg --root="$root" --force-script-chrootless --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }
dpkg --root="$root" -s orvanevc | grep '^Status: install ok installed' >/dev/null || fail "not installed"

tools="orvane-host orvane-vehicle orvane-records"
[ -e "$build/bin/orvane-dump" ] && tools="$tools orvane-dump"
for tool in $tools; do
  "$root/usr/bin/$tool" --version >/dev/null || fail "$tool --version"
done
# Settings of the packaged host's own writing, for a port that is free.
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/usr/bin/orvane-host" --write-settings "$work/orvane.reg" --port "$port" || fail "orvane-host --write-settings"
ORVANE_REGISTRY=$work/orvane.reg "$root/usr/bin/orvane-host" -d 0.2 >"$work/host.out" 2>&1 ||
  { cat "$work/host.out"; fail "orvane-host with its module"; }
grep -q "module $root/usr/bin/.*liborvanevc.so, version 3.00" "$work/host.out" ||
  { cat "$work/host.out"; fail "orvane-host did not load the packaged module"; }

export PKG_CONFIG_PATH=$root$libdir/pkgconfig
# shellcheck disable=SC2046 # the flags are words
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/host" "$root/usr/share/orvanevc/examples/host.c" \
  $(pkg-config --cflags --libs orvanevc) -ldl -lpthread || fail "example host against the package"
LD_LIBRARY_PATH=$root$libdir ldd "$work/host" | grep "$root$libdir/libhostutil.so" >/dev/null ||
  fail "the example host does not link the packaged libhostutil.so"
dpkg --root="$root" --force-script-chrootless -r orvanevc >/dev/null 2>&1 || fail "dpkg -r"
echo "package: file list, dpkg -i into a throwaway root, tools and example host: fine"
