#!/usr/bin/env bash
# ./run demo: builds, starts the engine simulator and walks tessel-agent
# through status, begin, approval, status, disconnect and reconnect; then a
# whole migration with tessel-migrate.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$TESSEL_ROOT"

# Runs one agent command against the demo simulator and shows it with its answer.
demo_step() {
  local command=$1 input=${2:-}
  printf '\n$ tessel-agent %s' "$command"
  [ -n "$input" ] && printf " <<< '%s'" "$input"
  printf '\n'
  local rc=0
  if [ -n "$input" ]; then
    "$AGENT" "$command" <<<"$input" || rc=$?
  else
    "$AGENT" "$command" </dev/null || rc=$?
  fi
  printf '(exit status %d)\n' "$rc"
}

# Runs one tessel-migrate command, the snapshot file (if any) on its standard
# input, and shows it with its answer.
migrate_step() {
  local command=$1 snapshot=${2:-/dev/null}
  printf '\n$ tessel-migrate %s' "$command"
  [ "$snapshot" != /dev/null ] && printf ' < snapshot.json'
  printf '\n'
  local rc=0
  "$MIGRATE" "$command" <"$snapshot" || rc=$?
  printf '(exit status %d)\n' "$rc"
}

# Starts the simulator with the given arguments and waits for its "ready".
sim_start() {
  coproc SIM { "$SIM_PROGRAM" "$@"; }
  local ready
  read -r ready <&"${SIM[0]}"
  [ "$ready" = ready ] || { echo "the engine simulator did not start" >&2; exit 1; }
}

sim_stop() {
  sim_command '{"cmd":"quit"}'
  wait "$SIM_PID" 2>/dev/null || true
}

# Sends one command to the simulator and waits for its acknowledgement.
sim_command() {
  local ack
  echo "$1" >&"${SIM[1]}"
  read -r ack <&"${SIM[0]}"
  [ "$ack" = ok ] || { echo "simulator refused $1: $ack" >&2; exit 1; }
}

cmd_demo() {
  log "building tessel-agent, tessel-migrate and the engine simulator"
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target tessel-agent tessel-migrate tessel-engine-sim >/dev/null
  AGENT=$TESSEL_ROOT/build/linux/cmd/tessel-agent/tessel-agent
  MIGRATE=$TESSEL_ROOT/build/linux/cmd/tessel-migrate/tessel-migrate
  SIM_PROGRAM=$TESSEL_ROOT/build/linux/cmd/tessel-engine-sim/tessel-engine-sim
  TESSEL_TEST_SOCKET_DIR=$(mktemp -d /tmp/tessel-demo.XXXXXX)
  export TESSEL_TEST_SOCKET_DIR
  trap 'rm -rf "$TESSEL_TEST_SOCKET_DIR"' EXIT

  sim_start --scenario "$TESSEL_ROOT/demo/engine.json" --record "$TESSEL_TEST_SOCKET_DIR/requests.jsonl"
  echo "The engine simulator plays the Lumenfield Tessel engine on $TESSEL_TEST_SOCKET_DIR/engine.sock."
  demo_step status
  demo_step begin '{"device_name":"demo-pc","control_url":"http://127.0.0.1:8080"}'
  printf '\n# the registration is approved outside the agent (here: by the simulator)\n'
  sim_command '{"cmd":"approve"}'
  demo_step status
  demo_step disconnect
  demo_step reconnect
  sim_stop
  printf '\nThe simulator received %d requests.\n' "$(wc -l <"$TESSEL_TEST_SOCKET_DIR/requests.jsonl")"

  # The migration: the simulator plays both services with one identity and
  # writes the Tailscale service's state file under a scratch ProgramData.
  export ProgramData=$TESSEL_TEST_SOCKET_DIR/ProgramData
  sim_start --service both --scenario "$TESSEL_ROOT/demo/migration.json" --state-dir "$ProgramData"
  printf '\n\nNow both services run, with ProgramData at %s.\n' "$ProgramData"
  local snapshot=$TESSEL_TEST_SOCKET_DIR/snapshot.json
  printf '\n$ tessel-migrate inspect-tailscale > snapshot.json\n'
  "$MIGRATE" inspect-tailscale >"$snapshot"
  cat "$snapshot"
  migrate_step validate-source-state "$snapshot"
  printf '\n# the installer copies the Tailscale state file into the product'"'"'s state directory\n'
  mkdir -p "$ProgramData/Lumenfield/Tessel"
  cp "$ProgramData/Tailscale/server-state.conf" "$ProgramData/Lumenfield/Tessel/server-state.conf"
  migrate_step prepare-state "$snapshot"
  migrate_step verify "$snapshot"
  printf '\n# and the roll-back\n'
  migrate_step prepare-rollback-state "$snapshot"
  migrate_step restore-source-mode "$snapshot"
  migrate_step verify-tailscale "$snapshot"
  sim_stop
}

cmd_demo
