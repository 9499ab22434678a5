#!/usr/bin/env bash
# The Wine prefix that the Windows tests run in, named by WINEPREFIX (the
# windows test preset sets it to a folder of the build tree).
#
#   wine_prefix.sh start   makes and starts the prefix unless it runs already
#   wine_prefix.sh stop    stops its server and removes it
#
# start is safe to call at once from several tests: one makes the prefix, the
# others wait for it. Its server, services and desktop run detached from the
# caller's output, which ctest waits on until the last holder closes it.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ -n "${WINEPREFIX:-}" ] ||
  { echo "WINEPREFIX is not set: run the Windows tests with ctest --preset windows" >&2; exit 1; }
export WINEPREFIX WINEDEBUG=-all
desktop_pid=$WINEPREFIX/.tessel-desktop.pid

# The desktop holder lives as long as the prefix's server does.
started() {
  local pid
  pid=$(cat "$desktop_pid" 2>/dev/null) && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# On a loaded machine the first boot has once ended before the prefix's
# registry was complete (the product type, written last, was missing, so
# Wine played a server edition).
complete() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\ProductOptions' /v ProductType \
    </dev/null >/dev/null 2>&1
}

start() {
  started && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  started && return 0
  # No dialogs offering to install Mono or Gecko, whatever the caller overrides.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  log "starting Wine prefix $WINEPREFIX"
  # Every program started here lives on past this script: none may keep the
  # lock, nor the caller's output open.
  wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
  (setsid wineserver -p </dev/null >/dev/null 2>&1 9>&- &)
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  if ! complete; then
    log "the Wine prefix was left incomplete; setting it up again"
    wineboot -u </dev/null >/dev/null 2>&1 9>&- || true
    complete || { echo "the Wine prefix $WINEPREFIX is still incomplete" >&2; exit 1; }
  fi
  # The desktop, held for the whole run (harness/wine_desktop/main.cpp):
  # otherwise every test that touches the window system starts and waits
  # for a desktop of its own, which holds ctest's output pipe after it ends.
  [ -f "${TESSEL_WINE_DESKTOP:-}" ] ||
    { echo "no Wine desktop holder at '${TESSEL_WINE_DESKTOP:-}': build the windows preset first" >&2; exit 1; }
  setsid wine "$TESSEL_WINE_DESKTOP" </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$desktop_pid"
}

stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start | stop" >&2; exit 2 ;;
esac
