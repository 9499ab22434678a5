"""Tests of check_runs.py on recorded runs made up for each rule."""

import base64
import contextlib
import io
import json
import os
import tempfile
import unittest

import check_runs

STATUS = b'{"ok":true,"state":"Running","online":false,"engine_version":"1.0.0"}\n'
ENGINE_UNAVAILABLE = (b'{"ok":false,"error":"engine_unavailable","message":"The Lumenfield Tessel service could '
                      b'not complete this action. Check that it is installed and that you have administrator '
                      b'access.","online":false}\n')
INVALID_REQUEST = (b'{"ok":false,"error":"invalid_request","message":"The computer name or control server is '
                   b'invalid.","online":false}\n')
MKEY = "mkey:" + "ab" * 32
PENDING = ('{"ok":true,"state":"AwaitingApproval","challenge":"Tok_en-0123456789abcdefg","machine_key":"'
           + MKEY + '","online":false}\n').encode()
REQUEST = b'{"device_name":"desk-7","control_url":"http://127.0.0.1:8080"}'
PREPARED = ('{"encrypted":false,"hardware_attestation":false,"machine_key":"' + MKEY + '"}\n').encode()
INVALID_SNAPSHOT = b'{"error":"invalid migration snapshot"}\n'
KNOB = b'2026/12/15 00:00:00 invalid boolean environment variable TS_DEBUG_TPM value "maybe"\n'


def run(program, args, exit_code, stdout, stdin=None, stderr=b""):
    return {"program": program, "args": args, "exit_code": exit_code,
            "stdin": None if stdin is None else base64.b64encode(stdin).decode(),
            "stdout": base64.b64encode(stdout).decode(), "stderr": base64.b64encode(stderr).decode()}


def agent(args, exit_code, stdout, stdin=None, stderr=b""):
    return run("tessel-agent", args, exit_code, stdout, stdin, stderr)


def migrate(args, exit_code, stdout, stdin=None, stderr=b""):
    return run("tessel-migrate", args, exit_code, stdout, stdin, stderr)


def check(runs):
    """check_runs' exit status and printed report for these runs."""
    with tempfile.TemporaryDirectory() as d:
        if runs:
            with open(os.path.join(d, "runs-1.jsonl"), "w", encoding="utf-8") as f:
                for r in runs:
                    f.write(json.dumps(r) + "\n")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check_runs.main(["check_runs.py", d])
        return status, out.getvalue()


class CheckRunsTest(unittest.TestCase):
    def test_runs_that_pass(self):
        cases = [
            ("a status", agent(["status"], 0, STATUS)),
            ("an engine failure", agent(["reconnect"], 1, ENGINE_UNAVAILABLE)),
            ("a pending enrolment", agent(["begin"], 0, PENDING, REQUEST)),
            ("a refused request", agent(["begin"], 1, INVALID_REQUEST, b'{"device_name":"-x","control_url":""}')),
            ("a request that is not JSON", agent(["begin"], 1, INVALID_REQUEST, b"{")),
            ("an accepted request, then an engine failure", agent(["begin"], 1, ENGINE_UNAVAILABLE, REQUEST)),
            ("an accepted request with something after it", agent(["begin"], 0, PENDING, REQUEST + b" garbage")),
            ("a request beyond the limit", agent(["begin"], 1, INVALID_REQUEST,
                                                 b" " * 8192 + REQUEST)),
            ("a command line without a command",
             agent([], 1, b'{"ok":false,"error":"invalid_command","message":"Expected status, begin, disconnect '
                          b'or reconnect.","online":false}\n')),
            ("an unknown member where it is allowed", migrate(["restore-source-mode"], 0, b'{"restored":true}\n',
                                                              b'{"unattended":true,"extra":1}')),
            ("an unknown member where it is refused", migrate(["prepare-state"], 1, INVALID_SNAPSHOT,
                                                              b'{"unattended":true,"extra":1}')),
            ("a snapshot of null", migrate(["validate-source-state"], 0, PREPARED, b"null")),
            ("a malformed knob", migrate(["inspect-tailscale"], 1, b"", stderr=KNOB)),
            ("a program that did not start", agent(["status"], 0xC0000135, b"")),
        ]
        for why, r in cases:
            with self.subTest(why):
                status, report = check([r])
                self.assertEqual(status, 0, report)
                self.assertIn("0 failing", report)

    def test_runs_that_fail(self):
        cases = [
            ("members out of order", agent(["status"], 0, b'{"state":"Running","ok":true,"online":false}\n'),
             "members out of order"),
            ("a member written twice", agent(["status"], 0, b'{"ok":true,"ok":true,"online":false}\n'),
             "a key written twice"),
            ("not compact", agent(["status"], 0, b'{"ok":true, "online":false}\n'), "not compact"),
            ("an unescaped <", agent(["status"], 0, b'{"ok":true,"online":false,"engine_version":"<1>"}\n'),
             "U+003C is written unescaped"),
            ("no line end", agent(["status"], 0, STATUS[:-1]), "not one line"),
            ("a second line", agent(["status"], 0, STATUS + STATUS), "not one line"),
            ("a failure with exit status 0", agent(["status"], 0, ENGINE_UNAVAILABLE), "against"),
            ("a failure that the command cannot have", agent(["status"], 1, INVALID_REQUEST), "against"),
            ("a success of a command line without a command", agent(["Status"], 0, STATUS),
             "names no command"),
            ("an accepted request that the schema refuses", agent(["begin"], 0, PENDING, REQUEST[:-1] + b',"x":1}'),
             "standard input against tessel-agent.begin-request.schema.json"),
            ("an accepted request that is not JSON", agent(["begin"], 1, ENGINE_UNAVAILABLE, b"{"),
             "accepted standard input without a JSON value"),
            ("a refused snapshot that the schema accepts", migrate(["verify"], 1, INVALID_SNAPSHOT,
                                                                   b'{"extra":1}'),
             "refused standard input that tessel-migrate.snapshot-input.schema.json accepts"),
            ("an empty output without a knob", migrate(["inspect-tailscale"], 1, b""), "not one line"),
            ("another exit status with a document", agent(["status"], 2, STATUS), "exit status 2"),
        ]
        for why, r, problem in cases:
            with self.subTest(why):
                status, report = check([agent(["status"], 0, STATUS), r])
                self.assertEqual(status, 1, report)
                self.assertIn(problem, report)
                self.assertIn("1 failing", report)

    def test_no_runs_fail(self):
        status, report = check([])
        self.assertEqual(status, 1)
        self.assertIn("no recorded runs", report)


if __name__ == "__main__":
    unittest.main()
