"""Holds the schemas' patterns to the code: the control URLs that begin
accepts, and the printed form of IP addresses, judged by the code itself
(harness/schema_probe) over a fixed corpus of spellings.

Usage: check_against_code.py <tessel-schema-probe>"""

import random
import subprocess
import sys

from schema_check import Schemas

EDGE_URLS = [
    "https://control.lumenfield.net", "https://control.lumenfield.net/", "HTTPS://control.lumenfield.net",
    "https://Control.lumenfield.net", "https://control.lumenfield.net:443", "http://127.0.0.1:8080",
    "HTTP://127.0.0.1:8080", "http://127.9.8.7:1", "http://[::1]:8080", "http://[::1]:1",
    "http://[::ffff:127.0.0.1]:80", "http://127.0.0.1:8080?", "http://127.0.0.1:8080#", "http://127.0.0.1:8080?#",
    "http://127.0.0.1:8080#?", "http://localhost:8080", "http://127.0.0.1", "http://127.0.0.1:", "http://[::1]",
    "http://127.0.0.1:8080/", "http://127.0.0.1:8080/x", "https://127.0.0.1:8080", "http://10.0.0.1:8080",
    "http://[::2]:8080", "http://[fe80::1%25en0]:8080", "http://[::1%25lo]:8080", "http://[::1%lo]:8080",
    "http://127.0.0.01:8080", "http://@127.0.0.1:8080", "http://u:p@127.0.0.1:8080", "http://127.0.0.1:8080?a=1",
    "http://127.0.0.1:8080#top", "http:127.0.0.1:8080", "//127.0.0.1:8080", "http://127.0.0.1:80x", "",
    "http://[::1]]:80", "http://[[::1]:80", "http://[::1]:80:80", "http://[::1]:+80", "http://[::1]: 80",
    "http://127.0.0.1:8080 ", " http://127.0.0.1:8080", "http://127.1:80", "http://2130706433:80",
    "http://0x7f.0.0.1:80", "http://[::ffff:07f00:1]:80", "http://[::ffff:7f00:1]:80",
    "http://[0:0:0:0:0:ffff:7f00::]:80",
]


def ipv6_spellings(rng, groups, tail, count):
    """Spellings of the address with these eight (or six, before a dotted
    tail) groups: leading zeros, upper case, and any run of zeros as "::"."""
    out = set()
    n = len(groups)
    runs = [(i, j) for i in range(n) for j in range(i + 1, n + 1) if all(g == 0 for g in groups[i:j])]
    for _ in range(count):
        texts = []
        for g in groups:
            h = format(g, "x")
            h = "0" * rng.choice([0, 0, 1, 4 - len(h)]) + h
            texts.append(h.upper() if rng.random() < 0.3 else h)
        tail_texts = [tail] if tail else []
        run = rng.choice([None] + runs)
        if run is None:
            out.add(":".join(texts + tail_texts))
        else:
            i, j = run
            out.add(":".join(texts[:i]) + "::" + ":".join(texts[j:] + tail_texts))
    return out


def control_urls(rng):
    targets = [
        ([0] * 7 + [1], None), ([0] * 5 + [0xFFFF, 0x7F00, 1], None), ([0] * 5 + [0xFFFF], "127.0.0.1"),
        ([0] * 5 + [0xFFFF], "127.1.2.3"), ([0] * 5 + [0xFFFF, 0x7FAB, 0xCDEF], None), ([0] * 7 + [2], None),
        ([0] * 5 + [0xFFFF], "10.0.0.1"), ([0] * 5 + [0xFFFE], "127.0.0.1"), ([0] * 6 + [1, 1], None),
        ([0] * 4 + [1, 0xFFFF], "127.0.0.1"), ([0] * 6, "127.0.0.1"), ([0] * 5 + [0xFFFF, 0x8000, 1], None),
        ([1] + [0] * 6 + [1], None), ([0] * 8, None),
    ]
    urls = set(EDGE_URLS)
    for groups, tail in targets:
        for host in ipv6_spellings(rng, groups, tail, 25):
            for suffix in (":80", ":", "", ":80/", ":80?", ":80#", ":08"):
                urls.add(f"http://[{host}]{suffix}")
    for host in ("127.0.0.1", "127.255.255.255", "127.0.0.01", "127.256.0.1", "128.0.0.1", "127.0.0",
                 "127.0.0.1.1", "0127.0.0.1", "127.00.0.1"):
        for suffix in (":80", ":", "", ":80/", ":80?#", ":0", ":99999999999999"):
            for scheme in ("http", "HTTP", "Http", "https", "ftp"):
                urls.add(f"{scheme}://{host}{suffix}")
    return sorted(urls)


def addresses(rng):
    texts = set()
    for _ in range(400):
        texts.add(".".join(str(rng.choice([0, 1, 9, 10, 99, 100, 199, 200, 249, 250, 255, rng.randrange(256)]))
                           for _ in range(4)))
    for _ in range(600):
        groups = [rng.choice([0, 0, 0, 1, 0xF, 0x10, 0xABC, 0xFFFF, rng.randrange(65536)]) for _ in range(8)]
        if rng.random() < 0.15:
            groups[:6] = [0, 0, 0, 0, 0, 0xFFFF]
        for text in ipv6_spellings(rng, groups, None, 2):
            texts.add(text + ("%eth0" if rng.random() < 0.1 else ""))
    # Not addresses at all.
    texts.update(["1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::1:2", "1::2::3", "12345::1", "1.2.3", "1.2.3.4.5",
                  "01.2.3.4", "256.1.1.1", "1.2.3.4%eth0", ":::", "1:2:3:4:5:6:7", "::ffff:1.2.3", "", "fe80::1%"])
    return sorted(texts)


def probe(program, kind, texts):
    lines = "".join(f"{kind} {t}\n" for t in texts)
    out = subprocess.run([program], input=lines, capture_output=True, text=True, check=True).stdout
    answers = out.split("\n")[:-1]
    if len(answers) != len(texts):
        raise SystemExit(f"the probe gave {len(answers)} answers to {len(texts)} {kind} texts")
    return answers


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    rng = random.Random(20261215)
    schemas = Schemas()
    failures = []

    request = schemas.validator("tessel-agent.begin-request.schema.json")
    urls = control_urls(rng)
    accepted = 0
    for url, answer in zip(urls, probe(argv[1], "control-url", urls)):
        code = answer == "1"
        accepted += code
        if code != request.is_valid({"device_name": "a", "control_url": url}):
            failures.append(f"control URL {url!r}: begin {'accepts' if code else 'refuses'} it, the schema does not")

    address = schemas.validator("tessel.ip-address.schema.json")
    texts = addresses(rng)
    parsed = 0
    for text, printed in zip(texts, probe(argv[1], "address", texts)):
        if printed == "-":
            if address.is_valid(text):
                failures.append(f"address {text!r}: not an address, yet the schema accepts it")
            continue
        parsed += 1
        if not address.is_valid(printed):
            failures.append(f"address {text!r}: the schema refuses its printed form {printed!r}")

    for f in failures:
        print(f)
    print(f"{len(urls)} control URLs ({accepted} accepted by begin), {len(texts)} address texts "
          f"({parsed} addresses); {len(failures)} disagreements")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
