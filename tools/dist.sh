#!/usr/bin/env bash
# Builds the release programs and writes dist/ (./run dist): one archive per
# platform, the Windows conformance package, a copy of docs/ and SHA256SUMS
# over all of it.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$TESSEL_ROOT"

# The long version text as the build wrote it for the programs' resources.
built_long_version() {
  sed -n 's/^#define TESSEL_VERSION_LONG "\(.*\)"$/\1/p' "build/$1/version/version_long.h"
}

# Writes a deterministic archive $1 (.tar.gz or .zip) of the files in folder
# $2, under their names, each with time $3 (seconds since the epoch).
write_archive() {
  local archive=$1 dir=$2 epoch=$3 names
  mapfile -t names < <(cd "$dir" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  touch -d "@$epoch" "${names[@]/#/$dir/}"
  case "$archive" in
    *.tar.gz)
      tar -C "$dir" --format=ustar --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
        --mode='go-w,a+rX' --no-recursion -cf - "${names[@]}" | gzip -n -9 >"$archive" ;;
    *.zip)
      # A zip holds local times; UTC makes them the same wherever it is written.
      (cd "$dir" && TZ=UTC zip -q -X -D "$archive" "${names[@]}") ;;
  esac
}

# The Windows conformance package of the windows test preset, after the
# release build (it carries the release programs, which its tests read), as
# dist/tessel-$1-windows-x64-conformance.zip. A test build, made in place
# from the tree as it stands; the version text must be the release's.
make_conformance_package() {
  local version=$1 v
  log "building the conformance package (windows)"
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target tessel_conformance_package >build/windows/conformance-package.log 2>&1 ||
    { tail -40 build/windows/conformance-package.log >&2; exit 1; }
  v=$(built_long_version windows)
  if [ "$v" != "$version" ]; then
    echo "./run dist: the windows test build's long version '$v' is not the release's '$version'" >&2
    exit 1
  fi
  cp build/windows/tessel-conformance.zip "dist/tessel-$version-windows-x64-conformance.zip"
}

make_dist() {
  local preset version="" v epoch stage platform programs archive
  epoch=$(git log -1 --format=%ct HEAD) || { echo "./run dist needs a git checkout" >&2; exit 1; }
  for preset in "${RELEASE_PRESETS[@]}"; do
    build_release_programs "$preset" "$TESSEL_ROOT"
    v=$(built_long_version "$preset")
    if ! [[ $v =~ ^[A-Za-z0-9._+-]+$ ]] || [ "${version:-$v}" != "$v" ]; then
      echo "./run dist: unusable long version text '$v' from $preset (other preset: '$version')" >&2
      exit 1
    fi
    version=$v
  done
  rm -rf dist
  mkdir dist
  stage=$(mktemp -d /tmp/tessel-dist.XXXXXX)
  for preset in "${RELEASE_PRESETS[@]}"; do
    platform=${preset%-release}
    mapfile -t programs < <(release_programs "$preset")
    mkdir "$stage/$platform"
    install -m 0755 "${programs[@]}" "$stage/$platform/"
    case $platform in
      windows) archive=tessel-$version-windows-x64.zip ;;
      *) archive=tessel-$version-$platform-x64.tar.gz ;;
    esac
    write_archive "$TESSEL_ROOT/dist/$archive" "$stage/$platform" "$epoch"
  done
  rm -rf "$stage"
  make_conformance_package "$version"
  # The reference and the schemas; the schemas' own test cases stay in the tree.
  mkdir -p dist/docs/schemas
  cp docs/*.md dist/docs/
  cp docs/schemas/*.schema.json dist/docs/schemas/
  # find leaves SHA256SUMS out, so it is never read while written.
  # shellcheck disable=SC2094
  (cd dist && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
    xargs -r -d '\n' sha256sum >SHA256SUMS)
  log "dist/ for $version:"
  cat dist/SHA256SUMS
}

make_dist
