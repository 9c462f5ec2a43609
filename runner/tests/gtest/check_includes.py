#!/usr/bin/env python3
"""The layer's <gtest/gtest.h> brings along every header that GoogleTest's
does, as the compiler lists them (-H), so that a test file that uses what
GoogleTest's header brings compiles against the layer too.

    check_includes.py COMPILER LAYER_INCLUDE_DIR...

GoogleTest's header is the one the compiler finds without the layer's
directories (Debian's libgtest-dev); each side's own headers are left out of
the comparison.
"""

import os
import subprocess
import sys
import tempfile


def headers_reached(compiler, includes, directory):
    """Every header the compiler opens for a file that includes only
    <gtest/gtest.h>, as a real path."""
    path = os.path.join(directory, "includes.cpp")
    with open(path, "w") as file:
        file.write("#include <gtest/gtest.h>\n")
    argv = [compiler, "-std=c++20", "-fsyntax-only", "-H"] + [f"-I{include}" for include in includes] + [path]
    result = subprocess.run(argv, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed:\n{result.stderr}")
    reached = set()
    for line in result.stderr.splitlines():
        dots = len(line) - len(line.lstrip("."))
        if dots > 0 and line[dots:dots + 1] == " ":
            reached.add(os.path.realpath(line[dots + 1:].strip()))
    return reached


def main():
    compiler, layer_includes = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="check_includes.") as directory:
        googletest = headers_reached(compiler, [], directory)
        layer = headers_reached(compiler, layer_includes, directory)
    own_roots = [os.path.realpath(include) + os.sep for include in layer_includes]
    googletest_own = {header for header in googletest if f"{os.sep}gtest{os.sep}" in header}
    if not googletest_own:
        sys.exit("GoogleTest's <gtest/gtest.h> was not found (Debian: libgtest-dev)")
    layer = {header for header in layer if not any(header.startswith(root) for root in own_roots)}
    missing = sorted(googletest - googletest_own - layer)
    for header in missing:
        print(f"GoogleTest's <gtest/gtest.h> brings {header}; the layer's does not")
    print(f"{len(googletest - googletest_own)} headers brought by GoogleTest's, {len(missing)} missing from the layer's")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
