#!/usr/bin/env bash
# Lints every tracked shell script: the files whose first line names sh or
# bash, so that a new script is checked without being listed anywhere.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

cd "$TESSEL_ROOT"
scripts=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  case $f in
    *.sh) scripts+=("$f") ;;
    *) head -n1 "$f" | grep -qE '^#!.*[/ ](ba)?sh( |$)' && scripts+=("$f") ;;
  esac
done < <(git ls-files -z)
[ ${#scripts[@]} -ne 0 ] || { echo "no shell scripts found" >&2; exit 1; }
shellcheck -x "${scripts[@]}"
