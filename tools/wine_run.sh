#!/usr/bin/env bash
# The Windows build's test runner (CMAKE_CROSSCOMPILING_EMULATOR): runs a
# program under Wine in the prefix WINEPREFIX names, which it makes first
# when it does not run yet. ctest runs it for listing a test program's tests
# as well, before any test or fixture.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bash "$TESSEL_ROOT/tools/wine_prefix.sh" start
exec wine "$@"
