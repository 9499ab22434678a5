# Sourced by run and every script in tools/: the checkout, the system's own
# programs only, the compiler cache's view of the checkout, the log line.
# shellcheck shell=bash

TESSEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Only the system's own programs: a tool installed by hand elsewhere on PATH
# must not stand in for a package that the list in tools/packages.sh lacks.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
# ccache keys on paths relative to the checkout and ignores the build
# directory's own path, so a clone elsewhere reuses what another clone built.
export CCACHE_BASEDIR=$TESSEL_ROOT CCACHE_NOHASHDIR=true

log() { printf '==> %s\n' "$*" >&2; }

# The programs that ship, and where a release preset's build puts them.
# shellcheck disable=SC2034 # used by the scripts that source this file
RELEASE_PRESETS=(linux-release windows-release)
RELEASE_TARGETS=(tessel-agent tessel-migrate)

release_programs() {
  local preset=$1 root=${2:-$TESSEL_ROOT} ext="" t
  [[ $preset == windows* ]] && ext=.exe
  for t in "${RELEASE_TARGETS[@]}"; do printf '%s\n' "$root/build/$preset/cmd/$t/$t$ext"; done
}

# Builds only the shipped programs of a release preset in the checkout $2.
build_release_programs() {
  local preset=$1 dir=$2
  log "building ${RELEASE_TARGETS[*]} ($preset) in $dir"
  (cd "$dir" && export CCACHE_BASEDIR=$dir &&
    cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" --target "${RELEASE_TARGETS[@]}" >"build/$preset/release-build.log" 2>&1) ||
    { tail -40 "$dir/build/$preset/release-build.log" >&2 2>/dev/null; return 1; }
}

# The release checks' own failure when the release build they compare
# against has not been made.
require_linux_release() {
  [ -d "$1" ] || { echo "build/linux-release is missing: build the linux-release preset first" >&2; exit 1; }
}
