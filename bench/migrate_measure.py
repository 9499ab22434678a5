"""Pads a real state file to about 1 MB, then runs prepare-state on copies of
it: once under strace to count its file operations, then timed."""
import base64
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 50
TARGET_SIZE = 1 << 20

migrate, snapshot, source, target = sys.argv[1:5]

# Filler entries of the kind a long-lived service keeps beside its identity,
# written in the store's own layout (sorted keys, two-space indent, no final
# line end).
with open(source, "rb") as f:
    state = json.load(f)
i = 0
while len(json.dumps(state)) < TARGET_SIZE:
    state["filler-%04d" % i] = base64.b64encode(os.urandom(6 * 1024)).decode()
    i += 1
fixture = os.path.join(os.path.dirname(target), "..", "fixture.conf")
os.makedirs(os.path.dirname(target), exist_ok=True)
with open(fixture, "w") as f:
    f.write(json.dumps(state, indent=2, sort_keys=True, separators=(",", ": ")))
size = os.path.getsize(fixture)


def run_once(argv_prefix=()):
    shutil.copyfile(fixture, target)
    with open(snapshot, "rb") as stdin:
        start = time.perf_counter()
        done = subprocess.run([*argv_prefix, migrate, "prepare-state"], stdin=stdin, capture_output=True)
        elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("prepare-state failed: %s" % done.stdout.decode())
    return elapsed, done.stdout.decode()


# Count what the run does to files under the state directory.
with tempfile.NamedTemporaryFile("r", suffix=".strace") as trace:
    run_once(("strace", "-f", "-qq", "-y", "-o", trace.name, "-e",
              "trace=openat,write,pwrite64,writev,fsync,fdatasync,rename,renameat,renameat2"))
    lines = trace.read().splitlines()
state_dir = os.path.dirname(os.path.abspath(target))


def on_state_dir(line):
    return state_dir in line


created = sum(1 for l in lines if "openat(" in l and "O_CREAT" in l and on_state_dir(l))
writes = sum(1 for l in lines if re.search(r"\b(write|pwrite64|writev)\(\d+<", l) and on_state_dir(l))
fsyncs = sum(1 for l in lines if re.search(r"\b(fsync|fdatasync)\(", l))
renames = sum(1 for l in lines if re.search(r"\brename(at2?)?\(", l))

times = [run_once()[0] for _ in range(RUNS)]
print("prepare-state on a %.2f MB plain state file: median %.2f ms over %d runs (min %.2f ms)"
      % (size / 1e6, statistics.median(times) * 1000, RUNS, min(times) * 1000))
print("files created %d (minimum 2), write calls %d (minimum 2), fsyncs %d (minimum 4: file and directory per "
      "replacement), renames %d (minimum 2)" % (created, writes, fsyncs, renames))
extra = max(0, created - 2) + max(0, writes - 2) + max(0, fsyncs - 4) + max(0, renames - 2)
print("beyond the minimum: %d" % extra)
