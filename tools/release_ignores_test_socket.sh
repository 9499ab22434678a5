#!/usr/bin/env bash
# A test build honours TESSEL_TEST_SOCKET_DIR and a release build ignores it:
# the same status request finds the simulator only from the test build.
#
#   release_ignores_test_socket.sh TEST_BUILD RELEASE_BUILD
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ $# -eq 2 ] || { echo "usage: $0 TEST_BUILD RELEASE_BUILD" >&2; exit 2; }
test_build=$1 release_build=$2
require_linux_release "$release_build"
dir=$(mktemp -d /tmp/tessel-hooks.XXXXXX)
trap 'rm -rf "$dir"' EXIT
coproc HOOKSIM { TESSEL_TEST_SOCKET_DIR=$dir exec "$test_build/cmd/tessel-engine-sim/tessel-engine-sim"; }
ready=""
read -r -t 30 ready <&"${HOOKSIM[0]}" || true
got_test=$(TESSEL_TEST_SOCKET_DIR=$dir "$test_build/cmd/tessel-agent/tessel-agent" status </dev/null || true)
got_release=$(TESSEL_TEST_SOCKET_DIR=$dir "$release_build/cmd/tessel-agent/tessel-agent" status </dev/null || true)
echo '{"cmd":"quit"}' 1>&"${HOOKSIM[1]}" 2>/dev/null || true
wait "$HOOKSIM_PID" 2>/dev/null || true
want_release='{"ok":false,"error":"engine_unavailable","message":"The Lumenfield Tessel service could not complete this action. Check that it is installed and that you have administrator access.","online":false}'
if [ "$ready" != ready ] || [[ "$got_test" != '{"ok":true,'* ]] || [ "$got_release" != "$want_release" ]; then
  printf 'release hooks check failed:\n  simulator: %s\n  test build: %s\n  release build: %s\n' \
    "$ready" "$got_test" "$got_release" >&2
  exit 1
fi
