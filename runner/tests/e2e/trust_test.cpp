// What a supervised run must hold whatever its cases do to the process that
// runs them: it never passes when something failed, never loses a result
// and never hangs. Each test runs hostile cases (fixture_hostile) between
// plain ones, in every format, at one thread and several.
#include <algorithm>
#include <csignal>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json_reader.hpp"
#include "normalize.hpp"
#include "real_parsers.hpp"
#include "report_readers.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::vector<std::string> kFormats = {"pretty", "terse", "json", "junit"};
const std::vector<std::string> kThreads = {"1", "4"};

struct HostileRun {
    std::vector<std::string> cases;
    std::string format = "pretty";
    std::string threads = "1";
    std::map<std::string, std::string> env;
    bool supervised = true;
    int timeout_seconds = testsupport::ProgramRun{}.timeout_seconds;
    std::optional<testsupport::SignalWhen> signal;
};

testsupport::ProgramResult run_hostile(const HostileRun& how) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_hostile");
    run.args = {"--exact", "--test-threads", how.threads, "-Z", "unstable-options", "--format", how.format};
    run.args.insert(run.args.end(), how.cases.begin(), how.cases.end());
    run.env = how.env;
    run.env["TESTRUN_EXPERIMENTAL"] = "1";
    run.env["TESTRUN_CRASH_ISOLATION"] = how.supervised ? "1" : "0";  // whatever the suite's variant
    run.timeout_seconds = how.timeout_seconds;                        // a run that hangs fails instead
    run.signal_when = how.signal;
    return testsupport::run_program(run);
}

// Every format at every thread count, the runs at once: for the rows whose
// runs each wait seconds for a limit.
void for_every_format_at_once(
    const std::function<HostileRun(const std::string& format, const std::string& threads)>& make,
    const std::function<void(const std::string& where, const std::string& format, const std::string& threads,
                             const testsupport::ProgramResult& result)>& check) {
    struct Started {
        std::string format;
        std::string threads;
        std::future<testsupport::ProgramResult> result;
    };
    std::vector<Started> runs;
    for (const std::string& format : kFormats) {
        for (const std::string& threads : kThreads) {
            runs.push_back(
                Started{format, threads, std::async(std::launch::async, run_hostile, make(format, threads))});
        }
    }
    for (Started& run : runs) check(run.format + " " + run.threads, run.format, run.threads, run.result.get());
}

// What varies from run to run: times, thread ids, the filtered-out count;
// and, beside other threads, the order of the lines (and of the JUnit
// document's test cases, which share its one line).
std::string comparable(const std::string& text, const std::string& threads) {
    static const std::regex json_time("\"exec_time\": [0-9.e-]+");
    static const std::regex junit_time(" time=\"[0-9.e-]+\"");
    static const std::regex junit_case("<(testcase |system-out)");
    std::string masked = std::regex_replace(text, json_time, "\"exec_time\": <S>");
    masked = testsupport::filtered_masked(std::regex_replace(masked, junit_time, " time=\"<S>\""));
    if (threads == "1") return masked;
    masked = std::regex_replace(masked, junit_case, "\n<$1");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < masked.size();) {
        const std::size_t end = std::min(masked.find('\n', at), masked.size());
        lines.push_back(masked.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line + "\n";
    return sorted;
}

// What a report says of its cases, in any format: whether it is whole (a
// JSON object per line, a well-formed JUnit document), which cases failed
// and what each failed case's block holds (its output and notes), and the
// summary's counts. The terse format names only the failed cases.
struct Verdicts {
    bool whole = true;
    std::set<std::string> failed;
    std::map<std::string, std::string> blocks;
    int passed = -1;
    int failed_count = -1;
};

Verdicts verdicts_of(const std::string& out, const std::string& format) {
    Verdicts verdicts;
    if (format == "pretty" || format == "terse") {
        const bool pretty = format == "pretty";
        const testsupport::ConsoleReport report = testsupport::parse_console(out, pretty ? " ... " : " --- FAILED");
        for (const std::string& line : report.results) {
            if (line.size() > 7 && line.substr(line.size() - 7) == " FAILED") {
                verdicts.failed.insert(line.substr(pretty ? 5 : 0, line.size() - (pretty ? 16 : 11)));
            }
        }
        verdicts.blocks = report.blocks;
        static const std::regex counts("\ntest result: [A-Za-z]+[.] ([0-9]+) passed; ([0-9]+) failed;");
        std::smatch found;
        if (std::regex_search(out, found, counts)) {
            verdicts.passed = std::stoi(found[1]);
            verdicts.failed_count = std::stoi(found[2]);
        } else {
            verdicts.whole = false;
        }
    } else if (format == "json") {
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\n', at);
            if (end == std::string::npos) {
                verdicts.whole = false;
                break;
            }
            const std::string line = out.substr(at, end - at);
            at = end + 1;
            if (!testsupport::JsonReader(line).whole_value()) verdicts.whole = false;
            const std::string event = testsupport::json_field(line, "event");
            if (testsupport::json_field(line, "type") == "suite") {
                static const std::regex counts("\"passed\": ([0-9]+), \"failed\": ([0-9]+)");
                std::smatch found;
                if (std::regex_search(line, found, counts)) {
                    verdicts.passed = std::stoi(found[1]);
                    verdicts.failed_count = std::stoi(found[2]);
                }
            } else if (event == "failed") {
                const std::string name = testsupport::json_field(line, "name");
                verdicts.failed.insert(name);
                verdicts.blocks[name] = testsupport::json_field(line, "stdout");
                if (const std::string message = testsupport::json_field(line, "message"); !message.empty()) {
                    verdicts.blocks[name] += "note: " + message;
                }
            }
        }
    } else {
        const testsupport::JunitDocument document = testsupport::read_junit(out);
        verdicts.whole = document.well_formed;
        for (const auto& [name, entry] : document.cases) {
            if (!entry.failed) continue;
            verdicts.failed.insert(name);
            verdicts.blocks[name] = entry.output;
            if (!entry.message.empty()) verdicts.blocks[name] += "note: " + entry.message;
        }
        // Its count of tests is every selected case, reported or not.
        if (document.suite.contains("failures")) {
            verdicts.failed_count = std::stoi(document.suite.at("failures"));
            verdicts.passed = static_cast<int>(document.cases.size() - verdicts.failed.size());
        }
    }
    return verdicts;
}

struct BetweenRun {
    testsupport::ProgramResult result;
    Verdicts verdicts;
};

// The hostile case between plain ones (one that passes before it, one that
// fails and one that passes after), its report read and found whole, by
// real parsers too.
BetweenRun run_between(const std::string& name, const std::string& format, const std::string& threads,
                       const std::string& where, int timeout_seconds = testsupport::ProgramRun{}.timeout_seconds) {
    HostileRun how;
    how.cases = {"a_passes", name, "z_fails", "z_passes"};
    how.format = format;
    how.threads = threads;
    how.timeout_seconds = timeout_seconds;
    BetweenRun run{run_hostile(how), {}};
    run.verdicts = verdicts_of(run.result.out, format);
    EXPECT_TRUE(run.verdicts.whole) << where << "\n" << run.result.out;
    if (format == "json") testsupport::expect_json_lines(run.result.out);
    if (format == "junit") testsupport::expect_xml_document(run.result.out);
    return run;
}

// A worker that reported every case and then ended badly fails the run: the
// report is the one a clean ending gives, and one line on standard error
// says how the worker ended, followed by what it wrote as it ended.
TEST(Trust, AWorkerThatEndsBadlyAfterItsLastCaseFailsTheRun) {
    struct Ending {
        std::string name;
        std::string error;        // standard error, from its start
        bool needs_leak_checker;  // only the AddressSanitizer build checks for leaks at exit
    };
    const Ending endings[] = {
        {"ending_exit_handler_exits_seven", "error: the worker process ended by exit status 7 after its last case\n",
         false},
        {"ending_static_destructor_aborts",
         "error: the worker process ended by signal 6 (SIGABRT) after its last case, writing:\n"
         "the static destructor aborts\n",
         false},
        // AddressSanitizer's leak checker ends the process with status 1.
        {"ending_leaks_memory",
         "error: the worker process ended by exit status 1 after its last case, writing:\n\n"
         "=================================================================\n",
         true},
    };
    for (const Ending& ending : endings) {
        if (ending.needs_leak_checker && !kAddressSanitized) continue;
        for (const std::string& format : kFormats) {
            for (const std::string& threads : kThreads) {
                const std::string where = ending.name + " " + format + " " + threads;
                HostileRun how;
                how.cases = {"a_passes", ending.name, "z_passes"};
                how.format = format;
                how.threads = threads;
                const auto armed = run_hostile(how);
                how.env["FIXTURE_DISARMED"] = "1";
                const auto disarmed = run_hostile(how);
                EXPECT_EQ(comparable(armed.out, threads), comparable(disarmed.out, threads)) << where;
                EXPECT_EQ(disarmed.exit_status, 0) << where << "\n" << disarmed.out << disarmed.err;
                EXPECT_EQ(armed.err.substr(0, ending.error.size()), ending.error) << where;
                if (ending.needs_leak_checker) {
                    EXPECT_NE(armed.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
                        << where;
                }
                EXPECT_EQ(armed.exit_status, 101) << where;
            }
        }
    }
}

// A worker that ends cleanly changes nothing: what it wrote to standard
// error as it ended comes out as it was written, and the run passes.
TEST(Trust, AWorkerThatEndsCleanlyWritesWhatItWroteAndPasses) {
    for (const std::string& threads : kThreads) {
        HostileRun how;
        how.cases = {"a_passes", "ending_exit_handler_says_goodbye", "z_passes"};
        how.threads = threads;
        const auto result = run_hostile(how);
        EXPECT_EQ(result.err, "goodbye from an exit handler\n") << threads;
        EXPECT_NE(result.out.find("test result: ok. 3 passed;"), std::string::npos) << result.out;
        EXPECT_EQ(result.exit_status, 0) << threads;
    }
}

// A signal a case sends its own process, from any of its threads, is that
// case's crash, as a signal nobody handles would be: the case fails with a
// note of the signal, and the run goes on to every other case.
TEST(Trust, ASignalACaseSendsItsOwnProcessIsThatCasesCrashAndTheRunGoesOn) {
    const std::pair<std::string, std::string> signals[] = {
        {"signal_raise_sigterm", "signal 15 (SIGTERM)"},
        {"signal_raise_sigint", "signal 2 (SIGINT)"},
        {"signal_kill_own_process_sighup", "signal 1 (SIGHUP)"},
        {"signal_raise_sigquit", "signal 3 (SIGQUIT)"},
        {"signal_raise_sigterm_in_a_helper", "signal 15 (SIGTERM)"},
    };
    for (const auto& [name, ending] : signals) {
        for (const std::string& format : kFormats) {
            for (const std::string& threads : kThreads) {
                const std::string where = name + " " + format + " " + threads;
                auto [result, verdicts] = run_between(name, format, threads, where);
                EXPECT_EQ(verdicts.failed, (std::set<std::string>{name, "z_fails"})) << where << "\n" << result.out;
                EXPECT_EQ(verdicts.blocks[name], "note: the process ended by " + ending + " while this case ran\n")
                    << where << "\n"
                    << result.out;
                EXPECT_EQ(verdicts.passed, 2) << where;
                EXPECT_EQ(verdicts.failed_count, 2) << where;
                EXPECT_EQ(result.exit_status, 101) << where;
                if (!kSanitized) {
                    EXPECT_EQ(result.err, "") << where;
                }
            }
        }
    }
}

// A signal that comes to the worker from elsewhere than the run's own
// process (here a child of the case) cuts what the worker runs: the case
// fails as interrupted, with what it printed, and the run goes on without
// being interrupted. Beside other threads, the cases cut with it fail too.
TEST(Trust, ASignalFromOutsideTheRunCutsTheWorkersCasesAndTheRunGoesOn) {
    for (const std::string& format : kFormats) {
        for (const std::string& threads : kThreads) {
            const std::string where = format + " " + threads;
            HostileRun how;
            how.cases = {"a_passes", "signal_sigterm_from_a_child", "z_fails", "z_passes"};
            how.format = format;
            how.threads = threads;
            const auto result = run_hostile(how);
            Verdicts verdicts = verdicts_of(result.out, format);
            EXPECT_TRUE(verdicts.whole) << where << "\n" << result.out;
            EXPECT_TRUE(verdicts.failed.contains("signal_sigterm_from_a_child")) << where << "\n" << result.out;
            EXPECT_TRUE(verdicts.failed.contains("z_fails")) << where << "\n" << result.out;
            EXPECT_EQ(verdicts.blocks["signal_sigterm_from_a_child"], "note: interrupted by SIGTERM") << where;
            if (threads == "1") {
                EXPECT_EQ(verdicts.passed, 2) << where;
            }
            EXPECT_EQ(verdicts.passed + verdicts.failed_count, 4) << where;
            EXPECT_EQ(result.exit_status, 101) << where;
            EXPECT_EQ(result.signal, 0) << where;
        }
    }
}

// The link between the worker and its supervisor lives where a case's
// stray writes do not reach, and bytes that reach it anyway are found out:
// the case that wrote them fails with a note, and the run goes on. A case
// that closes the link's descriptors has them opened again, and its report
// comes through whole.
TEST(Trust, ACaseThatWritesIntoOrClosesDescriptorsItDoesNotOwnLosesNoResult) {
    struct Hostile {
        std::string name;
        bool fails;
        std::string block_start;  // of its block, when it fails
    };
    const Hostile hostiles[] = {
        {"stray_writes_to_low_descriptors", false, ""},
        // It writes to the worker's standard output too, before the link.
        {"stray_writes_to_every_descriptor", true,
         "a log line\nnote: the runner's link to the process was written over while this case ran\n"},
        {"closes_descriptors_then_fails", true,
         "closing every descriptor past 2\n\nthread 'closes_descriptors_then_fails' ("},
        {"closes_descriptors_then_passes", false, ""},
    };
    for (const Hostile& hostile : hostiles) {
        for (const std::string& format : kFormats) {
            for (const std::string& threads : kThreads) {
                const std::string where = hostile.name + " " + format + " " + threads;
                HostileRun how;
                how.cases = {"a_passes", hostile.name, "z_fails", "z_passes"};
                how.format = format;
                how.threads = threads;
                const auto result = run_hostile(how);
                Verdicts verdicts = verdicts_of(result.out, format);
                EXPECT_TRUE(verdicts.whole) << where << "\n" << result.out;
                std::set<std::string> failed = {"z_fails"};
                if (hostile.fails) failed.insert(hostile.name);
                EXPECT_EQ(verdicts.failed, failed) << where << "\n" << result.out;
                const std::string& block = verdicts.blocks[hostile.name];
                std::string err = result.err;
                if (threads != "1" && hostile.name == "stray_writes_to_every_descriptor" && err == "a log line\n") {
                    // Beside the other cases its line is nobody's; it is
                    // the case's when it runs again alone.
                    err.clear();
                }
                EXPECT_EQ(block.substr(0, hostile.block_start.size()), hostile.block_start) << where << "\n" << block;
                if (hostile.name == "closes_descriptors_then_fails") {
                    EXPECT_NE(block.find(") panicked at runner/tests/fixtures/fixture_hostile.cpp:"),
                              std::string::npos);
                    EXPECT_NE(block.find(":\nassertion failed: 1 + 1 == 3\n"), std::string::npos) << where;
                }
                EXPECT_EQ(verdicts.passed, hostile.fails ? 2 : 3) << where;
                EXPECT_EQ(verdicts.failed_count, hostile.fails ? 2 : 1) << where;
                EXPECT_EQ(result.exit_status, 101) << where;
                if (!kSanitized) {
                    EXPECT_EQ(err, "") << where;
                }
            }
        }
    }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// What a case, the programs it starts or the C library write straight to
// the worker's descriptors 1 and 2 never comes between the report's lines:
// while the case runs alone it is in the case's block, after what the case
// printed through the capture (a passed case's block is not shown); beside
// other cases it is nobody's, and goes to standard error. Every line of the
// JSON stream and the JUnit document parse.
TEST(Trust, WhatACaseWritesPastTheCaptureGoesToItsBlockNeverIntoTheReport) {
    const std::vector<std::string> printed = {"written to descriptor 1\n", "written to descriptor 2\n",
                                              "printed by system\n", "printed by posix_spawn\n"};
    const std::string heap_report = "free(): double free detected in tcache 2\n";
    struct Row {
        std::string name;
        bool fails;
        std::vector<std::string> lines;  // what it writes past the capture
        std::string block_end;           // of its block, alone
    };
    const Row rows[] = {
        {"past_capture_then_fails", true, printed, printed[0] + printed[1] + printed[2] + printed[3]},
        {"past_capture_then_passes", false, printed, ""},
        {"past_capture_frees_twice",
         true,
         {heap_report},
         "freeing twice\n" + heap_report + "note: the process ended by signal 6 (SIGABRT) while this case ran\n"},
    };
    for (const Row& row : rows) {
        // The sanitizers' allocators report a broken heap themselves.
        if (kSanitized && row.name == "past_capture_frees_twice") continue;
        for (const std::string& format : kFormats) {
            for (const std::string& threads : kThreads) {
                const std::string where = row.name + " " + format + " " + threads;
                auto [result, verdicts] = run_between(row.name, format, threads, where);
                std::set<std::string> failed = {"z_fails"};
                if (row.fails) failed.insert(row.name);
                EXPECT_EQ(verdicts.failed, failed) << where << "\n" << result.out;
                EXPECT_EQ(verdicts.passed, row.fails ? 2 : 3) << where;
                EXPECT_EQ(result.exit_status, 101) << where;
                const std::string& block = verdicts.blocks[row.name];
                if (threads == "1") {
                    EXPECT_EQ(block.substr(block.size() - std::min(block.size(), row.block_end.size())), row.block_end)
                        << where << "\n"
                        << result.out;
                    if (!kSanitized) {
                        EXPECT_EQ(result.err, "") << where;
                    }
                }
                for (const std::string& line : row.lines) {
                    // In one place at most: a passed case's block is not
                    // shown. The standard error of a sanitized build may hold
                    // more than it.
                    const std::size_t in_block = occurrences(block, line);
                    const std::size_t in_err = kSanitized ? 0 : occurrences(result.err, line);
                    if (!row.fails) {
                        EXPECT_EQ(occurrences(result.out, line.substr(0, line.size() - 1)), 0U) << where;
                    }
                    if (threads == "1") {
                        EXPECT_EQ(in_block, row.fails ? 1U : 0U) << where << ": " << line << result.out;
                    } else if (row.fails && !kSanitized) {
                        EXPECT_EQ(in_block + in_err, 1U) << where << ": " << line << result.out << result.err;
                    } else {
                        EXPECT_LE(in_block + in_err, 1U) << where << ": " << line << result.out << result.err;
                    }
                }
            }
        }
    }
}

// A case's captured bytes, its unfinished line too, are in its block
// however its worker dies, also when nothing in the worker runs to say what
// they were: a signal nothing handles, _exit from the case's own handler, a
// crash with its signal blocked, daemon(). A failed check's report comes
// through when the case then closes every descriptor and ends the process.
TEST(Trust, ACasesCapturedOutputSurvivesAnyEndingOfItsWorker) {
    const std::string printed = "a whole line\nand half a line\n";
    const std::pair<std::string, std::string> endings[] = {
        {"dies_by_an_alarm_nothing_handles", "signal 14 (SIGALRM)"},
        {"exits_from_its_own_signal_handler", "exit status 3"},
        {"crashes_with_sigsegv_blocked", "signal 11 (SIGSEGV)"},
        {"becomes_a_daemon", "exit status 0"},
        {"fails_then_closes_every_descriptor_and_exits", "exit status 9"},
    };
    for (const auto& [name, ending] : endings) {
        for (const std::string& format : kFormats) {
            for (const std::string& threads : kThreads) {
                const std::string where = name + " " + format + " " + threads;
                // Under a hard limit: an ending the supervisor misses hangs.
                auto [result, verdicts] = run_between(name, format, threads, where, 20);
                EXPECT_EQ(verdicts.failed, (std::set<std::string>{name, "z_fails"})) << where << "\n" << result.out;
                const std::string note = "note: the process ended by " + ending + " while this case ran\n";
                const std::string& block = verdicts.blocks[name];
                if (name == "fails_then_closes_every_descriptor_and_exits") {
                    EXPECT_NE(block.find("thread '" + name + "' ("), std::string::npos) << where << "\n" << block;
                    EXPECT_NE(block.find(":\nassertion failed: 1 + 1 == 3\n"), std::string::npos) << where << block;
                    EXPECT_EQ(block.substr(block.size() - std::min(block.size(), note.size())), note) << where << block;
                } else if (kSanitized && name == "crashes_with_sigsegv_blocked") {
                    // The sanitizer may see the null store first: its report
                    // follows the output, and it ends the process its own way.
                    EXPECT_EQ(block.rfind("a whole line\nand half a line", 0), 0U) << where << "\n" << block;
                    EXPECT_NE(block.find("\nnote: the process ended by "), std::string::npos) << where << "\n" << block;
                } else {
                    EXPECT_EQ(block, printed + note) << where << "\n" << result.out;
                }
                EXPECT_EQ(verdicts.passed, 2) << where;
                EXPECT_EQ(verdicts.failed_count, 2) << where;
                EXPECT_EQ(result.exit_status, 101) << where;
            }
        }
    }
}

// TESTRUN_KILL_AFTER ends a case blocked in a read, of its standard input
// or of a pipe from a program it started, with what it printed; the
// worker's own end then waits on nothing the case holds. Under a hard
// outer timeout: a hang fails the test.
TEST(Trust, TheKillLimitEndsACaseBlockedInARead) {
    const std::pair<std::string, std::string> blocked[] = {{"blocked_reading_stdin", "waiting for a line\n"},
                                                           {"blocked_reading_a_popen_pipe", "waiting for cat\n"}};
    for (const auto& case_and_output : blocked) {
        const std::string& name = case_and_output.first;
        const std::string& printed = case_and_output.second;
        for_every_format_at_once(
            [&name](const std::string& format, const std::string& threads) {
                HostileRun how;
                how.cases = {"a_passes", name, "z_fails", "z_passes"};
                how.format = format;
                how.threads = threads;
                how.env["TESTRUN_KILL_AFTER"] = "2000";
                // Far above the two seconds a run takes; two rounds of it
                // stay within the test's own limit.
                how.timeout_seconds = 15;
                return how;
            },
            [&](const std::string& where, const std::string& format, const std::string&,
                const testsupport::ProgramResult& result) {
                Verdicts verdicts = verdicts_of(result.out, format);
                EXPECT_TRUE(verdicts.whole) << name << " " << where << "\n" << result.out;
                EXPECT_EQ(verdicts.failed, (std::set<std::string>{name, "z_fails"})) << where << "\n" << result.out;
                EXPECT_EQ(verdicts.blocks[name], printed + "note: killed after 2000 ms\n") << name << " " << where;
                EXPECT_EQ(verdicts.passed, 2) << name << " " << where;
                EXPECT_EQ(result.exit_status, 101) << name << " " << where;
            });
    }
}

// One SIGTERM, or a terminal's Ctrl-C (SIGINT to the runner and every
// process it started), ends the run within the grace period with its
// report whole and the running case cut short, whatever the case does: also
// one blocked in a read, also one that ignores SIGTERM (its worker is then
// killed, and what it printed may be lost with it). The process ends by the
// signal. So does a single process whose case is blocked in a read. Under a
// hard outer timeout: a hang fails the test.
TEST(Trust, OneSignalEndsTheRunWhateverTheCasesDo) {
    struct Interruption {
        std::string name;
        int signal;
        bool to_group;
        std::string signal_name;
        bool supervised = true;
    };
    const Interruption interruptions[] = {
        {"blocked_reading_stdin", SIGTERM, false, "SIGTERM"},
        {"blocked_ignoring_sigterm", SIGTERM, false, "SIGTERM"},
        {"blocked_reading_stdin", SIGINT, true, "SIGINT"},
        {"blocked_ignoring_sigterm", SIGINT, true, "SIGINT"},
        {"blocked_reading_stdin", SIGTERM, false, "SIGTERM", false},
    };
    for (const Interruption& interruption : interruptions) {
        const std::string what = interruption.name + " " + interruption.signal_name +
                                 (interruption.to_group ? " to the group" : "") +
                                 (interruption.supervised ? "" : " in one process");
        for_every_format_at_once(
            [&interruption](const std::string& format, const std::string& threads) {
                HostileRun how;
                how.cases = {"a_passes", interruption.name, "z_fails", "z_passes"};
                how.format = format;
                how.threads = threads;
                // Far above the two seconds of grace; five rounds of it stay
                // within the test's own limit.
                how.timeout_seconds = 10;
                how.supervised = interruption.supervised;
                how.signal = testsupport::SignalWhen{
                    interruption.signal,
                    [](const std::string&, const std::string& side) { return side.find("ready") != std::string::npos; },
                    interruption.to_group};
                return how;
            },
            [&](const std::string& where, const std::string& format, const std::string& threads,
                const testsupport::ProgramResult& result) {
                Verdicts verdicts = verdicts_of(result.out, format);
                EXPECT_TRUE(result.signal_sent) << what << " " << where;
                EXPECT_TRUE(verdicts.whole) << what << " " << where << "\n" << result.out;
                EXPECT_TRUE(verdicts.failed.contains(interruption.name)) << what << " " << where << "\n" << result.out;
                const std::string note = "note: interrupted by " + interruption.signal_name;
                const std::string& block = verdicts.blocks[interruption.name];
                EXPECT_EQ(block.substr(block.size() - std::min(block.size(), note.size())), note)
                    << what << " " << where << "\n"
                    << result.out;
                if (threads == "1") {
                    // The cases after it never started.
                    EXPECT_EQ(verdicts.passed, 1) << what << " " << where;
                    EXPECT_EQ(verdicts.failed_count, 1) << what << " " << where;
                }
                EXPECT_EQ(result.err, "error: the run was interrupted by " + interruption.signal_name + "\n")
                    << what << " " << where;
                EXPECT_EQ(result.signal, interruption.signal) << what << " " << where;
            });
    }
}

}  // namespace

// A program whose start-up starts a thread and takes a lock only one process
// may hold: its worker (the program started again, since a fork of a process
// with threads is not safe) cannot start beside it, so its cases run in the
// process the user started, with the bytes of a run without a worker and a
// note on standard error, rather than not at all. Without the lock the
// worker starts and nothing changes.
TEST(Trust, AProgramWhoseStartUpCannotRunTwiceAtOnceStillRunsItsCases) {
    const auto run = [](const std::string& format, const std::string& threads, bool supervised,
                        const std::optional<std::string>& lock) {
        testsupport::ProgramRun how;
        how.program = testsupport::fixture_program("fixture_static_start");
        how.args = {"--test-threads", threads, "-Z", "unstable-options", "--format", format};
        how.env["TESTRUN_EXPERIMENTAL"] = "1";
        how.env["TESTRUN_CRASH_ISOLATION"] = supervised ? "1" : "0";
        if (lock) how.env["FIXTURE_LOCK_FILE"] = *lock;
        return testsupport::run_program(how);
    };
    for (const std::string& format : kFormats) {
        for (const std::string& threads : kThreads) {
            // The terse lines' shape follows the order the cases finish in.
            if (format == "terse" && threads != "1") continue;
            SCOPED_TRACE(format + " " + threads);
            const terminfo_support::TempDir tmp;
            const testsupport::ProgramResult alone = run(format, threads, false, tmp / "lock");
            const testsupport::ProgramResult supervised = run(format, threads, true, tmp / "lock");
            EXPECT_EQ(alone.exit_status, 101);
            EXPECT_EQ(alone.err, "");
            EXPECT_EQ(supervised.exit_status, 101);
            EXPECT_EQ(supervised.err,
                      "fixture: the lock is held by another process\n"
                      "note: the worker process ended by exit status 2 before it ran a case; the cases run in this "
                      "process instead, where a crash ends the run\n");
            EXPECT_EQ(comparable(supervised.out, threads), comparable(alone.out, threads));
        }
    }
    const testsupport::ProgramResult unlocked = run("pretty", "1", true, std::nullopt);
    EXPECT_EQ(unlocked.exit_status, 101);
    EXPECT_EQ(unlocked.err, "");
    EXPECT_EQ(testsupport::normalized(unlocked.out),
              testsupport::normalized(run("pretty", "1", false, std::nullopt).out));
}
