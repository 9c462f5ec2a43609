#!/usr/bin/env python3
"""Runs the benchmarks and prints every target beside its measurement.

    run_benchmarks.py --programs BUILD/bench/bench_programs.txt [--quick]
                      [--only PARTS] [--markdown FILE] [--json FILE]
                      [--before OTHER_BUILD/bench/bench_programs.txt]

The full run takes several minutes and exits with status 3 when a target is
missed. --quick runs every benchmark briefly (seconds) to prove that they
build and run; its numbers are printed but not judged.

Only ratios taken within one run mean anything on a shared machine: the
programs compared are run in rounds, each round running each of them once
(in a turning order), and a ratio is the median of the ratios within a
round, so that load which comes and goes affects both sides alike. The
spread beside a figure is the least and the greatest of the rounds.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

MIB = 1024 * 1024


class Bench:
    def __init__(self, programs, quick, workdir, before=None):
        self.programs = programs
        # Another build's programs, whose suite runs beside ours in the same
        # rounds: a change measured before and after in one run.
        self.before = before or {}
        self.quick = quick
        self.workdir = workdir
        self.cores = len(os.sched_getaffinity(0))
        self.rows = []
        self.growth = None  # per-case times of the trivial runs by size

    # -- running programs -------------------------------------------------

    def program(self, name):
        if name not in self.programs:
            raise SystemExit(f"run_benchmarks: {name} was not built")
        return self.programs[name]

    def have(self, name):
        return name in self.programs

    def env(self, cases, work, **extra):
        env = dict(os.environ)
        env.pop("TESTRUN_THREADS", None)
        env.update(BENCH_CASES=str(cases), BENCH_WORK=work)
        env.update({key: str(value) for key, value in extra.items()})
        return env

    def run_once(self, argv, env, status=0):
        """Wall seconds, peak RSS in KiB and CPU seconds of one run, output to
        a file, which must end with `status`. The run is started by
        bench_peak, so that its peak RSS is its own and not that of this
        interpreter."""
        out_path = os.path.join(self.workdir, "report.txt")
        err_path = os.path.join(self.workdir, "stderr.txt")
        result_path = os.path.join(self.workdir, "peak.txt")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            subprocess.run([self.program("bench_peak"), result_path] + argv, env=env, stdout=out, stderr=err,
                           check=True)
        with open(result_path) as file:
            seconds, max_rss, cpu, code = file.read().split()
        if int(code) != status:
            with open(err_path, errors="replace") as err:
                raise SystemExit(f"run_benchmarks: {' '.join(argv)} failed ({code}):\n{err.read()}")
        return float(seconds), int(max_rss), float(cpu)

    def measure(self, argv, env, runs):
        """Medians over `runs` runs: wall seconds, peak RSS (KiB), CPU seconds."""
        results = [self.run_once(argv, env) for _ in range(runs)]
        return tuple(statistics.median(r[i] for r in results) for i in range(3))

    def rounds(self, commands, env, runs):
        """Runs the named commands in `runs` rounds, each once a round, after
        one round that warms up; returns {name: [(seconds, rss_kib), ...]} in
        round order. A command is an argv, or (argv, env) for its own
        environment."""
        names = list(commands)
        results = {name: [] for name in names}
        for round_number in range(runs + 1):
            turn = round_number % len(names)
            for name in names[turn:] + names[:turn]:
                argv, own_env = commands[name] if isinstance(commands[name], tuple) else (commands[name], env)
                seconds, rss, _ = self.run_once(argv, own_env)
                if round_number > 0:
                    results[name].append((seconds, rss))
        return results

    @staticmethod
    def seconds(results, name):
        return [seconds for seconds, _ in results[name]]

    @staticmethod
    def ratio(results, top, bottom):
        """The median of the ratios within a round, and their least and greatest."""
        ratios = [a / b for a, b in zip(Bench.seconds(results, top), Bench.seconds(results, bottom))]
        return statistics.median(ratios), min(ratios), max(ratios)

    def timed(self, commands, env, runs):
        """Median wall seconds of each named command, run in rounds."""
        results = self.rounds(commands, env, runs)
        return {name: statistics.median(self.seconds(results, name)) for name in results}

    # -- the table --------------------------------------------------------

    def row(self, name, measured, unit, target=None, met=None, spread=None):
        """A row; `spread` is (least, greatest) of the same figure."""
        self.rows.append({"name": name, "measured": measured, "unit": unit, "spread": spread,
                          "target": target or "", "met": met if target else None})

    @staticmethod
    def figure(row):
        text = f"{row['measured']:.3g} {row['unit']}".rstrip()
        if row["spread"] is not None:
            low, high = row["spread"]
            text += f" ({low:.3g}-{high:.3g})"
        return text

    def print_table(self, file=sys.stdout):
        width = max(len(row["name"]) for row in self.rows)
        figures = [self.figure(row) for row in self.rows]
        figure_width = max(len(figure) for figure in figures)
        print(f"{'measurement':<{width}}  {'measured':>{figure_width}}  {'target':<8}  met", file=file)
        for row, figure in zip(self.rows, figures):
            met = "" if row["met"] is None else ("yes" if row["met"] else "NO")
            print(f"{row['name']:<{width}}  {figure:>{figure_width}}  {row['target']:<8}  {met}", file=file)

    def markdown(self):
        lines = ["| measurement | measured | target | met |", "|---|---:|---|---|"]
        for row in self.rows:
            met = "" if row["met"] is None else ("yes" if row["met"] else "**no**")
            lines.append(f"| {row['name']} | {self.figure(row)} | {row['target']} | {met} |")
        return "\n".join(lines) + "\n"

    GROWTH_NAMES = {"ours": "ours, default threads", "ours_seq": "ours, --test-threads 1",
                    "floor_seq": "floor, one CPU",
                    "floor_duties": "floor, one CPU, with the runner's duties", "floor_par": "floor, many at once"}

    def growth_markdown(self):
        """Time per trivial case at each size, and its growth from the first."""
        sizes, per_case = self.growth["sizes"], self.growth["per_case_us"]
        header = " | ".join(f"{size:,}" for size in sizes)
        lines = [f"| us per case | {header} | {sizes[-1]:,} / {sizes[0]:,} |",
                 "|---|" + "---:|" * (len(sizes) + 1)]
        for name in self.growth["names"]:
            cells = " | ".join(f"{per_case[(size, name)]:.3g}" for size in sizes)
            growth = per_case[(sizes[-1], name)] / per_case[(sizes[0], name)]
            lines.append(f"| {self.GROWTH_NAMES.get(name, name)} | {cells} | {growth:.2f} x |")
        return "\n".join(lines) + "\n"

    # -- the benchmarks ---------------------------------------------------

    def run_loop(self):
        cases, reps, wake_ms = (500, 1, 20) if self.quick else (10000, 5, 200)
        result = subprocess.run([self.program("bench_loop"), "--cases", str(cases), "--reps", str(reps),
                                 "--wake-ms", str(wake_ms), "--json"],
                                capture_output=True, text=True, env=self.env(0, "trivial"))
        if result.returncode not in (0, 3):
            raise SystemExit(f"run_benchmarks: bench_loop failed:\n{result.stderr}")
        for row in json.loads(result.stdout)["rows"]:
            self.row(row["name"], row["measured"], row["unit"], row["target"] or None, row["met"])

    def run_cpu_bound(self):
        cases, runs = (60, 1) if self.quick else (1000, 10)
        millis = 2.0
        style_millis = 0.1 if self.quick else millis
        env = self.env(cases, f"cpu:{millis:g}")
        plain = self.program("bench_plain")
        results = self.rounds({
            "ours": [self.program("bench_suite")],
            "gtest": [self.program("bench_gtest_suite")],
            "split": ([plain], dict(env, BENCH_SPLIT=str(self.cores))),
            "thread_per_case": ([plain], dict(env, BENCH_THREAD_PER_CASE=str(self.cores))),
            # One GoogleTest source of 1000 TEST cases, built both ways; quick
            # runs keep the 1000 cases and shorten their work instead. The
            # layer runs one case at a time unless told: its cases are
            # independent, so it is told, in one setting.
            "layer": ([self.program("bench_gtest_style_layer")],
                      dict(env, BENCH_WORK=f"cpu:{style_millis:g}", TESTRUN_THREADS=str(self.cores))),
            "gtest_style": ([self.program("bench_gtest_style_gtest")], dict(env, BENCH_WORK=f"cpu:{style_millis:g}")),
        }, env, runs)
        times = {name: statistics.median(self.seconds(results, name)) for name in results}
        ideal = cases * millis / 1000 / self.cores
        speedup, low, high = self.ratio(results, "gtest", "ours")
        wanted = 0.8 * self.cores
        label = f"{cases} cases x {millis:g} ms CPU, {self.cores} cores"
        self.row(f"{label}: ours, default threads", times["ours"] * 1000, "ms")
        self.row(f"{label}: GoogleTest", times["gtest"] * 1000, "ms")
        self.row(f"{label}: GoogleTest / ours", speedup, "x", f">= {wanted:.3g}", speedup >= wanted, (low, high))
        self.row(f"{label}: ours / ideal (CPU / cores)", times["ours"] / ideal, "x", "<= 1.15",
                 times["ours"] / ideal <= 1.15)
        self.row(f"{label}: ideal split over {self.cores} plain threads / ideal", times["split"] / ideal, "x")
        self.row(f"{label}: ours / ideal split (the machine now)", *self.ratio(results, "ours", "split")[:1], "x")
        # What any runner that gives every case a thread of its own can do:
        # no runner at all, just the threads.
        self.row(f"{label}: a thread per case, no runner / ideal", times["thread_per_case"] / ideal, "x")
        self.row(f"{label}: ours / a thread per case, no runner",
                 *self.ratio(results, "ours", "thread_per_case")[:1], "x")
        style = f"GoogleTest suite, 1000 TEST cases x {style_millis:g} ms CPU, {self.cores} cores"
        style_speedup, style_low, style_high = self.ratio(results, "gtest_style", "layer")
        self.row(f"{style}: under GoogleTest", times["gtest_style"] * 1000, "ms")
        self.row(f"{style}: under our layer (testrun::gtest_main)", times["layer"] * 1000, "ms")
        self.row(f"{style}: GoogleTest / our layer", style_speedup, "x", f">= {wanted:.3g}", style_speedup >= wanted,
                 (style_low, style_high))
        self.row(f"{style}: our layer / ours with our own cases", times["layer"] / times["ours"], "x")
        if not self.quick:
            # The most any runner gets from the machine as it is now: the same
            # CPU dealt out to plain threads in advance.
            self.row(f"{style}: GoogleTest / ideal split (the most the machine gives now)",
                     times["gtest_style"] / times["split"], "x")

    def run_isolation(self):
        """What the worker process costs: the same run supervised (the
        default) and in one process (TESTRUN_CRASH_ISOLATION=0), the two
        interleaved run by run so that a change in the machine's load falls on
        both; the least time of each (other work only adds time)."""
        runs = 1 if self.quick else 15
        shapes = [(f"{1000 if self.quick else 10000} trivial cases", 1000 if self.quick else 10000, "trivial", 1.10),
                  (f"{60 if self.quick else 1000} cases x 2 ms CPU", 60 if self.quick else 1000, "cpu:2", 1.02)]
        for label, cases, work, target in shapes:
            for threads in (None, 1):
                argv = [self.program("bench_suite")] + ([] if threads is None else ["--test-threads", str(threads)])
                env = self.env(cases, work)
                env.pop("TESTRUN_CRASH_ISOLATION", None)
                in_process = dict(env, TESTRUN_CRASH_ISOLATION="0")
                isolated_times, in_process_times = [], []
                for _ in range(runs):
                    isolated_times.append(self.run_once(argv, env)[0])
                    in_process_times.append(self.run_once(argv, in_process)[0])
                ratio = min(isolated_times) / min(in_process_times)
                name = f"{label}, {'default threads' if threads is None else '1 thread'}"
                self.row(f"{name}: in one process (least of {runs})", min(in_process_times) * 1000, "ms")
                self.row(f"{name}: supervised (least of {runs})", min(isolated_times) * 1000, "ms")
                self.row(f"{name}: median supervised / median in one process",
                         statistics.median(isolated_times) / statistics.median(in_process_times), "x")
                # The target is for the default run; one thread is shown beside it.
                self.row(f"{name}: supervised / in one process", ratio, "x",
                         f"<= {target:.2f}" if threads is None else None, ratio <= target)

    def peers(self):
        """The peers built here: name in the table, program."""
        peers = [("GoogleTest", "bench_gtest_suite"), ("Catch2", "bench_catch2_suite"),
                 ("doctest", "bench_doctest_suite")]
        return [(label, program) for label, program in peers if self.have(program)]

    def run_trivial(self):
        """Trivial cases at three sizes: ours with default threads and with
        --test-threads 1, the peers, and the floors of a thread per case."""
        sizes, runs = ((200, 1000), 1) if self.quick else ((1000, 10000, 100000), 5)
        suite = self.program("bench_suite")
        floor = self.program("bench_floor")
        creators = [k for k in (2, 4, 8) if k <= max(self.cores, 2)]
        per_case = {}  # (size, name) -> median microseconds per case
        for size in sizes:
            env = self.env(size, "trivial")
            env.pop("TESTRUN_WORKERS", None)
            commands = {"ours": [suite], "ours_seq": [suite, "--test-threads", "1"],
                        "ours_one_worker": ([suite], dict(env, TESTRUN_WORKERS="1")),
                        "floor_seq": [floor, "sequential"], "floor_duties": [floor, "sequential-duties"]}
            if "bench_suite" in self.before:
                commands["before"] = [self.before["bench_suite"]]
                commands["before_seq"] = [self.before["bench_suite"], "--test-threads", "1"]
            for label, program in self.peers():
                commands[label] = [self.program(program)]
            for k in creators:
                commands[f"floor_{k}"] = [floor, "creators", str(k)]
            results = self.rounds(commands, env, runs)
            times = {name: statistics.median(self.seconds(results, name)) for name in results}
            # The floor of many at once: the creator count that did best here.
            best = min(creators, key=lambda k: times[f"floor_{k}"])
            results["floor_par"] = results[f"floor_{best}"]
            times["floor_par"] = times[f"floor_{best}"]
            for name, value in times.items():
                per_case[(size, name)] = value / size * 1e6

            label = f"{size} trivial cases"
            spread = lambda name: (min(self.seconds(results, name)) * 1000, max(self.seconds(results, name)) * 1000)
            self.row(f"{label}: ours, default threads", times["ours"] * 1000, "ms", spread=spread("ours"))
            self.row(f"{label}: ours, --test-threads 1", times["ours_seq"] * 1000, "ms", spread=spread("ours_seq"))
            # The default shares a large run among several worker processes.
            self.row(f"{label}: ours, default threads, TESTRUN_WORKERS=1", times["ours_one_worker"] * 1000, "ms",
                     spread=spread("ours_one_worker"))
            value, low, high = self.ratio(results, "ours", "ours_one_worker")
            self.row(f"{label}: ours, default workers / TESTRUN_WORKERS=1", value, "x", spread=(low, high))
            if "before" in times:
                self.row(f"{label}: the other build, default threads", times["before"] * 1000, "ms",
                         spread=spread("before"))
                self.row(f"{label}: the other build, --test-threads 1", times["before_seq"] * 1000, "ms",
                         spread=spread("before_seq"))
                for top, bottom, shown in (("ours", "before", "ours / the other build, default threads"),
                                           ("ours_seq", "before_seq", "ours / the other build, --test-threads 1"),
                                           ("before_seq", "GoogleTest",
                                            "the other build, --test-threads 1 / GoogleTest")):
                    if bottom in times:
                        value, low, high = self.ratio(results, top, bottom)
                        self.row(f"{label}: {shown}", value, "x", spread=(low, high))
            for peer, _ in self.peers():
                self.row(f"{label}: {peer}", times[peer] * 1000, "ms", spread=spread(peer))
            self.row(f"{label}: floor, a thread at a time on one CPU", times["floor_seq"] * 1000, "ms",
                     spread=spread("floor_seq"))
            self.row(f"{label}: floor, one CPU, with the runner's duties per case", times["floor_duties"] * 1000,
                     "ms", spread=spread("floor_duties"))
            self.row(f"{label}: floor, {best} creators on CPUs of their own", times["floor_par"] * 1000, "ms",
                     spread=spread("floor_par"))
            judged = size >= 10000 or self.quick
            if "GoogleTest" in times:
                value, low, high = self.ratio(results, "ours", "GoogleTest")
                self.row(f"{label}: ours / GoogleTest", value, "x", "<= 1" if judged else None, value <= 1.0,
                         (low, high))
                value, low, high = self.ratio(results, "ours_one_worker", "GoogleTest")
                self.row(f"{label}: ours, TESTRUN_WORKERS=1 / GoogleTest", value, "x", spread=(low, high))
                value, low, high = self.ratio(results, "floor_par", "GoogleTest")
                self.row(f"{label}: floor of many at once / GoogleTest", value, "x", spread=(low, high))
                value, low, high = self.ratio(results, "ours_seq", "GoogleTest")
                self.row(f"{label}: ours, --test-threads 1 / GoogleTest", value, "x", "<= 3" if judged else None,
                         value <= 3.0, (low, high))
            value, low, high = self.ratio(results, "ours", "floor_par")
            self.row(f"{label}: ours / floor of many at once", value, "x", spread=(low, high))
            value, low, high = self.ratio(results, "ours_seq", "floor_seq")
            self.row(f"{label}: ours, --test-threads 1 / floor on one CPU", value, "x",
                     "<= 1.2" if judged else None, value <= 1.2, (low, high))
            # What the target leaves once the runner's own duties are done.
            value, low, high = self.ratio(results, "floor_duties", "floor_seq")
            self.row(f"{label}: floor with the runner's duties / floor on one CPU", value, "x", spread=(low, high))
            value, low, high = self.ratio(results, "ours_seq", "floor_duties")
            self.row(f"{label}: ours, --test-threads 1 / floor with the runner's duties", value, "x",
                     spread=(low, high))
            if size == sizes[-1] and "GoogleTest" in results:
                ours_rss = statistics.median(rss for _, rss in results["ours"])
                gtest_rss = statistics.median(rss for _, rss in results["GoogleTest"])
                self.row(f"{label}: peak RSS, ours", ours_rss / 1024, "MiB")
                self.row(f"{label}: peak RSS, GoogleTest", gtest_rss / 1024, "MiB")
                self.row(f"{label}: peak RSS, ours / GoogleTest", ours_rss / gtest_rss, "x", "<= 1",
                         ours_rss <= gtest_rss)
        # Linear: the time per case at the largest size against the one below.
        top, below = sizes[-1], sizes[-2]
        for name, label in (("ours", "ours"), ("ours_seq", "ours, --test-threads 1")):
            growth = per_case[(top, name)] / per_case[(below, name)]
            self.row(f"time per case at {top} / at {below} cases: {label}", growth, "x",
                     "<= 1.2" if name == "ours" else None, growth <= 1.2)
        peers = [peer for peer, _ in self.peers()]
        self.growth = {"sizes": sizes, "per_case_us": per_case,
                       "names": ["ours", "ours_seq"] + peers + ["floor_seq", "floor_duties", "floor_par"]}

    # The same 50 cases in each system's own form: a vector and a string made,
    # then a fatal equality check and four non-fatal ones of the usual kinds.
    COMPILE_FORMS = {
        "GoogleTest": ("#include <gtest/gtest.h>\n",
                       "TEST(Compile, Case{n}) {{\n{body}"
                       "    ASSERT_EQ(numbers.size(), 3u);\n    EXPECT_EQ(numbers[0], {n});\n"
                       "    EXPECT_NE(numbers[1], numbers[2]);\n    EXPECT_TRUE(numbers[0] < numbers[2]);\n"
                       "    EXPECT_EQ(text, \"case{n}\");\n}}\n"),
        "own": ("#include \"testrun/markers.hpp\"\n",
                "TESTRUN_TEST(case_{n}) {{\n{body}"
                "    CHECK_EQ(numbers.size(), 3u);\n    EXPECT_EQ(numbers[0], {n});\n"
                "    EXPECT_NE(numbers[1], numbers[2]);\n    EXPECT(numbers[0] < numbers[2]);\n"
                "    EXPECT_EQ(text, \"case{n}\");\n}}\n"),
        "Catch2": ("#include <catch2/catch.hpp>\n",
                   "TEST_CASE(\"case {n}\") {{\n{body}"
                   "    REQUIRE(numbers.size() == 3u);\n    CHECK(numbers[0] == {n});\n"
                   "    CHECK(numbers[1] != numbers[2]);\n    CHECK(numbers[0] < numbers[2]);\n"
                   "    CHECK(text == \"case{n}\");\n}}\n"),
        "doctest": ("#include <doctest/doctest.h>\n",
                    "TEST_CASE(\"case {n}\") {{\n{body}"
                    "    REQUIRE_EQ(numbers.size(), 3u);\n    CHECK_EQ(numbers[0], {n});\n"
                    "    CHECK_NE(numbers[1], numbers[2]);\n    CHECK(numbers[0] < numbers[2]);\n"
                    "    CHECK_EQ(text, \"case{n}\");\n}}\n"),
    }
    COMPILE_BODY = ("    const std::vector<int> numbers{{{n}, {n} + 1, {n} + 2}};\n"
                    "    const std::string text = \"case\" + std::to_string({n});\n")

    def standard_headers_source(self, base, systems):
        """A source that includes only the standard headers that the runner's
        public headers include themselves (found with -H), and those the
        one-case source adds: what parsing the runner's checks cannot go
        below. Its path, or None."""
        own = [flags for name, form, flags in systems if form == "own"]
        if not own:
            return None
        probe = subprocess.run(base + own[0] + ["-H", "-fsyntax-only", self.compile_source("own", 1)],
                               capture_output=True, text=True)
        headers, parents = set(), []
        for line in probe.stderr.splitlines():
            dots, _, path = line.partition(" ")
            if not dots or set(dots) != {"."}:
                continue
            depth = len(dots)
            del parents[depth - 1:]
            parent = parents[-1] if parents else ""
            parents.append(path)
            if "/testrun/" in parent and "/testrun/" not in path and "/bits/" not in path:
                headers.add(os.path.basename(path))
        if not headers:
            return None
        path = os.path.join(self.workdir, "compile_floor.cpp")
        with open(path, "w") as file:
            file.write("".join(f"#include <{name}>\n" for name in sorted(headers | {"string", "vector"})))
        return path

    def compile_source(self, form, cases):
        """A generated source of `cases` cases in `form`; its path."""
        include, case = self.COMPILE_FORMS[form]
        lines = [include, "#include <string>\n#include <vector>\n\n"]
        for n in range(cases):
            lines.append(case.format(n=n, body=self.COMPILE_BODY.format(n=n)))
        path = os.path.join(self.workdir, f"compile_{form}_{cases}.cpp")
        with open(path, "w") as file:
            file.write("".join(lines))
        return path

    def compilers(self):
        """Each system that can be compiled here: name in the table, the
        form of its source, its include flags."""
        testrun = self.programs.get("headers_testrun")
        systems = []
        if "headers_gtest" in self.programs:
            systems.append(("GoogleTest", "GoogleTest", self.includes("headers_gtest")))
        if testrun:
            systems.append(("the GoogleTest layer", "GoogleTest",
                            self.includes("headers_gtest_layer") + self.includes("headers_testrun")))
            systems.append(("the runner's own checks", "own", self.includes("headers_testrun")))
        for name, key in (("Catch2", "headers_catch2"), ("doctest", "headers_doctest")):
            if key in self.programs:
                systems.append((name, name, self.includes(key)))
        return systems

    def includes(self, key):
        return [f"-I{path}" for path in self.programs.get(key, "").split(":") if path]

    def run_compile(self):
        """The compile time of one generated 50-case source under each system,
        at -O0, and the parse time of a one-case source (-fsyntax-only)."""
        if "compiler" not in self.programs:
            return
        cases, runs = (5, 1) if self.quick else (50, 7)
        compiler = self.programs["compiler"]
        systems = self.compilers()
        base = [compiler, "-std=c++20", "-O0"]
        obj = os.path.join(self.workdir, "compiled.o")
        commands = {name: base + flags + ["-c", self.compile_source(form, cases), "-o", obj]
                    for name, form, flags in systems}
        parses = {f"parse {name}": base + flags + ["-fsyntax-only", self.compile_source(form, 1)]
                  for name, form, flags in systems}
        floor = self.standard_headers_source(base, systems)
        if floor:
            parses["parse floor"] = base + ["-fsyntax-only", floor]
        results = self.rounds(dict(commands, **parses), self.env(0, "trivial"), runs)
        times = {name: statistics.median(self.seconds(results, name)) for name in results}
        label = f"compile, one {cases}-case source, -O0"
        for name in commands:
            self.row(f"{label}: {name}", times[name], "s",
                     spread=(min(self.seconds(results, name)), max(self.seconds(results, name))))
        if "GoogleTest" in commands:
            for name, target, limit in (("the GoogleTest layer", "<= 1", 1.0),
                                        ("the runner's own checks", "<= 0.6", 0.6),
                                        ("Catch2", None, None), ("doctest", None, None)):
                if name in commands:
                    value, low, high = self.ratio(results, name, "GoogleTest")
                    self.row(f"{label}: {name} / GoogleTest", value, "x", target,
                             limit is not None and value <= limit, (low, high))
        label = "parse of a one-case source (-fsyntax-only)"
        for name in commands:
            value = times[f"parse {name}"]
            own = name == "the runner's own checks"
            self.row(f"{label}: {name}", value, "s", "<= 0.2" if own else None, value <= 0.2,
                     (min(self.seconds(results, f"parse {name}")), max(self.seconds(results, f"parse {name}"))))
        if "parse floor" in results:
            self.row(f"{label}: floor, only the standard headers the runner's checks include", times["parse floor"],
                     "s", spread=(min(self.seconds(results, "parse floor")), max(self.seconds(results, "parse floor"))))
            value, low, high = self.ratio(results, "parse the runner's own checks", "parse floor")
            self.row(f"{label}: the runner's own checks / that floor", value, "x", spread=(low, high))

    def run_workers(self):
        """The floor of several worker processes: N threads created, named and
        joined by K creator threads of one process, against K processes with
        a share each, every creator on a CPU of its own."""
        cases, runs = (1000, 1) if self.quick else (10000, 7)
        floor = self.program("bench_floor")
        counts = [k for k in (1, 2, 4, 8) if k <= max(self.cores, 1)]
        commands = {}
        for k in counts:
            commands[f"threads_{k}"] = [floor, "creators", str(k)]
            commands[f"processes_{k}"] = [floor, "processes", str(k)]
        results = self.rounds(commands, self.env(cases, "trivial"), runs)
        label = f"{cases} threads created and joined"
        for k in counts:
            plural = "s" if k > 1 else ""
            for kind, shown in (("threads", f"creator thread{plural} in one process"),
                                ("processes", f"process{'es' if k > 1 else ''}")):
                name = f"{kind}_{k}"
                seconds = self.seconds(results, name)
                self.row(f"{label}: {k} {shown}", statistics.median(seconds) * 1000, "ms",
                         spread=(min(seconds) * 1000, max(seconds) * 1000))
            value, low, high = self.ratio(results, f"processes_{k}", f"threads_{k}")
            self.row(f"{label}: {k} process{'es' if k > 1 else ''} / {k} creator thread{plural}", value, "x",
                     spread=(low, high))

    def run_formats(self):
        """The report formats on the same run of trivial cases."""
        cases, runs = (1000, 1) if self.quick else (10000, 7)
        suite = self.program("bench_suite")
        env = self.env(cases, "trivial", TESTRUN_EXPERIMENTAL="1")
        unstable = ["-Z", "unstable-options"]
        results = self.rounds({
            "pretty": [suite],
            "terse": [suite, "-q"],
            "json": [suite, "--format", "json"] + unstable,
            "junit": [suite, "--format", "junit"] + unstable,
        }, env, runs)
        label = f"{cases} trivial cases"
        self.row(f"{label}: pretty", statistics.median(self.seconds(results, "pretty")) * 1000, "ms")
        for name, shown in (("terse", "-q"), ("json", "JSON"), ("junit", "JUnit")):
            value, low, high = self.ratio(results, name, "pretty")
            self.row(f"{label}: {shown} / pretty", value, "x", "<= 1.1", value <= 1.1, (low, high))

    def run_startup(self):
        """A program of one case from start to end, against a GoogleTest
        program of one test."""
        if not self.have("bench_gtest_suite"):
            return
        runs = 5 if self.quick else 200
        env = self.env(1, "trivial")
        commands = {"ours": [self.program("bench_suite")],
                    "ours_in_process": ([self.program("bench_suite")], dict(env, TESTRUN_CRASH_ISOLATION="0")),
                    "ours_in_a_child": ([self.program("bench_suite")],
                                        dict(env, TESTRUN_CRASH_ISOLATION="0", BENCH_IN_A_CHILD="1")),
                    "gtest": [self.program("bench_gtest_suite")],
                    "plain": [self.program("bench_plain")],
                    "plain_forked": ([self.program("bench_plain")], dict(env, BENCH_IN_A_CHILD="1"))}
        if "bench_suite" in self.before:
            commands["before"] = [self.before["bench_suite"]]
        results = self.rounds(commands, env, runs)
        median = {name: statistics.median(self.seconds(results, name)) for name in results}
        self.row("one case, start to end: ours", median["ours"] * 1000, "ms")
        if "before" in median:
            self.row("one case, start to end: the other build", median["before"] * 1000, "ms")
            value, low, high = self.ratio(results, "ours", "before")
            self.row("one case, start to end: ours / the other build", value, "x", spread=(low, high))
        self.row("one case, start to end: ours in one process", median["ours_in_process"] * 1000, "ms")
        self.row("one case, start to end: GoogleTest", median["gtest"] * 1000, "ms")
        self.row("one case, start to end: the case with no runner", median["plain"] * 1000, "ms")
        self.row("one case, start to end: the case with no runner, in a forked child",
                 median["plain_forked"] * 1000, "ms")
        value, low, high = self.ratio(results, "ours", "gtest")
        self.row("one case, start to end: ours / GoogleTest", value, "x", "<= 1.2", value <= 1.2, (low, high))
        self.row("one case, start to end: ours in one process / GoogleTest",
                 *self.ratio(results, "ours_in_process", "gtest")[:1], "x")
        # What running the cases in a process of their own costs: the
        # runner's worker against a bare fork and wait of the same case.
        self.row("one case, start to end: the worker process's cost (ours - ours in one process)",
                 (median["ours"] - median["ours_in_process"]) * 1000, "ms")
        self.row("one case, start to end: a forked child's cost (no runner)",
                 (median["plain_forked"] - median["plain"]) * 1000, "ms")
        # The floor of any runner that runs the cases in a process of their
        # own: our run in one process, in a child forked for it.
        self.row("one case, start to end: ours in one process, in a forked child", median["ours_in_a_child"] * 1000,
                 "ms")
        self.row("one case, start to end: ours in one process, in a forked child / GoogleTest",
                 *self.ratio(results, "ours_in_a_child", "gtest")[:1], "x")
        self.row("one case, start to end: ours / ours in one process, in a forked child",
                 *self.ratio(results, "ours", "ours_in_a_child")[:1], "x")

    def run_printing(self):
        cases, runs = (10, 1) if self.quick else (100, 5)
        env = self.env(cases, "print:1M")
        times = self.timed({
            "ours": [self.program("bench_suite")],
            "ours_seq": [self.program("bench_suite"), "--test-threads", "1"],
            "gtest": [self.program("bench_gtest_suite")],
        }, env, runs)
        label = f"{cases} cases printing 1 MiB each"
        self.row(f"{label}: ours, default threads", times["ours"] * 1000, "ms")
        self.row(f"{label}: ours, --test-threads 1", times["ours_seq"] * 1000, "ms")
        self.row(f"{label}: GoogleTest (output not captured)", times["gtest"] * 1000, "ms")

    def run_one_big_case(self):
        size, runs = (8 * MIB, 1) if self.quick else (100 * MIB, 5)
        env = self.env(1, f"print-one:{size // MIB}M")
        empty = self.env(1, "trivial")
        ours = [self.program("bench_suite")]
        plain = [self.program("bench_plain")]
        captured = self.measure(ours, env, runs)
        written = self.measure(plain, env, runs)
        uncaptured = self.measure(ours + ["--nocapture"], env, runs)
        ours_start = self.measure(ours, empty, runs)[0]
        plain_start = self.measure(plain, empty, runs)[0]
        through = written[0] - plain_start
        label = f"one case printing {size // MIB} MiB"
        self.row(f"{label}: captured, ours", (captured[0] - ours_start) * 1000, "ms")
        self.row(f"{label}: same writes to a file, no runner", through * 1000, "ms")
        self.row(f"{label}: ours --nocapture to a file", (uncaptured[0] - ours_start) * 1000, "ms")
        ratio = through / (captured[0] - ours_start)
        self.row(f"{label}: captured throughput / file throughput", ratio, "x", ">= 0.5", ratio >= 0.5)
        rss = captured[1] * 1024 / size
        self.row(f"{label}: peak RSS / captured bytes", rss, "x", "<= 2.5", rss <= 2.5)

    def run_spill(self):
        """One case printing 500 MiB under capture: beyond the memory limit the
        output goes to an unlinked temporary file and the report streams it
        back, so the peak RSS stays flat whether the case passes, passes with
        its output shown, or fails; the report's copy is checked byte for byte."""
        size, runs = (8 * MIB, 1) if self.quick else (500 * MIB, 3)
        env = self.env(1, f"print-one:{size // MIB}M")
        failing = dict(env, BENCH_FAIL="1")
        empty = self.env(1, "trivial")
        ours = [self.program("bench_suite")]
        plain = [self.program("bench_plain")]
        label = f"one case printing {size // MIB} MiB under capture"
        variants = (("passing", ours, env, 0, "\n\nsuccesses:\n", False),
                    ("passing, --show-output", ours + ["--show-output"], env, 0, "\n\nsuccesses:\n", True),
                    ("failing", ours, failing, 101, "\nthread 'case_00000' (", True))
        captured_time = None
        for name, argv, variant_env, status, after, shown in variants:
            results = [self.run_once(argv, variant_env, status) for _ in range(runs)]
            if shown:
                exact = self.report_shows_output(size, after)
                self.row(f"{label}, {name}: output shown byte-exact", 1 if exact else 0, "", "= 1", exact)
            peak = statistics.median(r[1] for r in results) / 1024
            self.row(f"{label}, {name}: peak RSS", peak, "MiB", "<= 64", peak <= 64)
            if captured_time is None:
                captured_time = statistics.median(r[0] for r in results)
        written = self.measure(plain, env, runs)[0]
        ours_start = self.measure(ours, empty, runs)[0]
        plain_start = self.measure(plain, empty, runs)[0]
        capture = captured_time - ours_start
        through = written - plain_start
        self.row(f"{label}: captured, ours", capture * 1000, "ms")
        self.row(f"{label}: same writes to a file, no runner", through * 1000, "ms")
        ratio = through / capture
        self.row(f"{label}: captured throughput / file throughput", ratio, "x", ">= 0.5", ratio >= 0.5)

    def report_shows_output(self, size, after):
        """Whether the last report holds case_00000's block with exactly the
        bytes print_bytes wrote (lines of 1023 x's), followed by `after`."""
        header = b"---- case_00000 stdout ----\n"
        line = b"x" * 1023 + b"\n"
        with open(os.path.join(self.workdir, "report.txt"), "rb") as report:
            start = report.read(64 * 1024)
            at = start.find(header)
            if at < 0:
                return False
            report.seek(at + len(header))
            left = size
            while left > 0:
                step = min(left, MIB)
                expected = (line * (step // len(line) + 1))[:step - 1] + b"\n" if left == step else line * (step // len(line))
                if report.read(step) != expected:
                    return False
                left -= step
            return report.read(len(after)) == after.encode()

    def run_no_capture(self):
        """2,000,000 small lines under --no-capture (and TESTRUN_NOCAPTURE)
        against GoogleTest, which writes them through stdio's buffer; the
        report goes to a file."""
        lines, runs = (200000, 1) if self.quick else (2000000, 10)
        suite = self.program("bench_suite")
        with_setting = [shutil.which("env") or "/usr/bin/env", "TESTRUN_NOCAPTURE=1"]
        for work, text in (("cout-lines", 'std::cout << "x" << i << "\\n"'), ("printf-lines", 'printf("x%d\\n", i)')):
            env = self.env(1, f"{work}:{lines}")
            results = self.rounds({
                "ours": [suite, "--no-capture"],
                "ours_env": with_setting + [suite],
                "gtest": [self.program("bench_gtest_suite")],
            }, env, runs)
            times = {name: statistics.median(self.seconds(results, name)) for name in results}
            label = f"{lines} lines of {text}"
            self.row(f"{label}: ours --no-capture", times["ours"] * 1000, "ms")
            self.row(f"{label}: ours TESTRUN_NOCAPTURE=1", times["ours_env"] * 1000, "ms")
            self.row(f"{label}: GoogleTest", times["gtest"] * 1000, "ms")
            for name, key in (("--no-capture", "ours"), ("TESTRUN_NOCAPTURE=1", "ours_env")):
                ratio, low, high = self.ratio(results, key, "gtest")
                self.row(f"{label}: ours {name} / GoogleTest", ratio, "x", "<= 2", ratio <= 2, (low, high))
            writes = self.write_calls([suite, "--no-capture"], env)
            if writes is not None:
                per_line = writes / lines
                self.row(f"{label}: write calls per line, ours", per_line, "", "<= 1", per_line <= 1)

    def write_calls(self, argv, env):
        """The write system calls of a run, counted by strace when it is there."""
        strace = shutil.which("strace")
        if strace is None:
            return None
        counts = os.path.join(self.workdir, "strace.txt")
        with open(os.path.join(self.workdir, "report.txt"), "wb") as out:
            subprocess.run([strace, "-f", "-c", "-e", "trace=write,writev", "-o", counts] + argv, env=env,
                           stdout=out, stderr=subprocess.DEVNULL, check=True)
        total = 0
        with open(counts) as file:
            for row in file:
                fields = row.split()
                if fields and fields[-1] in ("write", "writev"):
                    total += int(fields[3])
        return total

    def run_text(self):
        min_time = "0.005" if self.quick else "0.2"
        result = subprocess.run([self.program("bench_text"), "--benchmark_format=json",
                                 f"--benchmark_min_time={min_time}"],
                                capture_output=True, text=True, check=True)
        speeds = {}
        for entry in json.loads(result.stdout)["benchmarks"]:
            if entry.get("run_type") != "iteration":
                continue
            name, _, size = entry["name"].partition("/")
            speeds[(name, int(size) if size else 0)] = entry["bytes_per_second"]
        sizes = sorted({size for name, size in speeds if name == "BM_copy"})
        for encoder in ("json_escaped", "cdata", "utf8_lossy"):
            for kind, suffix in (("typical output", ""), ("every byte special", "_hostile")):
                ratios = [speeds[(f"BM_{encoder}{suffix}", size)] / speeds[(f"BM_copy{suffix}", size)]
                          for size in sizes]
                worst = min(ratios)
                label = f"{encoder}, {kind}: speed / copy, worst of {sizes[0]} B..{sizes[-1] // MIB} MiB"
                if suffix:
                    self.row(label, worst, "x")
                else:
                    self.row(label, worst, "x", ">= 0.25", worst >= 0.25)
                # Time per byte, 16 MiB against 4 KiB: flat when linear.
                growth = speeds[(f"BM_{encoder}{suffix}", sizes[1])] / speeds[(f"BM_{encoder}{suffix}", sizes[-1])]
                copy_growth = speeds[(f"BM_copy{suffix}", sizes[1])] / speeds[(f"BM_copy{suffix}", sizes[-1])]
                label = f"{encoder}, {kind}: time per byte at {sizes[-1] // MIB} MiB / at {sizes[1] // 1024} KiB"
                if suffix:
                    self.row(label, growth, "x")
                else:
                    bound = max(2.0, 2.0 * copy_growth)
                    self.row(label, growth, "x", f"<= {bound:.2g}", growth <= bound)
        ratio = speeds[("BM_seconds_shortest", 0)] / speeds[("BM_seconds_copy", 0)]
        self.row("seconds_shortest: speed / copy of its bytes", ratio, "x", ">= 0.25", ratio >= 0.25)


def load_programs(path):
    programs = {}
    with open(path) as file:
        for line in file:
            name, _, location = line.strip().partition("=")
            if name:
                programs[name] = location
    return programs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--programs", required=True, help="bench_programs.txt of a build")
    parser.add_argument("--quick", action="store_true", help="seconds, not minutes; nothing is judged")
    parser.add_argument("--markdown", help="also write the table as Markdown to this file")
    parser.add_argument("--json", help="also write the rows as JSON to this file")
    parser.add_argument("--before", help="bench_programs.txt of another build, run beside this one")
    parser.add_argument("--only",
                        help="comma-separated: loop,cpu,isolation,trivial,formats,startup,printing,big,spill,"
                             "nocapture,text,compile,workers")
    args = parser.parse_args()

    # On a shared machine other work only adds noise: as root, run at the
    # highest priority. Every program measured, on both sides of each ratio,
    # inherits it.
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -20)
    except OSError:
        pass
    programs = load_programs(args.programs)
    chosen = set(args.only.split(",")) if args.only else None
    with tempfile.TemporaryDirectory(prefix="bench.") as workdir:
        before = load_programs(args.before) if args.before else None
        bench = Bench(programs, args.quick, workdir, before)
        steps = [("loop", bench.run_loop), ("cpu", bench.run_cpu_bound), ("isolation", bench.run_isolation),
                 ("trivial", bench.run_trivial),
                 ("formats", bench.run_formats), ("startup", bench.run_startup), ("printing", bench.run_printing),
                 ("big", bench.run_one_big_case), ("spill", bench.run_spill), ("nocapture", bench.run_no_capture),
                 ("text", bench.run_text), ("compile", bench.run_compile),
                 ("workers", bench.run_workers)]
        for name, step in steps:
            if chosen is None or name in chosen:
                if name == "text" and "bench_text" not in programs:
                    continue
                step()
        bench.print_table()
        if bench.growth is not None:
            print()
            print(bench.growth_markdown(), end="")
        if args.markdown:
            with open(args.markdown, "w") as file:
                file.write(bench.markdown())
                if bench.growth is not None:
                    file.write("\n" + bench.growth_markdown())
        if args.json:
            with open(args.json, "w") as file:
                growth = None
                if bench.growth is not None:
                    growth = {name: {str(size): bench.growth["per_case_us"][(size, name)]
                                     for size in bench.growth["sizes"]} for name in bench.growth["names"]}
                json.dump({"rows": bench.rows, "per_case_us": growth}, file, indent=2)
    missed = [row["name"] for row in bench.rows if row["met"] is False]
    if args.quick:
        return 0
    if missed:
        print(f"\n{len(missed)} target(s) missed", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
