#!/usr/bin/env python3
"""Checks that the runner's source folders use only the folders before them.

The folders follow the flow of a run, from the command line to the report:
a file may include headers of its own folder and of the folders listed
before it, never of one after it. The entry (test_main.cpp) and process.*
at the top see every folder. Every file in runner/src must sit in a known
place, so that a new folder is placed in this order on purpose.
"""
import pathlib
import re
import sys

LAYERS = ["base", "cli", "select", "run", "terminal", "report"]
TOP_LEVEL = {"test_main.cpp", "process.hpp", "process.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(source_dir: pathlib.Path) -> int:
    problems = []
    for path in sorted(source_dir.rglob("*")):
        if not path.is_file():
            continue
        relative = path.relative_to(source_dir)
        if len(relative.parts) == 1:
            if relative.name not in TOP_LEVEL:
                problems.append(f"{relative}: a file at the top that is not the entry or process.*")
            continue
        folder = relative.parts[0]
        if folder not in LAYERS:
            problems.append(f"{relative}: folder {folder!r} has no place in the order {LAYERS}")
            continue
        allowed = set(LAYERS[: LAYERS.index(folder) + 1])
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = included.split("/")[0]
            if target == "testrun" or target not in LAYERS + list(TOP_LEVEL):
                continue  # the public headers, or a header of the standard library or system
            if target in TOP_LEVEL or target not in allowed:
                problems.append(f"{relative}: includes {included}, which comes after {folder}/")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
