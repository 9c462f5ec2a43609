#!/usr/bin/env python3
"""Runs the README's commands as a reader would, from a fresh copy of the tree.

    check_readme.py blocks SOURCE_DIR BUILD_DIR
    check_readme.py (project|install|release) SOURCE_DIR WORK_DIR

Every fenced block of the README is marked with what it is: a file of the
quick start's project (<!-- consumer: NAME -->), a command (<!-- command:
NAME -->), a CI job (<!-- ci: github|gitlab -->), or a block no test can run
here, with the reason in this script (<!-- not run: NAME -->). `blocks`
checks that every block is marked and known, that the commands only CI runs
stand in .ci/run as written, and that every test selection the README gives
(ctest --preset dev -R/-L ...) selects tests in BUILD_DIR. The other modes
run the commands: `project` makes the quick start's project (fetching the
runner from a git repository of the fresh copy) and runs its commands, then
the steps of both CI jobs; `install` installs the runner as the README says
and builds the project against it; `release` builds and runs the dashboard
program. A failure prints the command and its output.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import yaml

BLOCK = re.compile(r"(?:<!-- (consumer|command|ci|not run): ([^>]+?) -->\n)?```(\w*)\n(.*?)```\n", re.S)

# The commands each mode runs, and those that only CI runs (.ci/run).
PROJECT_COMMANDS = ["quick-start", "run-the-program", "report-file", "ctest-junit"]
INSTALL_COMMANDS = ["install", "configure-with-the-prefix"]
RELEASE_COMMANDS = ["release-and-dashboard"]
# The whole suite, its Clang build, the sanitizer builds and the fuzz
# targets: minutes to hours each, and the suite holds this very test.
CI_COMMANDS = ["dev-workflow", "clang-workflow", "sanitizers", "fuzz"]
NOT_RUN = {
    # No Bazel on the machines the tests run on; the end-to-end tests set
    # every variable Bazel's test runner sets instead (Bazel.*).
    "bazel": "Bazel is not installed here",
}
CI_JOBS = ["github", "gitlab"]

# A URL no test can reach, the address the reader puts their own in place of.
FETCH_URL = "https://git.example.com/testrun.git"
PREFIX = "/opt/testrun"


class Failure(Exception):
    pass


def readme_blocks(source_dir):
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as file:
        text = file.read()
    return [(kind, name, language, body) for kind, name, language, body in BLOCK.findall(text)]


def block(blocks, kind, name):
    found = [body for k, n, _, body in blocks if k == kind and n == name]
    if len(found) != 1:
        raise Failure(f"the README has {len(found)} blocks marked {kind}: {name}, not one")
    return found[0]


def environment(work_dir):
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("TESTRUN_", "TEST_", "CMAKE_", "CTEST_", "GIT_"))
           and name not in ("XML_OUTPUT_FILE", "TESTBRIDGE_TEST_ONLY", "MAKEFLAGS", "DESTDIR")}
    # A reader's own machine, as far as the tools go: their home, no config.
    env["HOME"] = work_dir
    env["GIT_CONFIG_NOSYSTEM"] = "1"
    return env


def run(command, cwd, env, timeout=1500):
    result = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=cwd, env=env, capture_output=True,
                            text=True, errors="replace", timeout=timeout)
    if result.returncode != 0:
        raise Failure(f"`{command}` in {cwd} failed ({result.returncode}):\n{result.stdout[-6000:]}"
                      f"\n{result.stderr[-6000:]}")
    return result.stdout


def fresh_copy(source_dir, destination):
    """The tree as its repository has it (tracked, or new and not ignored): what a clone holds."""
    listed = subprocess.run(["git", "-c", "core.quotePath=false", "ls-files", "--cached", "--others",
                             "--exclude-standard", "-z"], cwd=source_dir, capture_output=True, check=True)
    for name in listed.stdout.decode().split("\0"):
        origin = os.path.join(source_dir, name)
        if not name or not os.path.isfile(origin):
            continue
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(origin, target)


def git_repository(tree, env):
    git = "git -c user.name=readme -c user.email=readme@localhost -c commit.gpgsign=false"
    run(f"{git} init -q -b main . && {git} add -A && {git} commit -q -m 'The runner'", tree, env)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def junit_cases(path):
    """The cases of a JUnit file as names CTest gives them: the runner's own
    file splits a name at its last :: into class and case, CTest's does not."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        raise Failure(f"{path} is not a JUnit document: {error}")
    names = []
    for case in root.iter("testcase"):
        klass, name = case.get("classname"), case.get("name")
        names.append(f"{klass}::{name}" if klass not in ("crate", name) and not name.startswith(f"{klass}::") else name)
    return sorted(names)


def make_project(blocks, project_dir, repository):
    project = block(blocks, "consumer", "CMakeLists.txt")
    if project.count(FETCH_URL) != 1:
        raise Failure(f"the quick start's CMakeLists.txt does not fetch from {FETCH_URL} once")
    write(os.path.join(project_dir, "CMakeLists.txt"), project.replace(FETCH_URL, repository))
    write(os.path.join(project_dir, "my_tests.cpp"), block(blocks, "consumer", "my_tests.cpp"))


def expected_run_output(source_dir):
    """The indented sample that follows the run-the-program block, as bytes the program writes."""
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as file:
        text = file.read()
    after = text[text.index("<!-- command: run-the-program -->"):].split("\n")
    start = after.index("```", 2) + 2  # the block's closing fence, then an empty line
    sample = []
    for line in after[start:]:
        if line and not line.startswith("    "):
            break
        sample.append(line[4:])
    while sample and not sample[-1]:
        sample.pop()
    # The report opens with an empty line and ends with one.
    return "\n" + "\n".join(sample) + "\n\n"


def comparable(report):
    """The report's lines, its time as the README's, and its result lines in
    name order: with several threads they come as the cases finish."""
    lines = re.sub(r"finished in [0-9]+\.[0-9]{2}s", "finished in 0.00s", report).strip("\n").split("\n")
    results = sorted(line for line in lines if line.startswith("test ") and " ... " in line)
    at = iter(results)
    return [next(at) if line.startswith("test ") and " ... " in line else line for line in lines]


QUICK_START_CASES = ["adds_up", "holds_two_books", "squares::three", "squares::two"]


def check_project(source_dir, work_dir):
    blocks = readme_blocks(source_dir)
    env = environment(work_dir)
    repository = os.path.join(work_dir, "testrun")
    fresh_copy(source_dir, repository)
    git_repository(repository, env)

    project = os.path.join(work_dir, "project")
    make_project(blocks, project, repository)
    run(block(blocks, "command", "quick-start"), project, env)
    out = run(block(blocks, "command", "run-the-program"), project, env)
    if comparable(out) != comparable(expected_run_output(source_dir)):
        raise Failure(f"the program's report is not the README's:\n{out}\nexpected:\n{expected_run_output(source_dir)}")
    run(block(blocks, "command", "report-file"), project, env)
    if junit_cases(os.path.join(project, "report.xml")) != QUICK_START_CASES:
        raise Failure("report.xml does not hold the quick start's cases")
    run(block(blocks, "command", "ctest-junit"), project, env)
    if sorted(junit_cases(os.path.join(project, "build", "report.xml"))) != QUICK_START_CASES:
        raise Failure("CTest's build/report.xml does not hold the quick start's cases")

    # Each CI job in a checkout of its own: the quick start's project.
    github = yaml.safe_load(block(blocks, "ci", "github"))
    checkout = os.path.join(work_dir, "github")
    make_project(blocks, checkout, repository)
    uploads = []
    for step in github["jobs"]["tests"]["steps"]:
        if "run" in step:
            run(step["run"], checkout, env)
        elif step.get("uses", "").startswith("actions/upload-artifact"):
            uploads.append(step["with"]["path"])
    if not uploads:
        raise Failure("the GitHub job uploads nothing")
    for path in uploads:
        if junit_cases(os.path.join(checkout, path)) != QUICK_START_CASES:
            raise Failure(f"the GitHub job's {path} does not hold the quick start's cases")

    gitlab = yaml.safe_load(block(blocks, "ci", "gitlab"))
    checkout = os.path.join(work_dir, "gitlab")
    make_project(blocks, checkout, repository)
    for command in gitlab["tests"]["script"]:
        run(command, checkout, env)
    report = gitlab["tests"]["artifacts"]["reports"]["junit"]
    if junit_cases(os.path.join(checkout, report)) != QUICK_START_CASES:
        raise Failure(f"the GitLab job's {report} does not hold the quick start's cases")


def check_install(source_dir, work_dir):
    blocks = readme_blocks(source_dir)
    env = environment(work_dir)
    # The reader's prefix is one of the test's own.
    prefix = os.path.join(work_dir, "prefix")
    fresh_copy(source_dir, os.path.join(work_dir, "testrun"))
    run(block(blocks, "command", "install").replace(PREFIX, prefix), work_dir, env)
    for library in ("libtestrun_runner.a", "libtestrun_main.a"):
        if not any(library in files for _, _, files in os.walk(prefix)):
            raise Failure(f"the install put no {library} under the prefix")
    built = os.path.join(work_dir, "testrun", "build")
    for left_out in ("crates", "bench"):
        if os.path.exists(os.path.join(built, left_out)):
            raise Failure(f"the install's build made {left_out}/, which the README's options leave out")

    project = os.path.join(work_dir, "project")
    make_project(blocks, project, "unused")
    with open(os.path.join(project, "CMakeLists.txt"), encoding="utf-8") as file:
        text = file.read()
    fetch = re.search(r"include\(FetchContent\)\n[^\n]*\nFetchContent_MakeAvailable\(testrun\)\n", text).group(0)
    write(os.path.join(project, "CMakeLists.txt"), text.replace(fetch, block(blocks, "consumer", "find_package")))
    run(block(blocks, "command", "configure-with-the-prefix").replace(PREFIX, prefix), project, env)


def check_release(source_dir, work_dir):
    blocks = readme_blocks(source_dir)
    env = environment(work_dir)
    tree = os.path.join(work_dir, "clone")
    fresh_copy(source_dir, tree)
    out = run(block(blocks, "command", "release-and-dashboard"), tree, env, timeout=2700)
    if "\ntest result: ok. 3 passed; 0 failed;" not in out:
        raise Failure(f"the dashboard program did not pass its three cases:\n{out[-3000:]}")


def check_blocks(source_dir, build_dir):
    problems = []
    known = {"command": PROJECT_COMMANDS + INSTALL_COMMANDS + RELEASE_COMMANDS + CI_COMMANDS,
             "ci": CI_JOBS, "not run": list(NOT_RUN)}
    blocks = readme_blocks(source_dir)
    for kind, name, language, body in blocks:
        if not kind:
            # Snippets of C++ and CMake, samples of output: nothing to run.
            if language not in ("cpp", "cmake", "text", ""):
                problems.append(f"a ```{language} block without a mark: {body.splitlines()[0] if body else ''}")
        elif kind != "consumer" and name not in known[kind]:
            problems.append(f"a block marked {kind}: {name}, which no test knows")
        elif kind == "consumer" and language not in ("cmake", "cpp"):
            problems.append(f"the consumer block {name} is ```{language}")
    for name in known["command"] + CI_JOBS:
        kind = "ci" if name in CI_JOBS else "command"
        if not any(k == kind and n == name for k, n, _, _ in blocks):
            problems.append(f"the README has no block marked {kind}: {name}")
    with open(os.path.join(source_dir, ".ci", "run"), encoding="utf-8") as file:
        ci_lines = {line.strip() for line in file}
    for name in CI_COMMANDS:
        for line in (l for l in block(blocks, "command", name).splitlines() if l.strip()):
            if line.strip() not in ci_lines:
                problems.append(f".ci/run does not run the README's `{line}`")

    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as file:
        text = file.read()
    selections = re.findall(r"ctest --preset dev (-[RL]) ('[^']*'|[^\s`)]+)", text)
    for option, pattern in selections:
        pattern = pattern.strip("'").replace("\\|", "|")
        listed = subprocess.run(["ctest", "--test-dir", build_dir, "-N", option, pattern],
                                capture_output=True, text=True)
        found = re.search(r"Total Tests: ([0-9]+)", listed.stdout)
        if listed.returncode != 0 or not found or found.group(1) == "0":
            problems.append(f"`ctest --preset dev {option} '{pattern}'` selects no test")
    if not selections:
        problems.append("the README gives no test selection")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def main():
    mode, source_dir, other = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == "blocks":
        return check_blocks(source_dir, other)
    shutil.rmtree(other, ignore_errors=True)
    os.makedirs(other)
    try:
        {"project": check_project, "install": check_install, "release": check_release}[mode](source_dir, other)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(failure)
        return 1
    shutil.rmtree(other, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
