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
  want="WINEPREFIX is not set: run the Windows tests with ctest --preset windows"
  [ $rc -ne 0 ] || { echo "$args: exit status 0"; exit 1; }
  [ "$out" = "$want" ] || { echo "$args: printed '$out', want '$want'"; exit 1; }
  if [ ! -f "$system32/tbs.dll.tessel-saved" ] || [ -e "$system32/tbs.dll" ]; then
    echo "$args: the default prefix changed"
    exit 1
  fi
done
echo ok
