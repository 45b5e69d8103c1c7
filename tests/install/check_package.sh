#!/usr/bin/env bash
# check_package.sh PACKAGE_SCRIPT BUILD
# Runs the package script on BUILD as CI does. The package it names must still be
# there once it has ended, and be this build's Debian package.
set -euo pipefail
script=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$("$script" "$build") || { echo "$out"; fail "$script $build"; }
echo "$out"
deb=$(sed -n 's|^package: \(/.*\.deb\)$|\1|p' <<<"$out" | head -n 1)
[ -n "$deb" ] || fail "the script names no package by its path"
[ -f "$deb" ] || fail "$deb is not there"
[ "$(dpkg-deb --field "$deb" Package)" = orvanevc ] || fail "$deb is not the orvanevc package"
