#!/usr/bin/env bash
# The ctest fixture "swtpm": two TPM simulators with fresh state, "main" (this
# computer's TPM) and "other" (another computer's), on free loopback ports.
#
#   swtpm_fixture.sh start DIR   state in DIR/<name>/state; writes DIR/addresses
#   swtpm_fixture.sh stop DIR    stops both and removes DIR
#
# DIR/addresses has one line per simulator:
#   <name> <host:port of its TPM> <host:port of its control channel>
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
action=$1
dir=$2
names=(main other)

# Whether the process runs; a zombie, which only waits for its parent (here
# whatever adopted the daemon) to collect it, does not count.
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Stops the simulator of one pid file if it still runs. A pid that now
# belongs to another program is left alone.
stop_one() {
  local pidfile=$1 pid signal _
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = swtpm ] || return 0
  for signal in TERM KILL; do
    kill "-$signal" "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
      running "$pid" || return 0
      sleep 0.1
    done
  done
  echo "swtpm $pid does not stop" >&2
  return 1
}

stop_all() {
  local name rc=0
  for name in "${names[@]}"; do stop_one "$dir/$name/pid" || rc=1; done
  rm -rf "$dir"
  return $rc
}

# Two ports to try, below the kernel's range for outgoing connections (from
# 32768) and above the 24xxx ports developers give simulators they start by
# hand. swtpm refuses to start on a port in use, and start_one tries again.
pick_ports() {
  local server=$((26000 + 2 * (RANDOM % 3000)))
  echo "$server $((server + 1))"
}

# Waits until the control channel accepts a connection.
wait_ready() {
  local port=$1 _
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}

start_one() {
  local name=$1 attempt server ctrl
  local d=$dir/$name
  mkdir -p "$d/state"
  for attempt in $(seq 10); do
    read -r server ctrl < <(pick_ports)
    # The daemon must not inherit ctest's output pipes, or ctest waits for it.
    if swtpm socket --tpm2 \
        --server "type=tcp,port=$server,bindaddr=127.0.0.1" \
        --ctrl "type=tcp,port=$ctrl,bindaddr=127.0.0.1" \
        --tpmstate "dir=$d/state" --flags not-need-init,startup-clear \
        --pid "file=$d/pid" --log "file=$d/log" --daemon \
        </dev/null >"$d/output" 2>&1 && wait_ready "$ctrl"; then
      echo "$name 127.0.0.1:$server 127.0.0.1:$ctrl" >>"$dir/addresses.new"
      return 0
    fi
    stop_one "$d/pid" || true
    echo "swtpm $name on ports $server and $ctrl failed (attempt $attempt):" >&2
    cat "$d/output" "$d/log" >&2 2>/dev/null || true
  done
  return 1
}

case $action in
  start)
    # Simulators left by an interrupted run go first.
    stop_all
    mkdir -p "$dir"
    for name in "${names[@]}"; do
      start_one "$name" || { stop_all; exit 1; }
    done
    mv "$dir/addresses.new" "$dir/addresses"
    cat "$dir/addresses"
    ;;
  stop)
    stop_all
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
