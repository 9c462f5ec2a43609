// What a case's output and the log file become when a run does not end as
// planned: a case that ends the process that runs it (one process, no
// supervisor) leaves its captured bytes on standard output as they are,
// whatever the format; so does a signal sent to the process while only that
// case runs; the C library's report of a broken heap comes right before the
// runner's line for the case; two runs writing one log file keep every line
// whole.
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "normalize.hpp"
#include "run_program.hpp"
#include "sanitized.hpp"
#include "std_regex.hpp"
#include "terminfo_support.hpp"

namespace {

using terminfo_support::TempDir;

using testsupport::kSanitized;

// What every crashing case of the fixture has captured when it ends.
const std::string kCaptured = "a whole line\nand half a line";

struct Ending {
    std::string name;
    std::string signal_name;
    int signal;
    // What the C library writes to standard error itself before the signal.
    std::string library_report;
    // What the standard terminate handler writes after the case's output.
    std::string standard_report;
    bool with_sanitizer;  // whether it ends the same way in a sanitized build

    std::string error_line() const {
        return "error: test " + name + " died from signal " + std::to_string(signal) + " (" + signal_name + ")\n";
    }
};

const Ending kAborts{"aborts", "SIGABRT", 6, "", "", true};
const Ending kThrows{"throws_through_noexcept",
                     "SIGABRT",
                     6,
                     "",
                     "terminate called after throwing an instance of 'std::runtime_error'\n"
                     "  what():  thrown through noexcept\n",
                     true};
const Ending kFreesTwice{"frees_twice", "SIGABRT", 6, "free(): double free detected in tcache 2\n", "", false};
const Ending kTimerRings{"sets_a_timer_without_a_handler", "SIGALRM", SIGALRM, "", "", true};
const Ending kSendsSigusr1{"sends_sigusr1_to_its_process", "SIGUSR1", SIGUSR1, "", "", true};
const Ending kFreesAStranger{"frees_what_it_never_got", "SIGABRT", 6, "free(): invalid pointer\n", "", false};

enum class Format { Pretty, Terse, Json, Junit };

std::vector<std::string> format_args(Format format) {
    switch (format) {
        case Format::Pretty: return {};
        case Format::Terse: return {"--format", "terse"};
        case Format::Json: return {"-Z", "unstable-options", "--format", "json"};
        case Format::Junit: return {"-Z", "unstable-options", "--format", "junit"};
    }
    return {};
}

const char* format_name(Format format) {
    switch (format) {
        case Format::Pretty: return "pretty";
        case Format::Terse: return "terse";
        case Format::Json: return "json";
        case Format::Junit: return "junit";
    }
    return "";
}

// The crashing case alone on one thread; or, on four, beside a case that
// never ends and starts first, so that nothing else is written meanwhile and
// the starts come in a fixed order.
testsupport::ProgramResult run_ending(const Ending& ending, Format format, int threads,
                                      std::map<std::string, std::string> env = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_output_endings");
    run.args = {"--exact", ending.name, "--test-threads", std::to_string(threads)};
    if (threads > 1) run.args.push_back("a_case_that_waits_forever");
    const std::vector<std::string> format_part = format_args(format);
    run.args.insert(run.args.end(), format_part.begin(), format_part.end());
    run.env = std::move(env);
    run.env["TESTRUN_CRASH_ISOLATION"] = "0";
    run.env["TESTRUN_EXPERIMENTAL"] = "1";
    return testsupport::run_program(run);
}

std::string json_started(const std::string& name) {
    return "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }\n";
}

// Standard output up to the moment the case started.
std::string expected_report_so_far(const Ending& ending, Format format, int threads) {
    const std::string header = threads > 1 ? "\nrunning 2 tests\n" : "\nrunning 1 test\n";
    switch (format) {
        case Format::Pretty: return header + (threads > 1 ? "" : "test " + ending.name + " ... ");
        case Format::Terse: return header;
        case Format::Json:
            return "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " + std::to_string(threads > 1 ? 2 : 1) +
                   " }\n" + (threads > 1 ? json_started("a_case_that_waits_forever") : "") + json_started(ending.name);
        case Format::Junit: return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    }
    return "";
}

// Standard output up to the process's end: the report so far, then the
// case's captured bytes as they are, or, in JSON, a line for the crash,
// with the bytes on standard error so that every line stays an object.
std::string expected_out(const Ending& ending, Format format, int threads) {
    const std::string so_far = expected_report_so_far(ending, format, threads);
    if (format != Format::Json) return so_far + kCaptured;
    return so_far + "{ \"type\": \"test\", \"name\": \"" + ending.name + "\", \"event\": \"crashed\", \"signal\": \"" +
           ending.signal_name + "\" }\n";
}

std::string expected_err(const Ending& ending, Format format) {
    return ending.library_report + (format == Format::Json ? kCaptured : "") + ending.standard_report +
           ending.error_line();
}

constexpr Format kFormats[] = {Format::Pretty, Format::Terse, Format::Json, Format::Junit};

void expect_ending(const Ending& ending, std::vector<int> thread_counts = {1, 4}) {
    for (const Format format : kFormats) {
        for (const int threads : thread_counts) {
            const auto result = run_ending(ending, format, threads);
            const std::string context = ending.name + ", " + format_name(format) + ", " + std::to_string(threads);
            EXPECT_EQ(result.out, expected_out(ending, format, threads)) << context;
            const std::string err = expected_err(ending, format);
            if (kSanitized) {
                EXPECT_EQ(result.err.substr(0, err.size()), err) << context;
            } else {
                EXPECT_EQ(result.err, err) << context;
                EXPECT_EQ(result.signal, ending.signal) << context;
            }
        }
    }
}

TEST(OutputEndings, ACaseThatEndsTheProcessLeavesExactlyItsCapturedBytes) {
    for (const Ending& ending : {kAborts, kThrows}) expect_ending(ending);
}

TEST(OutputEndings, TheLibrarysReportOfABrokenHeapComesRightBeforeTheCasesLine) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator reports a broken heap itself";
    for (const Ending& ending : {kFreesTwice, kFreesAStranger}) expect_ending(ending);
}

// A signal sent to the process comes to whichever thread the kernel picks,
// which tells nothing. Alone, the case that runs is the one to blame; beside
// another case (which has started when the signal comes), none is, and the
// process ends as it would without the runner, after the report so far.
TEST(OutputEndings, ASignalSentToTheProcessEndsTheCaseThatRunsAlone) {
    for (const Ending& ending : {kTimerRings, kSendsSigusr1}) {
        expect_ending(ending, {1});
        for (const Format format : kFormats) {
            const auto result = run_ending(ending, format, 4, {{"FIXTURE_BESIDE", "1"}});
            const std::string context = ending.name + ", " + format_name(format) + ", beside";
            EXPECT_EQ(result.out, expected_report_so_far(ending, format, 4)) << context;
            if (!kSanitized) {
                EXPECT_EQ(result.err, "") << context;
                EXPECT_EQ(result.signal, ending.signal) << context;
            }
        }
    }
}

TEST(OutputEndings, ASignalThatEndsAChildOfTheCaseIsTheChildsAlone) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_output_endings");
    run.args = {"--exact", "ends_its_child_with_sigusr1"};
    const auto result = testsupport::run_program(run);
    EXPECT_EQ(testsupport::filtered_masked(result.out),
              "\nrunning 1 test\ntest ends_its_child_with_sigusr1 ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 "
              "ignored; 0 measured; <F> filtered out; finished in <T>s\n\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));  // unfinished: never a line of the log
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Two runs of a thousand cases each, one case at a time, started together
// with the same --logfile. Each run creates the file anew when it starts, so
// the lines that the other run wrote before then are gone; but every line
// written after the last start is there, whole. So each run's lines in the
// file are the last ones it wrote, in order, and one run's are all there.
// The second run's lines carry run times, so that the two runs' lines differ
// in length: a line written over another's would not end where that one did.
TEST(OutputEndings, TwoRunsWritingOneLogFileKeepEveryLineWhole) {
    constexpr int kCasesPerRun = 1000;
    TempDir tmp;
    const std::string log = tmp / "shared.log";
    // Names case_00000 to case_01999: the first run takes case_00..., the other case_01....
    const std::vector<std::string> args[2] = {
        {"case_00"}, {"case_01", "-Z", "unstable-options", "--report-time"}};
    testsupport::ProgramResult results[2];
    {
        std::vector<std::thread> runs;
        for (int i = 0; i < 2; ++i) {
            runs.emplace_back([&, i] {
                testsupport::ProgramRun run;
                run.program = testsupport::fixture_program("fixture_many");
                run.args = args[i];
                run.args.insert(run.args.end(), {"--test-threads", "1", "--logfile", log});
                run.env = {{"FIXTURE_CASES", std::to_string(2 * kCasesPerRun)},
                           {"FIXTURE_WORK", "spin:1"},
                           {"TESTRUN_EXPERIMENTAL", "1"}};
                results[i] = testsupport::run_program(run);
            });
        }
        for (std::thread& run : runs) run.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result.exit_status, 0) << result.err;
    }

    const std::string text = testsupport::read_file(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::regex whole_line[2] = {std::regex("ok case_00([0-9]{3})"),
                                      std::regex("ok case_01([0-9]{3}) <[0-9]+\\.[0-9]{3}s>")};
    std::vector<int> numbers[2];
    for (const std::string& line : lines_of(text)) {
        std::smatch match;
        const int run = line.compare(0, 10, "ok case_00") == 0 ? 0 : 1;
        ASSERT_TRUE(std::regex_match(line, match, whole_line[run])) << "a broken line: \"" << line << "\"";
        numbers[run].push_back(std::stoi(match[1]));
    }
    bool one_is_whole = false;
    for (const std::vector<int>& run : numbers) {
        // The last lines the run wrote, in order: first..999 without a gap.
        const int first = kCasesPerRun - static_cast<int>(run.size());
        for (std::size_t i = 0; i < run.size(); ++i) {
            ASSERT_EQ(run[i], first + static_cast<int>(i)) << "a lost or repeated line";
        }
        one_is_whole = one_is_whole || first == 0;
    }
    EXPECT_TRUE(one_is_whole) << numbers[0].size() << " and " << numbers[1].size() << " lines";
}

}  // namespace
