#!/usr/bin/env python3
"""The layout rules of the house, on the tracked files:

pairs     each platform file <stem>_win.* has a <stem>_posix.* partner in its
          folder and the other way round, so that both platforms build the
          same package; the files listed in ALONE have none on purpose.
internal  internal code has one marker: a header of it is named *_internal.h
          (a platform header, *_win.h or *_posix.h, is internal already),
          and inside a header others include it sits in namespace `detail`;
          no other spelling (namespace internal, *_impl.h, ...).

Prints what breaks a rule, one line each, and exits 1 when anything does."""
import os
import re
import subprocess
import sys

# Stems that exist on one platform only, each with its reason.
ALONE = {
    # Windows speaks UTF-16 at its interfaces; POSIX takes the UTF-8 bytes as they are.
    "base/utf16_win",
    # Security identifiers are Windows' own; the POSIX code knows user ids.
    "util/winutil/sid_win",
    # The state directory's access list; POSIX sets a mode at creation.
    "paths/statedir_win",
    # A Windows command line is one string to quote; POSIX passes the arguments as they are.
    "harness/command_line_win",
    # Handles and tokens of the conformance package's accounts; POSIX has no tokens.
    "conformance/token_win",
    # The shared part of the checks on owners, access lists and locks, which are Windows' own.
    "conformance/checks/identity_fixture_win",
    # A test helper that types into a console of another process's own; only
    # the Windows checks run it.
    "conformance/checks/console_run/main_win",
}

PLATFORM = re.compile(r"^(?P<stem>.+)_(?P<os>win|posix)\.[^./]+$")
OTHER = {"win": "posix", "posix": "win"}
# `internal/` is a package path of the system's own layout, not a marker.
MARKER_FILE = re.compile(r"_(impl|private|priv|detail|details)\.(h|hpp|cpp|cc)$")
SAYS_INTERNAL = re.compile(r"^// Internal\b")
MARKER_NAMESPACE = re.compile(r"\bnamespace\s+(?:\w+::)*(internal|impl|private|priv|details)\b|\b(internal|impl)::")


def unpaired(files):
    stems = {}
    for f in files:
        m = PLATFORM.match(f)
        if m:
            stems.setdefault(m.group("stem"), set()).add(m.group("os"))
    found = []
    for stem, systems in sorted(stems.items()):
        for os_ in sorted(systems):
            if OTHER[os_] not in systems and f"{stem}_{os_}" not in ALONE:
                found.append(f"{stem}_{os_}.* has no {stem}_{OTHER[os_]}.*")
    present = {f"{stem}_{os_}" for stem, systems in stems.items() for os_ in systems}
    # An allowance outlives its file only by mistake: it would excuse the next one of that name.
    found += [f"{alone}.* is allowed alone but does not exist" for alone in sorted(ALONE - present)]
    return found


def other_markers(root, files):
    found = [f"{f}: internal headers are named *_internal.h" for f in files if MARKER_FILE.search(f)]
    for f in files:
        if not f.endswith((".h", ".cpp", ".hpp", ".cc")):
            continue
        with open(os.path.join(root, f), encoding="utf-8") as fh:
            lines = fh.readlines()
        first = next((line for line in lines if line.startswith("//")), "")
        named = f.endswith("_internal.h") or PLATFORM.match(f)
        if f.endswith(".h") and SAYS_INTERNAL.match(first) and not named:
            found.append(f"{f}: says it is internal; internal headers are named *_internal.h")
        for n, line in enumerate(lines, 1):
            if MARKER_NAMESPACE.search(line.split("//")[0]):
                found.append(f"{f}:{n}: internal code lives in namespace detail")
    return found


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("pairs", "internal"):
        print("usage: layout.py pairs|internal", file=sys.stderr)
        return 2
    root = subprocess.check_output(["git", "rev-parse", "--show-toplevel"], text=True,
                                   cwd=os.path.dirname(os.path.abspath(__file__))).strip()
    # Files not yet added count too, so that a check before the commit sees them.
    listed = subprocess.check_output(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=root,
                                     text=True).split()
    files = sorted(f for f in set(listed) if os.path.isfile(os.path.join(root, f)))
    if sys.argv[1] == "pairs":
        found = unpaired(files)
    else:
        found = other_markers(root, files)
    for line in found:
        print(line)
    return 1 if found else 0


sys.exit(main())
