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

# Whether the prefix's registry on disk is whole. On a loaded machine the
# first boot has once ended before it was (the product type, written last,
# was missing, so Wine played a server edition).
complete() {
  grep -qs '^"ProductType"=' "$WINEPREFIX/system.reg"
}

# Sets the prefix up (wineboot -i or -u) and ends its server, which writes
# the registry out only when it ends: a server that later dies without
# writing leaves a prefix that the next one still starts from whole.
boot() {
  wineboot "$1" </dev/null >/dev/null 2>&1 9>&- || true
  wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
  wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
}

# The Wine programs of this prefix: the Wine loader running with this
# WINEPREFIX in its environment.
prefix_processes() {
  local dir
  for dir in /proc/[0-9]*; do
    [[ $(readlink "$dir/exe" 2>/dev/null) == /usr/lib/wine/* ]] || continue
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "${dir#/proc/}"
  done
  return 0
}

start() {
  started && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  # What lives on past this script must hold nothing of the caller's: ctest
  # hands its test runner the run's log file and pipes beside the output.
  local fd
  for fd in "/proc/$$/fd"/*; do
    fd=${fd##*/}
    [ "$fd" -le 2 ] || eval "exec $fd>&-" 2>/dev/null || true
  done
  exec 9>"$WINEPREFIX.lock"
  flock 9
  started && return 0
  # No dialogs offering to install Mono or Gecko, whatever the caller overrides.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  log "starting Wine prefix $WINEPREFIX"
  # Every program started here lives on past this script: none may keep the
  # lock, nor the caller's output open.
  if ! complete; then
    boot -i
    if ! complete; then
      log "the Wine prefix was left incomplete; setting it up again"
      boot -u
      complete || { echo "the Wine prefix $WINEPREFIX is still incomplete" >&2; exit 1; }
    fi
  fi
  # The server puts itself in the background once it serves, so the programs
  # below all reach this persistent one; one that a Wine program started by
  # itself would end with the last program, and a desktop holder attached
  # to it has been seen to live on without its server.
  wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  # The desktop, held for the whole run (harness/wine_desktop/main.cpp):
  # otherwise every test that touches the window system starts and waits
  # for a desktop of its own, which holds ctest's output pipe after it ends.
  [ -f "${TESSEL_WINE_DESKTOP:-}" ] ||
    { echo "no Wine desktop holder at '${TESSEL_WINE_DESKTOP:-}': build the windows preset first" >&2; exit 1; }
  setsid wine "$TESSEL_WINE_DESKTOP" </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$desktop_pid"
}

# The server ends the prefix's processes; one that lost its server without
# noticing (a desktop holder has been seen to) is ended by its environment.
stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  local left
  left=$(prefix_processes)
  # shellcheck disable=SC2086 # one process id per word
  [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start | stop" >&2; exit 2 ;;
esac
