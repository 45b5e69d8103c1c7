#!/usr/bin/env bash
# A Windows host as Microsoft's compiler builds one, against a Windows preset's
# DLLs under Wine (windows: 64-bit, windows32: 32-bit):
#
#   scripts/test-msvc-host.sh [windows|windows32]
#
# Builds the preset and installs it into build/<preset>/msvc/install; compiles the
# C hosts of tests/msvc with clang for the MSVC target and links them with
# lld-link against the installed hostutil.lib and orvanevc.lib, without a C run
# time (the Windows SDK is not here: the few kernel32 functions come from an import
# library made from tests/msvc/kernel32.def). Then runs them beside the installed
# DLLs, the settings imported into the registry with `reg import`, the Linux
# orvane-vehicle sending to their port. Debian packages: clang, lld, llvm.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-windows}
case $preset in
  windows) target=x86_64-pc-windows-msvc machine=i386:x86-64 bits=64 ;;
  windows32) target=i686-pc-windows-msvc machine=i386 bits=32 ;;
  *) echo "usage: $0 [windows|windows32]" >&2; exit 2 ;;
esac
for tool in clang lld-link llvm-dlltool; do
  command -v "$tool" >/dev/null || { echo "$tool not found (Debian: clang, lld, llvm)" >&2; exit 1; }
done
jobs=${ORVANE_JOBS:-$(nproc)}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target orvane-vehicle

out=build/$preset/msvc
rm -rf "$out"
mkdir -p "$out"
cmake --install "build/$preset" --prefix "$out/install" >/dev/null
for lib in hostutil.lib orvanevc.lib; do
  [ -f "$out/install/lib/$lib" ] || { echo "no $lib in the install tree" >&2; exit 1; }
done

# 32-bit __stdcall names carry their stack bytes (ExitProcess@4); the import
# library maps them to the undecorated names kernel32.dll exports.
if [ "$bits" = 64 ]; then
  sed 's/@[0-9]*$//' tests/msvc/kernel32.def >"$out/kernel32.def"
  llvm-dlltool -m "$machine" -d "$out/kernel32.def" -l "$out/kernel32.lib"
else
  llvm-dlltool -m "$machine" -k -d tests/msvc/kernel32.def -l "$out/kernel32.lib"
fi
cflags=(--target="$target" -std=c11 -O2 -Wall -Wextra -Werror -fno-stack-protector -fno-builtin
        -I"$out/install/include/orvanevc")
ldflags=(/nologo /entry:HostMain /subsystem:console /nodefaultlib)
clang "${cflags[@]}" -c tests/msvc/msvc_host.c -o "$out/msvc_host.obj"
lld-link "${ldflags[@]}" /out:"$out/install/bin/msvc-host.exe" "$out/msvc_host.obj" \
  "$out/install/lib/hostutil.lib" "$out/kernel32.lib"
clang "${cflags[@]}" -c tests/msvc/msvc_direct.c -o "$out/msvc_direct.obj"
lld-link "${ldflags[@]}" /out:"$out/install/bin/msvc-direct.exe" "$out/msvc_direct.obj" \
  "$out/install/lib/orvanevc.lib" "$out/kernel32.lib"

export WINEPREFIX=$PWD/build/$preset/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
wineserver -p 2>/dev/null || true
sender=
key='HKEY_USERS\.DEFAULT\SOFTWARE\Zeltha\5183\Orvane'
cleanup() {
  [ -z "$sender" ] || { kill "$sender" 2>/dev/null || true; wait "$sender" 2>/dev/null || true; }
  wine reg delete "$key" /f >/dev/null 2>&1 || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
# Wine's services first, with no output of ours to keep open (scripts/wine.sh).
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("", 0)); print(s.getsockname()[1])')
printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n"Address"="127.0.0.1"\r\n"Port"=dword:%08x\r\n' \
  "$key" "$port" >"$out/settings.reg"
(cd "$out" && wine reg import settings.reg </dev/null >/dev/null 2>&1)
build/default/bin/orvane-vehicle --to "127.0.0.1:$port" --rate 2000 --duration 60 >/dev/null &
sender=$!

echo "== the MSVC-ABI host ($bits-bit): LoadLibraryA, the PFN_ types, records, statistics, reset, unload"
ORVANE_EXPECT_PORT=$port timeout 60 wine "$out/install/bin/msvc-host.exe" </dev/null
echo "== the MSVC-ABI host ($bits-bit) linked against orvanevc.lib"
timeout 60 wine "$out/install/bin/msvc-direct.exe" </dev/null
echo "the MSVC-ABI hosts ($bits-bit) passed"
