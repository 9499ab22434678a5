#!/usr/bin/env bash
# Runs one libFuzzer target for a while: the ctest tests fuzz.<name> run it,
# and so does ./run fuzz, through them.
#
#   fuzz.sh FUZZER SECONDS CORPUS SEEDS OUT
#
# CORPUS (the project's seeds, fuzz/corpus/<name>) is copied to a scratch
# folder that takes the new inputs, so the tree stays as it is; SEEDS (the
# JSON test files of the shared folder) are extra seeds when present.
# FUZZ_SECONDS, when set, overrides SECONDS. The log and any crashing input
# go to OUT.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ $# -eq 5 ] || { echo "usage: $0 FUZZER SECONDS CORPUS SEEDS OUT" >&2; exit 2; }
fuzzer=$1 seconds=${FUZZ_SECONDS:-$2} corpus=$3 seeds=$4 out=$5
name=$(basename "$fuzzer")
scratch=$(mktemp -d /tmp/tessel-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
[ -d "$corpus" ] && cp -r "$corpus/." "$scratch/"
extra=()
[ -d "$seeds" ] && extra=("$seeds")
log "fuzzing $name for ${seconds}s"
mkdir -p "$out"
if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$out/" \
    "$scratch" "${extra[@]}" >"$out/$name.log" 2>&1; then
  tail -40 "$out/$name.log" >&2
  exit 1
fi
