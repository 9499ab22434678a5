#!/usr/bin/env bash
# A test build honours TESSEL_TEST_TPM and a release build ignores it: a
# sealed copy made on the TPM simulator opens from the test build of
# tessel-migrate (which then finds no identity in it) and not from the release
# build, which looks for a real TPM.
#
#   release_ignores_test_tpm.sh TEST_BUILD RELEASE_BUILD
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ $# -eq 2 ] || { echo "usage: $0 TEST_BUILD RELEASE_BUILD" >&2; exit 2; }
test_build=$1 release_build=$2
require_linux_release "$release_build"
fixture=$TESSEL_ROOT/harness/swtpm_fixture.sh
dir=$(mktemp -d /tmp/tessel-tpmhooks.XXXXXX)
trap 'bash "$fixture" stop "$dir/swtpm" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
bash "$fixture" start "$dir/swtpm" >/dev/null 2>&1 || true
addr=$(awk '$1 == "main" { print $2 }' "$dir/swtpm/addresses" 2>/dev/null || true)
mkdir -p "$dir/data/Tailscale"
echo "open $dir/data/Tailscale/server-state.conf" |
  TESSEL_TEST_TPM=$addr "$test_build/bench/tpm_store_ops" >/dev/null 2>&1 || true
got_test=$(echo '{}' | ProgramData=$dir/data TESSEL_TEST_TPM=$addr \
  "$test_build/cmd/tessel-migrate/tessel-migrate" validate-source-state 2>&1 || true)
got_release=$(echo '{}' | ProgramData=$dir/data TESSEL_TEST_TPM=$addr \
  "$release_build/cmd/tessel-migrate/tessel-migrate" validate-source-state 2>&1 || true)
if [ -z "$addr" ] || [ "$got_test" != '{"error":"copied state has no machine identity"}' ] ||
   [ "$got_release" != '{"error":"copied state could not be opened with this computer'"'"'s encryption hardware"}' ]; then
  printf 'release TPM hook check failed:\n  simulator: %s\n  test build: %s\n  release build: %s\n' \
    "$addr" "$got_test" "$got_release" >&2
  exit 1
fi
