#!/usr/bin/env bash
# The ctest fixture "tbs": puts the test TPM Base Services library into the
# Wine prefix's system32 as tbs.dll, and takes it out again.
#
#   system32.sh install DLL PREFIX_SCRIPT
#                             starts the prefix (tools/wine_prefix.sh) when no
#                             test has yet, saves its tbs.dll once, then copies
#                             DLL over it
#   system32.sh remove        puts the saved tbs.dll back
#
# Wine keeps using its own tbs.dll unless WINEDLLOVERRIDES names tbs=n, so
# the other tests of the same prefix still see a computer without a TPM.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 install DLL PREFIX_SCRIPT | remove" >&2; exit 2; }
# The prefix of the tests, never the user's own.
[ -n "${WINEPREFIX:-}" ] || { echo "WINEPREFIX is not set: run the Windows tests with ctest --preset windows" >&2; exit 1; }
system32=$WINEPREFIX/drive_c/windows/system32
saved=$system32/tbs.dll.tessel-saved

case $1 in
  install)
    [ $# -eq 3 ] || { echo "usage: $0 install DLL PREFIX_SCRIPT" >&2; exit 2; }
    bash "$3" start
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
    echo "usage: $0 install DLL PREFIX_SCRIPT | remove" >&2
    exit 2
    ;;
esac
