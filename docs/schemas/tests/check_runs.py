"""Checks the runs of tessel-agent and tessel-migrate that the end-to-end
tests recorded (harness/document_record.h): each printed document against the
schema of its program, command and exit status, and each standard input of a
reading command against the schema of what that command reads, both ways: a
document the program accepted must pass, one it refused must not.

Usage: check_runs.py <record directory>"""

import base64
import glob
import json
import os
import re
import sys

from schema_check import JSON_WHITESPACE, Schemas, errors, first_value, parse

AGENT_RESULT = "tessel-agent.result.schema.json"
MIGRATE_ERROR = "tessel-migrate.error.schema.json"
SNAPSHOT = "tessel-migrate.snapshot.schema.json"


class Command:
    """What one command prints and reads. `success` and `failure` are (schema
    file, definition or None); `reads` the schema of its standard input, with
    the byte limit and the printed document that tells a refused input."""

    def __init__(self, success, failure, reads=None, limit=0, refused=None):
        self.success, self.failure = success, failure
        self.reads, self.limit, self.refused = reads, limit, refused


BEGIN_REFUSED = {"ok": False, "error": "invalid_request"}
SNAPSHOT_REFUSED = {"error": "invalid migration snapshot"}
PREPARED = ("tessel-migrate.prepared.schema.json", None)
OPEN_SNAPSHOT = "tessel-migrate.snapshot-input.schema.json"
CLOSED_SNAPSHOT = "tessel-migrate.snapshot-input-closed.schema.json"

COMMANDS = {
    "tessel-agent": {
        "begin": Command((AGENT_RESULT, "pendingEnrolment"), (AGENT_RESULT, "beginFailure"),
                         "tessel-agent.begin-request.schema.json", 8192, BEGIN_REFUSED),
        **{c: Command((AGENT_RESULT, "statusResult"), (AGENT_RESULT, "engineFailure"))
           for c in ("status", "reconnect", "disconnect")},
    },
    "tessel-migrate": {
        "inspect-tailscale": Command((SNAPSHOT, None), (MIGRATE_ERROR, "inspect")),
        "inspect-lumenfield": Command((SNAPSHOT, None), (MIGRATE_ERROR, "inspect")),
        "verify": Command((SNAPSHOT, "verified"), (MIGRATE_ERROR, "verify"), OPEN_SNAPSHOT, 65536, SNAPSHOT_REFUSED),
        "verify-tailscale": Command((SNAPSHOT, "verified"), (MIGRATE_ERROR, "verify"), OPEN_SNAPSHOT, 65536,
                                    SNAPSHOT_REFUSED),
        "validate-source-state": Command(PREPARED, (MIGRATE_ERROR, "validate"), CLOSED_SNAPSHOT, 65536,
                                         SNAPSHOT_REFUSED),
        "prepare-state": Command(PREPARED, (MIGRATE_ERROR, "prepare"), CLOSED_SNAPSHOT, 65536, SNAPSHOT_REFUSED),
        "prepare-rollback-state": Command(PREPARED, (MIGRATE_ERROR, "prepare"), CLOSED_SNAPSHOT, 65536,
                                          SNAPSHOT_REFUSED),
        "restore-source-mode": Command(("tessel-migrate.restored.schema.json", None), (MIGRATE_ERROR, "restore"),
                                       OPEN_SNAPSHOT, 65536, SNAPSHOT_REFUSED),
    },
}

# A command line that names no command: the failure only.
COMMAND_LINE = {
    "tessel-agent": Command(None, (AGENT_RESULT, "commandLineFailure")),
    "tessel-migrate": Command(None, (MIGRATE_ERROR, "commandLine")),
}

# A malformed environment knob stops either program before its command: one
# log line, no document.
KNOB_STOP = re.compile(r'[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
                       r'invalid boolean environment variable TS_[A-Z0-9_]+ value "[^\n]*"\n')

# Printed strings carry these only as escapes.
MUST_BE_ESCAPED = "<>&\u2028\u2029"


def compact(text):
    """No white space outside strings."""
    in_string = escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in JSON_WHITESPACE:
            return False
    return True


def ordered_pairs(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise ValueError(f"a key written twice in {keys}")
    return {"__keys__": keys, **dict(pairs)}


def printed_document(out, problems):
    """The one document of standard output, or None after noting why not."""
    try:
        text = out.decode("utf-8")
    except UnicodeDecodeError:
        problems.append("standard output is not UTF-8")
        return None
    if not text.endswith("\n") or text.count("\n") != 1:
        problems.append("standard output is not one line ending in a single \"\\n\"")
        return None
    body = text[:-1]
    if not compact(body):
        problems.append("the document is not compact")
    for c in MUST_BE_ESCAPED:
        if c in body:
            problems.append(f"U+{ord(c):04X} is written unescaped")
    try:
        with_keys = parse(body, ordered_pairs)
    except ValueError as e:
        problems.append(f"standard output is not one JSON value: {e}")
        return None
    keys = with_keys.get("__keys__", []) if isinstance(with_keys, dict) else []
    return parse(body), keys


def check_order(schemas, name, keys, problems):
    order = schemas.member_order(name)
    known = [k for k in keys if k in order]
    if known != sorted(known, key=order.index):
        problems.append(f"members out of order: {keys}, the record's order is {order}")


def refused_by(doc, marker):
    return isinstance(doc, dict) and all(doc.get(k) == v for k, v in marker.items())


def check_input(schemas, command, data, doc, exit_code, problems):
    refused = exit_code == 1 and refused_by(doc, command.refused)
    try:
        value = first_value(data or b"", command.limit)
    except ValueError as e:
        if not refused:
            problems.append(f"the program accepted standard input without a JSON value in its first "
                            f"{command.limit} bytes: {e}")
        return "refused" if refused else None
    found = errors(schemas.validator(command.reads), value)
    if refused and not found:
        problems.append(f"the program refused standard input that {command.reads} accepts")
    if not refused:
        problems.extend(f"standard input against {command.reads} {e}" for e in found)
    return "refused" if refused else "accepted"


def check_run(schemas, run, tally):
    """The problems of one recorded run; [] when it passes."""
    program, args, exit_code = run["program"], run["args"], run["exit_code"]
    out = base64.b64decode(run["stdout"])
    data = None if run["stdin"] is None else base64.b64decode(run["stdin"])
    err = base64.b64decode(run["stderr"]).decode("utf-8", errors="replace")
    if exit_code not in (0, 1):
        if not out:
            # A program that never got to its command: under Wine one now and
            # then fails to start at all. The test that ran it reports the
            # status; there is no document to check.
            tally["no document, exit status not 0 or 1"] += 1
            return []
        return [f"exit status {exit_code}"]
    if exit_code == 1 and not out and KNOB_STOP.fullmatch(err):
        tally["stopped by a knob"] += 1
        return []
    command = COMMANDS[program].get(args[0]) if len(args) == 1 else None
    command = command or COMMAND_LINE[program]
    problems = []
    printed = printed_document(out, problems)
    if printed is None:
        return problems
    doc, keys = printed
    schema = command.success if exit_code == 0 else command.failure
    if schema is None:
        return problems + ["exit status 0 for a command line that names no command"]
    name, definition = schema
    problems.extend(f"against {name}{'#/$defs/' + definition if definition else ''} {e}"
                    for e in errors(schemas.validator(name, definition), doc))
    check_order(schemas, name, keys, problems)
    if command.reads:
        outcome = check_input(schemas, command, data, doc, exit_code, problems)
        if outcome:
            tally["input " + outcome] += 1
    tally[program] += 1
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    schemas = Schemas()
    files = sorted(glob.glob(os.path.join(argv[1], "*.jsonl")))
    tally = {"tessel-agent": 0, "tessel-migrate": 0, "input accepted": 0, "input refused": 0,
             "stopped by a knob": 0, "no document, exit status not 0 or 1": 0}
    failures = 0
    runs = 0
    for path in files:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                runs += 1
                run = json.loads(line)
                problems = check_run(schemas, run, tally)
                if problems:
                    failures += 1
                    shown = base64.b64decode(run["stdout"]).decode("utf-8", errors="replace")[:400]
                    print(f"{os.path.basename(path)}:{number}: {run['program']} {json.dumps(run['args'])} "
                          f"exit {run['exit_code']}\n  stdout: {shown.rstrip()}")
                    for p in problems:
                        print(f"  {p}")
    if runs == 0:
        print(f"no recorded runs in {argv[1]}: the end-to-end tests ran no program, or the record did not reach it")
        return 1
    print(f"{runs} runs in {len(files)} files: " + ", ".join(f"{k} {v}" for k, v in tally.items()) +
          f"; {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
