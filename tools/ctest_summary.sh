#!/usr/bin/env bash
# Runs the tests of one test preset (ctest --preset, so its timeout, jobs and
# repeats apply) and prints "<passed> <failed>" as its only output; the
# ctest log goes to build/<preset>/ctest.log, failures and skips to stderr.
#
#   ctest_summary.sh PRESET [ctest arguments...]
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ $# -ge 1 ] || { echo "usage: $0 PRESET [ctest arguments...]" >&2; exit 2; }
preset=$1
shift
cd "$TESSEL_ROOT"
out=build/$preset/ctest.log
rc=0
log "testing $preset"
ctest --preset "$preset" "$@" >"$out" 2>&1 || rc=$?
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1 || true)
if [ -z "$line" ]; then
  cat "$out" >&2
  if [ $rc -ne 0 ]; then echo "0 1"; else echo "0 0"; fi
  exit 0
fi
read -r failed total < <(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' <<<"$line")
if [ "$failed" -ne 0 ] || [ $rc -ne 0 ]; then
  grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$out" >&2 || true
fi
log "$preset: $line"
skipped=$(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$out" | tr '\n' ' ')
[ -z "$skipped" ] || log "$preset: skipped: $skipped"
echo "$((total - failed)) $failed"
