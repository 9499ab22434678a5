#!/usr/bin/env bash
# Lays out the tracked C and C++ sources by .clang-format; with --check, only
# reports the files that differ from it.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

cd "$TESSEL_ROOT"
files=()
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
