#!/usr/bin/env bash
# Two clean clones of HEAD in unlike folders, the second built without the
# compiler cache, must give byte-identical release programs (./run dist
# --check). Prints the sums; keeps the clones when they differ. The
# conformance package of ./run dist is left out: it is a test build, whose
# programs keep the checkout's and build folder's paths (for debuggers, and
# the paths through which its tests find their helpers), so two clones in
# unlike folders differ in it by design.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$TESSEL_ROOT"

check_reproducible() {
  local tmp rev first second dir preset ok=0 a b
  tmp=$(mktemp -d /tmp/tessel-repro.XXXXXX)
  rev=$(git rev-parse HEAD)
  first=$tmp/one/tessel
  second=$tmp/second-clone/src
  log "checking that two clones of $rev build identical release programs"
  for dir in "$first" "$second"; do
    git clone -q --no-checkout "$TESSEL_ROOT" "$dir" && git -C "$dir" checkout -q --detach "$rev" || ok=1
  done
  for preset in "${RELEASE_PRESETS[@]}"; do
    [ $ok -eq 0 ] || break
    build_release_programs "$preset" "$first" || ok=1
    CCACHE_DISABLE=1 build_release_programs "$preset" "$second" || ok=1
  done
  if [ $ok -eq 0 ]; then
    local i programs_a programs_b sa sb
    for preset in "${RELEASE_PRESETS[@]}"; do
      mapfile -t programs_a < <(release_programs "$preset" "$first")
      mapfile -t programs_b < <(release_programs "$preset" "$second")
      for i in "${!programs_a[@]}"; do
        a=${programs_a[$i]} b=${programs_b[$i]}
        sa=$(sha256sum <"$a" | cut -d' ' -f1) || sa=missing
        sb=$(sha256sum <"$b" | cut -d' ' -f1) || sb=missing
        printf '%s  %s\n%s  %s\n' "$sa" "${a#"$tmp"/}" "$sb" "${b#"$tmp"/}"
        if [ "$sa" != "$sb" ]; then
          ok=1
          echo "differs: ${a#"$first"/} ($(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes)"
        fi
      done
    done
  fi
  if [ $ok -eq 0 ]; then
    rm -rf "$tmp"
  else
    log "the two clones are kept in $tmp for comparison"
  fi
  return $ok
}


check_reproducible
