#!/usr/bin/env bash
# The ctest fixture "tbs": puts the test TPM Base Services library into the
# Wine prefix's system32 as tbs.dll, and takes it out again.
#
#   system32.sh install DLL   saves the prefix's tbs.dll once, then copies DLL over it
#   system32.sh remove        puts the saved tbs.dll back
#
# Wine keeps using its own tbs.dll unless WINEDLLOVERRIDES names tbs=n, so
# the other tests of the same prefix still see a computer without a TPM.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 install DLL | remove" >&2; exit 2; }
# The default prefix is the developer's own Wine: a test must never plant a
# tbs.dll there.
[ -n "${WINEPREFIX:-}" ] || { echo "$0: WINEPREFIX is not set; refusing to touch the default Wine prefix" >&2; exit 1; }
system32=$WINEPREFIX/drive_c/windows/system32
saved=$system32/tbs.dll.tessel-saved

case $1 in
  install)
    [ $# -eq 2 ] || { echo "usage: $0 install DLL" >&2; exit 2; }
    [ -d "$system32" ] || { echo "no Wine prefix at $WINEPREFIX" >&2; exit 1; }
    if [ -f "$system32/tbs.dll" ] && [ ! -f "$saved" ]; then cp -p "$system32/tbs.dll" "$saved"; fi
    cp "$2" "$system32/tbs.dll.tessel-new"
    mv -f "$system32/tbs.dll.tessel-new" "$system32/tbs.dll"
    ;;
  remove)
    # Without a saved one the prefix had none of its own; ours stays, and
    # does nothing unless WINEDLLOVERRIDES asks for it.
    if [ -f "$saved" ]; then mv -f "$saved" "$system32/tbs.dll"; fi
    ;;
  *)
    echo "usage: $0 install DLL | remove" >&2
    exit 2
    ;;
esac
