#!/usr/bin/env python3
"""Checks that every test of a build has a time limit of its own.

    check_timeouts.py CTEST BUILD_DIR

A test without one runs until the limit that CTest is given, or for ever,
when it hangs; with one it fails in time and says which test hung. CTest
lists every test with its properties, those that the test programs add when
they are listed included, so this sees what a run would run.
"""
import json
import subprocess
import sys


def main(ctest: str, build_dir: str) -> int:
    listed = subprocess.run([ctest, "--show-only=json-v1"], cwd=build_dir, capture_output=True, text=True)
    if listed.returncode != 0:
        print(f"ctest --show-only failed:\n{listed.stderr}", file=sys.stderr)
        return 1
    tests = json.loads(listed.stdout)["tests"]
    without = []
    for test in tests:
        names = {entry["name"] for entry in test.get("properties", [])}
        if "TIMEOUT" not in names:
            without.append(test["name"])
    for name in without:
        print(f"no TIMEOUT: {name}")
    if not tests:
        print("ctest lists no test", file=sys.stderr)
        return 1
    print(f"{len(tests) - len(without)} of {len(tests)} tests have a TIMEOUT")
    return 1 if without else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
