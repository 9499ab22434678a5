#!/usr/bin/env bash
# The Windows conformance package as a user runs it, under Wine:
#
#   conformance_wine.sh <package zip>
#
# unzips the package into a fresh Wine prefix of its own (WINEPREFIX with
# "-conformance" added) that cannot reach the build tree (its Z: drive is
# removed), runs tessel-conformance.exe --smoke in the package folder, and
# checks what it left: exit status 0, its last line, a report in which
# nothing failed and both files parse, the conformance checks that are not
# shown here exactly those the package's README lists under "Not shown under
# Wine", and nothing left on drive C: but the report. The prefix goes
# afterwards.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

zip=$(realpath "${1:?usage: conformance_wine.sh <package zip>}")
[ -f "$zip" ] || { echo "no conformance package at $zip: build the target tessel_conformance_package" >&2; exit 1; }
[ -n "${WINEPREFIX:-}" ] ||
  { echo "WINEPREFIX is not set: run the Windows tests with ctest --preset windows" >&2; exit 1; }
export WINEPREFIX=$WINEPREFIX-conformance WINEDEBUG=-all
trap 'bash "$TESSEL_ROOT/tools/wine_prefix.sh" stop' EXIT
bash "$TESSEL_ROOT/tools/wine_prefix.sh" stop
bash "$TESSEL_ROOT/tools/wine_prefix.sh" start
rm -f "$WINEPREFIX/dosdevices/z:"

drive=$WINEPREFIX/drive_c
folder="Program Files/TesselConformance"
package=$drive/$folder
mkdir -p "$package"
(cd "$package" && cmake -E tar xf "$zip")
[ -f "$package/tessel-conformance.exe" ] || { echo "the package holds no tessel-conformance.exe" >&2; exit 1; }

# Everything on drive C: but Wine's own folder and the package.
contents() {
  (cd "$drive" && find . -path ./windows -prune -o -path "./$folder" -prune -o -print | LC_ALL=C sort)
}
before=$(contents)
run_dir=$(mktemp -d)
trap 'rm -rf "$run_dir"; bash "$TESSEL_ROOT/tools/wine_prefix.sh" stop' EXIT
status=0
(cd "$package" && wine tessel-conformance.exe --smoke) >"$run_dir/out" 2>"$run_dir/err" </dev/null || status=$?
tr -d '\r' <"$run_dir/out" >"$run_dir/out.txt"
last=$(tail -n 1 "$run_dir/out.txt")
after=$(contents)

failed=0
fail() { echo "conformance under Wine: $*" >&2; failed=1; }
[ "$status" -eq 0 ] || fail "tessel-conformance exited with status $status"
[[ $last =~ ^conformance:\ [0-9]+\ passed,\ [0-9]+\ failed,\ [0-9]+\ not\ shown\ here$ ]] ||
  fail "its last line is not \"conformance: N passed, M failed, K not shown here\": $last"
[ "$before" = "$after" ] ||
  fail "the run left this on drive C: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
python3 - "$package" <<'PY' || failed=1
import json, re, sys, xml.etree.ElementTree as ET
package = sys.argv[1]
checks = "conformance/checks/tessel_conformance_checks_test.exe"
problems = []
try:
    summary = json.load(open(f"{package}/conformance-summary.json", encoding="utf-8"))
    ET.parse(f"{package}/conformance-report.xml")
except (OSError, ValueError, ET.ParseError) as e:
    sys.exit(f"conformance under Wine: the report does not read: {e}")
for t in summary["tests"]:
    if t["outcome"] not in ("passed", "not shown here"):
        problems.append(f"{t['name']} ({t['program']}) {t['outcome']}: {t['reason']}")
if not any(t["program"] == checks for t in summary["tests"]):
    problems.append(f"the report has no test of {checks}")
shown = {t["name"] for t in summary["tests"] if t["program"] == checks and t["outcome"] == "not shown here"}
readme = open(f"{package}/README.md", encoding="utf-8").read()
section = re.search(r"^## Not shown under Wine\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
listed = set(re.findall(r"^- ([A-Za-z0-9_/]+\.[A-Za-z0-9_/]+):", section.group(1), re.M)) if section else set()
if section is None:
    problems.append("the package's README has no section \"## Not shown under Wine\"")
for name in sorted(shown - listed):
    problems.append(f"{name} is not shown under Wine but the README does not list it")
for name in sorted(listed - shown):
    problems.append(f"{name} is listed in the README as not shown under Wine, but the run showed it")
for p in problems:
    print(f"conformance under Wine: {p}", file=sys.stderr)
sys.exit(1 if problems else 0)
PY
if [ "$failed" -ne 0 ]; then
  echo "--- its output:" >&2
  cat "$run_dir/out.txt" "$run_dir/err" >&2
fi
echo "$last"
exit "$failed"
