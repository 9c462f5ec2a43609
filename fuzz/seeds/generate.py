#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the samples below and the
terminal descriptions in fuzz/seeds/terminfo/ (compiled with the system's tic).

Run it again after changing a sample: ./fuzz/seeds/generate.py
Each corpus directory is rewritten completely.
"""

import hashlib
import pathlib
import shutil
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent / "corpus"

# ---- fuzz_cli: the selector byte, then NUL-separated fields ------------------
# Selector bits, in order: TESTRUN_EXPERIMENTAL, TESTRUN_NOCAPTURE,
# TESTRUN_SHUFFLE, TESTRUN_SHUFFLE_SEED, TESTRUN_TIME_UNIT,
# TESTRUN_TIME_INTEGRATION, TESTRUN_TIME_DOCTEST; bit 7: a program name is
# given. One field per set setting comes first, then the program name, then
# the arguments.
MARKER, NOCAPTURE, SHUFFLE, SEED, UNIT, INTEGRATION, DOCTEST, PROGRAM = (1 << i for i in range(8))

CLI = {
    "defaults": (0, []),
    "help": (0, ["--help"]),
    "help-short-cluster": (0, ["-hq"]),
    "help-twice": (0, ["-h", "-h"]),
    "help-one-dash-long": (0, ["--h", "--color=purple"]),
    "help-program-name": (PROGRAM, ["./target/debug/dashboard_refresh_tests", "--help"]),
    "no-arguments-at-all": (PROGRAM, []),
    "list-exact": (0, ["--list", "--exact", "dashboard", "refresh"]),
    "threads-skips-color": (0, ["--test-threads", "4", "--skip", "a", "--skip=b", "--color=never", "-q"]),
    "threads-takes-next": (0, ["--test-threads", "--list"]),
    "threads-plus-zero": (0, ["--test-threads=+0"]),
    "threads-too-large": (0, ["--test-threads", "99999999999999999999"]),
    "format-logfile-capture": (0, ["--format", "terse", "--show-output", "--logfile", "out.txt", "--nocapture"]),
    "format-empty": (0, ["--format="]),
    "flag-with-value": (0, ["--list=yes"]),
    "unknown-in-cluster": (0, ["-qx"]),
    "single-dash-long": (0, ["-list"]),
    "ignored-bench-separator": (0, ["--include-ignored", "--bench", "--test", "foo", "--", "--list", "-h"]),
    "ignored-both": (0, ["--ignored", "--include-ignored"]),
    "experimental-all": (MARKER, ["", "-Z", "unstable-options", "--format=json", "--shuffle", "--shuffle-seed", "12",
                                  "--fail-fast", "--report-time", "--ensure-time", "--force-run-in-process",
                                  "--exclude-should-panic"]),
    "experimental-junit-times": (MARKER | UNIT | INTEGRATION | DOCTEST,
                                 ["0", "300,300", "+5,+10", "500,2000", "-Zunstable-options", "--report-time",
                                  "--format", "junit"]),
    "experimental-settings": (MARKER | SHUFFLE | SEED, ["1", "1", "42", "-Z", "unstable-options", "--list"]),
    "z-without-marker": (0, ["-Z", "unstable-options"]),
    "z-other-value": (MARKER, ["", "-Z", "other"]),
    "gate-json": (0, ["--format", "json"]),
    "gate-shuffle-seed": (0, ["--shuffle-seed", "-1"]),
    "fatal-seed": (MARKER | SEED, ["", "x", "-Z", "unstable-options"]),
    "fatal-warn-above-critical": (MARKER | UNIT, ["", "200,100", "-Zunstable-options", "--ensure-time"]),
    "fatal-no-comma": (MARKER | INTEGRATION, ["", "100", "-Zunstable-options", "--report-time"]),
    "fatal-second-part": (MARKER | DOCTEST, ["", "100,200,300", "-Zunstable-options", "--report-time"]),
    "settings-ignored-without-z": (NOCAPTURE | SHUFFLE | SEED | UNIT, ["0", "1", "x", "100", "--color", "always"]),
    "nocapture-setting": (NOCAPTURE, ["false", "--exact"]),
    "setting-not-text": (MARKER | NOCAPTURE, [b"\xff", b"\xc3", "-Z", "unstable-options"]),
    "argument-not-text": (0, ["--skip", b"\xff\xfe", "ok"]),
    "line-feed-in-value": (0, ["--color=never\nalways"]),
    "line-feed-in-name": (0, ["--list\n"]),
}

DICT_CLI = [
    "--include-ignored", "--ignored", "--force-run-in-process", "--exclude-should-panic", "--test", "--bench",
    "--list", "--fail-fast", "--help", "--logfile", "--no-capture", "--test-threads", "--skip", "--quiet",
    "--exact", "--color", "--format", "--show-output", "--report-time", "--ensure-time", "--shuffle",
    "--shuffle-seed", "--nocapture", "-h", "-q", "-Z", "unstable-options", "auto", "always", "never", "pretty",
    "terse", "json", "junit", "--", "=", "+", ",", "0", "18446744073709551615", "18446744073709551616",
]

# ---- fuzz_text: bytes as a case might print them ------------------------------
TEXT = {
    "empty": b"",
    "plain-line": b"hello from a test case\n",
    "cdata-specials": b"a]]>b<?xml version='1.0'?>\n\nc]]]>d<<??\n",
    "cdata-open-before-line-feed": b"x<![CDATA[\ny",
    "invalid-utf8": b"\xff\xfe\xc3(\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xf0\x9f\x98\xc0\x80\xe2\x82",
    "controls": b"\x00\x01\x08\x0b\x0c\x1b[31mred\x1b[0m\x7f\t\r\n\x1f",
    "unicode": "h\u00e9llo w\u00f6rld \u2014 \u2713 \U0001F600 \u00a0\u00ad\u2028\u200f\u202e\ufeff\ufffe\uffff"
               "\U000E0041\u0085".encode(),
    "quotes-backslashes": b"\"quoted\" \\path\\to\\file /slash '",
    "long-ascii-then-specials": b"a" * 31 + b"\"" + b"b" * 40 + b"\n" + b"c" * 64 + b"\x80" + b"]]>" + b"d" * 33,
    "panic-report": b"thread 'dashboard_refresh_tests_handles_per_card_failure_and_retry' panicked at "
                    b"crates/app/tests/dashboard_refresh_tests.cpp:42:5:\nassertion failed: outcome.succeeded\n"
                    b"note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n",
    "seconds-sample": struct.pack("<QI", 1, 250_000_000) + b"\x0c" + b"tail",
}

DICT_TEXT = [b"]]>", b"<?", b"<![CDATA[", b"\n", b"&#xA;", b"\xef\xbf\xbd", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
             b"\xe2\x80\xa8", b"\xc2\x85", b"\xef\xbb\xbf", b"\\", b"\"", b"\x7f", b"\x00", b"\x1b["]

# ---- fuzz_expand: parameter count, parameters, capability -----------------------
def expand_input(params, capability):
    return bytes([len(params)]) + b"".join(struct.pack("<i", p) for p in params) + capability


EXPAND = {
    "setaf": expand_input([2], b"\x1b[3%p1%dm"),
    "setaf-256": expand_input([200], b"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m"),
    "setaf-direct": expand_input([0x123456],
                                 b"\x1b[%?%p1%{8}%<%t3%p1%d%e38:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:"
                                 b"%p1%{255}%&%d%;m"),
    "sgr": expand_input([1, 0, 1, 0, 0, 1, 0, 0, 1],
                        b"\x1b[0%?%p1%p6%|%t;1%;%?%p2%t;4%;%?%p1%p3%|%t;7%;%?%p4%t;5%;m%?%p9%t\x0e%e\x0f%;$<2>"),
    "cup": expand_input([4, 9], b"\x1b[%i%p1%d;%p2%dH"),
    "printf-forms": expand_input([-42, 255], b"%p1%:-10.5d|%p2%#x|%p2%#o|%p2%X|%p1%s|%p1%l%d|%p2%c|%p1%05d"),
    "variables": expand_input([7], b"%p1%Pa%ga%ga%*%PZ%gZ%d%'x'%d%{65}%c%p1%!%d%p1%~%d"),
    "arithmetic": expand_input([-2147483648, -1],
                               b"%p1%p2%/%d %p1%p2%m%d %p1%p2%*%d %p1%p2%-%d %p1%p2%^%d %p1%p2%A%d %p1%p2%O%d"),
    "nested-conditions": expand_input([3, 5], b"%?%p1%{3}%=%t%?%p2%{5}%>%tA%eB%;%e%?%p2%tC%;D%;E"),
    "wide-format": expand_input([1], b"%p1%9999d%p1%9999d%p1%9999d%p1%9999d%p1%9999d%p1%9999d%p1%9999d"),
    "padding": expand_input([], b"a$<5>b$<2.5*/>c$<x>d$<"),
    "broken": expand_input([], b"%%%p%P%g%'%{12%?%t%e%;%"),
}

DICT_EXPAND = [b"%p1", b"%p2", b"%p9", b"%d", b"%s", b"%c", b"%x", b"%l", b"%?", b"%t", b"%e", b"%;", b"%{",
               b"}", b"%'", b"%P", b"%g", b"%i", b"%+", b"%-", b"%*", b"%/", b"%m", b"%&", b"%|", b"%^", b"%=",
               b"%<", b"%>", b"%A", b"%O", b"%!", b"%~", b"%:", b"%%", b"$<", b">", b"\x1b["]

DICT_TERMINFO = [b"\x1a\x01", b"\x1e\x02", b"\xff\xff", b"\xfe\xff", b"\x00\x00", b"\x1b[3%p1%dm", b"\x1b[0m"]


def field(value):
    return value if isinstance(value, bytes) else value.encode()


def write_corpus(target, entries):
    directory = CORPUS / target
    if directory.exists():
        shutil.rmtree(directory)
    directory.mkdir(parents=True)
    for name, data in entries.items():
        (directory / name).write_bytes(data)


def write_dict(name, tokens):
    def quoted(token):
        body = "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else "\\x%02X" % b for b in token)
        return '"' + body + '"'

    lines = [quoted(field(token)) for token in tokens]
    (HERE.parent / "dicts" / name).write_text("\n".join(lines) + "\n")


def compiled_terminfo():
    entries = {}
    with tempfile.TemporaryDirectory() as out:
        for source in sorted((HERE / "terminfo").glob("*.src")):
            subprocess.run(["tic", "-x", "-o", out, str(source)], check=True)
        for path in sorted(pathlib.Path(out).rglob("*")):
            if path.is_file():
                entries[path.name] = path.read_bytes()
    # A few damaged copies of the first one, so that the reader's refusals are
    # reached from the start: cut short, a negative count, an odd string table.
    base = entries["fuzz-basic"]
    entries["damaged-truncated"] = base[: len(base) // 2]
    entries["damaged-negative-count"] = base[:4] + b"\xfd\xff" + base[6:]
    entries["damaged-no-terminator"] = base.replace(b"\x1b[0m\x00", b"\x1b[0mx")
    return entries


def main():
    write_corpus("fuzz_cli", {
        name: bytes([selector]) + b"\x00".join(field(f) for f in fields) for name, (selector, fields) in CLI.items()
    })
    write_corpus("fuzz_text", TEXT)
    write_corpus("fuzz_expand", EXPAND)
    write_corpus("fuzz_terminfo", compiled_terminfo())
    write_dict("fuzz_cli.dict", DICT_CLI)
    write_dict("fuzz_text.dict", DICT_TEXT)
    write_dict("fuzz_expand.dict", DICT_EXPAND)
    write_dict("fuzz_terminfo.dict", DICT_TERMINFO)
    for target in ("fuzz_cli", "fuzz_text", "fuzz_expand", "fuzz_terminfo"):
        files = sorted((CORPUS / target).iterdir())
        digest = hashlib.sha256(b"".join(f.read_bytes() for f in files)).hexdigest()[:12]
        print(f"{target}: {len(files)} files ({digest})")


if __name__ == "__main__":
    main()
