#!/usr/bin/env bash
# The Debian packages whose programs the build, the tests, the demo and the
# benchmarks start, and those programs.
#
#   packages.sh ensure   installs the missing packages (as root), then fails
#                        with one line naming a command still missing
#   packages.sh check    fails when a command's program comes from no listed package
#   packages.sh print    the same, listing each command, program and package
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DEBIAN_PACKAGES=(
  cmake ninja-build ccache gcc g++ clang libclang-rt-14-dev lld binutils
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 libwine
  libgcrypt20-dev libgcrypt-mingw-w64-dev libboost-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev libsodium-dev
  swtpm swtpm-tools tpm2-tools openssl
  hyperfine time strace valgrind python3 python3-minimal git curl
  bash coreutils dpkg apt grep sed mawk util-linux
  python3-jsonschema
  diffutils findutils tar gzip zip
  clang-format shellcheck
)
# Every program that the build, the tests, the demo and the benchmarks start;
# each must come from a package above (`./run commands` shows which).
EXTERNAL_COMMANDS=(
  cmake ctest ninja ccache gcc g++ clang clang++ ld.lld nm
  x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump git
  wine wineboot wineserver swtpm openssl
  tpm2_create tpm2_createprimary tpm2_flushcontext tpm2_getcap tpm2_load tpm2_readpublic tpm2_unseal
  hyperfine /usr/bin/time strace valgrind python3 curl
  bash dpkg-query dpkg apt-get mktemp readlink dirname basename cat cp mv rm mkdir seq sleep tail wc id
  grep sed awk flock setsid
  sha256sum cut cmp find xargs sort touch install tar gzip zip
  clang-format shellcheck
)

ensure_packages() {
  local missing=() p c
  for p in "${DEBIAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "missing Debian packages (run as root to install them): ${missing[*]}" >&2
      exit 1
    fi
    log "installing ${missing[*]}"
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  fi
  for c in "${EXTERNAL_COMMANDS[@]}"; do
    command -v "$c" >/dev/null || { echo "./run: command $c is still missing after installing the Debian packages" >&2; exit 1; }
  done
}

# The Debian package that holds the program the command runs, or nothing.
# Tries the name on PATH, where it leads (alternatives, compiler links), and
# the /bin or /sbin name that a merged /usr hides.
command_package() {
  local path real candidate
  path=$(command -v "$1") || return 0
  real=$(readlink -f "$path")
  for candidate in "$path" "$real" "${path/#\/usr\/bin\//\/bin/}" "${path/#\/usr\/sbin\//\/sbin/}"; do
    dpkg -S "$candidate" 2>/dev/null | awk -F': ' -v p="$candidate" '$2 == p { sub(/:.*/, "", $1); print $1; exit }' | grep . && return 0
  done
  return 0
}

# Each external command resolves to a listed package; with "print", also
# lists command, program and package.
check_command_packages() {
  local c pkg ok=1 p listed
  for c in "${EXTERNAL_COMMANDS[@]}"; do
    pkg=$(command_package "$c")
    listed=0
    for p in "${DEBIAN_PACKAGES[@]}"; do [ "$p" = "$pkg" ] && listed=1; done
    [ "${1:-}" = print ] && printf '%-30s %-45s %s\n' "$c" "$(command -v "$c" || echo '-')" "${pkg:--}"
    if [ $listed -eq 0 ]; then
      ok=0
      echo "command $c (${pkg:-no Debian package}) does not come from a package in ./run's list" >&2
    fi
  done
  [ $ok -eq 1 ]
}

case "${1:-}" in
  ensure) ensure_packages ;;
  check) check_command_packages ;;
  print) check_command_packages print ;;
  *) echo "usage: $0 ensure | check | print" >&2; exit 2 ;;
esac
