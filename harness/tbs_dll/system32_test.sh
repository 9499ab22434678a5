#!/usr/bin/env bash
# system32.sh without WINEPREFIX: one line, a failure, and the default prefix
# (under HOME) untouched.
set -u
script=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
system32=$home/.wine/drive_c/windows/system32
mkdir -p "$system32"
echo saved >"$system32/tbs.dll.tessel-saved"
for args in "remove" "install $script"; do
  # shellcheck disable=SC2086
  out=$(env -u WINEPREFIX HOME="$home" bash "$script" $args 2>&1)
  rc=$?
  want="$script: WINEPREFIX is not set; refusing to touch the default Wine prefix"
  [ $rc -ne 0 ] || { echo "$args: exit status 0"; exit 1; }
  [ "$out" = "$want" ] || { echo "$args: printed '$out', want '$want'"; exit 1; }
  [ -f "$system32/tbs.dll.tessel-saved" ] && [ ! -e "$system32/tbs.dll" ] || { echo "$args: the default prefix changed"; exit 1; }
done
echo ok
