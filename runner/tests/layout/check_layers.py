#!/usr/bin/env python3
"""Checks that the runner's source folders use only the folders before them.

The folders follow the flow of a run, from the command line to the report:
a file may include headers of its own folder and of the folders listed
before it, never of one after it. run/ is itself made of rooms in the same
way, bottom to top: a room includes only itself and the rooms below it. The
entry (entry.cpp) and process.* at the top see every folder. Every file in
runner/src must sit in a known place, so that a new folder or room is placed
in this order on purpose; and no file there is named like a test, since
tools and people take such a file for one.
"""
import pathlib
import re
import sys

LAYERS = ["base", "cli", "select", "run", "terminal", "report"]
ROOMS = ["model", "context", "capture", "faults", "interpose", "authoring", "schedule", "threads", "isolation"]
TOP_LEVEL = {"entry.cpp", "process.hpp", "process.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TEST_LIKE = re.compile(r"(^|[_.-])tests?([_.-]|$)")


def place(parts):
    """(layer index, room index) of a path under runner/src, or None."""
    folder = parts[0]
    if folder not in LAYERS:
        return None
    if folder != "run":
        return (LAYERS.index(folder), 0)
    if len(parts) < 3 or parts[1] not in ROOMS:
        return None
    return (LAYERS.index(folder), ROOMS.index(parts[1]))


def problems_in(source_dir: pathlib.Path):
    for path in sorted(source_dir.rglob("*")):
        if not path.is_file():
            continue
        relative = path.relative_to(source_dir)
        if TEST_LIKE.search(relative.stem):
            yield f"{relative}: named like a test"
        if len(relative.parts) == 1:
            if relative.name not in TOP_LEVEL:
                yield f"{relative}: a file at the top that is not the entry or process.*"
            continue
        here = place(relative.parts)
        if here is None:
            yield (f"{relative}: has no place in the order {LAYERS}"
                   f" (and, inside run/, in the rooms {ROOMS})")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            parts = included.split("/")
            if parts[0] == "testrun" or parts[0] not in LAYERS + list(TOP_LEVEL):
                continue  # the public headers, or a header of the standard library or system
            there = place(parts) if parts[0] not in TOP_LEVEL else None
            if there is None:
                yield f"{relative}: includes {included}, which is not below it"
            elif there > here:
                yield f"{relative}: includes {included}, which comes after {'/'.join(relative.parts[:-1])}/"


def self_test() -> int:
    """The checker itself: each kind of misplaced file or include is found."""
    import tempfile

    trees = {
        "clean": ({"run/model/a.hpp": "", "run/threads/b.cpp": '#include "run/model/a.hpp"\n#include "cli/c.hpp"\n',
                   "cli/c.hpp": "", "entry.cpp": '#include "run/threads/b.hpp"\n'}, None),
        "upward room": ({"run/capture/a.cpp": '#include "run/threads/b.hpp"\n', "run/threads/b.hpp": ""},
                        "includes run/threads/b.hpp, which comes after run/capture/"),
        "upward folder": ({"cli/a.cpp": '#include "report/b.hpp"\n', "report/b.hpp": ""},
                          "includes report/b.hpp, which comes after cli/"),
        "the entry": ({"run/model/a.cpp": '#include "entry.cpp"\n'}, "which is not below it"),
        "no room": ({"run/a.cpp": ""}, "has no place"),
        "unknown room": ({"run/misc/a.cpp": ""}, "has no place"),
        "named like a test": ({"run/model/outcome_test.cpp": ""}, "named like a test"),
        "stray top file": ({"test_main.cpp": ""}, "named like a test"),
    }
    failures = 0
    for name, (files, expected) in trees.items():
        with tempfile.TemporaryDirectory() as root:
            for relative, text in files.items():
                path = pathlib.Path(root, relative)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
            found = list(problems_in(pathlib.Path(root)))
        ok = not found if expected is None else any(expected in problem for problem in found)
        if not ok:
            failures += 1
            print(f"{name}: expected {expected!r}, found {found}")
    return 1 if failures else 0


def main(source_dir: pathlib.Path) -> int:
    problems = list(problems_in(source_dir))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(self_test() if sys.argv[1:] == ["--self-test"] else main(pathlib.Path(sys.argv[1])))
