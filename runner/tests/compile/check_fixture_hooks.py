#!/usr/bin/env python3
"""A fixture hook that a case cannot call, or one under GoogleTest's name that
TESTRUN_FIXTURE_TEST would never call, stops the build with a message that
says how to fix it; it is never skipped without a word.

    check_fixture_hooks.py COMPILER INCLUDE_DIR

Each fixture is compiled (syntax only) with one case over it. The fixes the
message names must compile, so that each failure is the hook's and nothing
else's.
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

PRIVATE = "declare {hook}() public or protected (not private), taking no arguments"
GOOGLETEST = "GoogleTest's name, but a TESTRUN_FIXTURE_TEST calls {hook}(): rename it {hook}()"

# (what, the fixture's members, the text the message must hold, or None when
# it must compile)
FIXTURES = [
    ("private set_up", "private: void set_up() {}", PRIVATE.format(hook="set_up")),
    ("private tear_down", "private: void tear_down() {}", PRIVATE.format(hook="tear_down")),
    ("private static set_up", "private: static void set_up() {}", PRIVATE.format(hook="set_up")),
    ("set_up with an argument", "protected: void set_up(int) {}", PRIVATE.format(hook="set_up")),
    ("private set_up of a base", "struct Base { private: void set_up() {} }; struct Fixture : Base {};",
     PRIVATE.format(hook="set_up")),
    ("privately inherited set_up", "struct Base { public: void set_up() {} }; struct Fixture : private Base {};",
     PRIVATE.format(hook="set_up")),
    ("SetUp", "protected: void SetUp() {}", GOOGLETEST.format(hook="set_up")),
    ("virtual TearDown", "public: virtual ~Fixture() = default; protected: virtual void TearDown() {}",
     GOOGLETEST.format(hook="tear_down")),
    # The fixes.
    ("protected set_up", "protected: void set_up() {}", None),
    ("public tear_down", "public: void tear_down() {}", None),
    ("protected static set_up", "protected: static void set_up() {}", None),
    ("SetUp beside set_up", "protected: void SetUp() {} void set_up() { SetUp(); }", None),
    ("protected set_up of a base", "struct Base { protected: void set_up() {} }; struct Fixture : Base {};", None),
    ("no hooks", "public: int rows = 0;", None),
]

TEMPLATE = """#include "testrun/markers.hpp"

{fixture}

TESTRUN_FIXTURE_TEST(uses_the_fixture, Fixture) {{}}
"""


def fixture_source(members):
    if members.startswith("struct "):
        return members
    return "class Fixture {\n" + members + "\n};"


def check(compiler, include, directory, index, case):
    what, members, expected = case
    path = os.path.join(directory, f"fixture{index}.cpp")
    with open(path, "w") as file:
        file.write(TEMPLATE.format(fixture=fixture_source(members)))
    argv = [compiler, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", f"-I{include}", path]
    result = subprocess.run(argv, capture_output=True, text=True)
    output = result.stdout + result.stderr
    if expected is None:
        return [f"{what}: does not compile:\n{output}"] if result.returncode != 0 else []
    if result.returncode == 0:
        return [f"{what}: compiled"]
    if expected not in output:
        return [f"{what}: the message does not say \"{expected}\":\n{output}"]
    return []


def main():
    compiler, include = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="fixture_hooks.") as directory:
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = pool.map(lambda item: check(compiler, include, directory, *item), enumerate(FIXTURES))
            problems = [problem for found in results for problem in found]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
