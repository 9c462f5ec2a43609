// Cases that do to the standard streams what real code does: reopen them,
// buffer them, unsync them, close them, fork a child that prints, print far
// more than memory should hold. The run goes on, every case's output stays
// in its own block, and nothing is lost without the case failing for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "normalize.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"
#include "terminfo_support.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // a sanitizer needs more address space than a memory limit leaves
#else
constexpr bool kSanitized = false;
#endif

using terminfo_support::TempDir;

// Checks that the runner left no file with a name in its TMPDIR.
bool is_empty(const TempDir& dir) { return std::filesystem::is_empty(dir.path()); }

// Thread ids, elapsed time, the filtered-out count and the fixture's line
// numbers, which change as the fixture grows.
std::string masked(const std::string& text) {
    // Static, so the pattern is compiled once and not for each report.
    static const std::regex position("fixture_stdio\\.cpp:[0-9]+:[0-9]+:");
    // A position such as "fixture_stdio.cpp:120:5:" turns into the placeholders, so the expected
    // texts hold <L> and <C> literally.
    return std::regex_replace(testsupport::filtered_masked(text), position, "fixture_stdio.cpp:<L>:<C>:");
}

// The cases of one group, one at a time in name order; the temporary
// directory is the runner's TMPDIR.
testsupport::ProgramResult run_group(const std::string& group, std::vector<std::string> extra,
                                     std::map<std::string, std::string> env, const TempDir& tmp) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_stdio");
    // The group name is a plain filter without --exact, so it selects all cases whose names
    // contain it. One thread keeps them in the order the expected reports are written in.
    run.args = {group, "--test-threads", "1"};
    run.args.insert(run.args.end(), extra.begin(), extra.end());
    // Assigned after the caller's entries, so it replaces a TMPDIR given there.
    env["TMPDIR"] = tmp.path();
    run.env = std::move(env);
    return testsupport::run_program(run);
}

struct Case {
    std::string name;
    bool passed;
    std::string output;  // the block's bytes, captured or not
};

const std::string kBacktraceNote = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

// Used for both "successes" and "failures": first the blocks, then the list of names. A case
// without output has no block but is still listed, and when no case has a block the empty line
// that leads them in is left out as well.
std::string section(const std::string& title, const std::vector<const Case*>& cases) {
    std::string text = "\n" + title + ":\n";
    std::string blocks;
    for (const Case* c : cases) {
        if (!c->output.empty()) blocks += "---- " + c->name + " stdout ----\n" + c->output + "\n";
    }
    if (!blocks.empty()) text += "\n" + blocks;
    text += "\n" + title + ":\n";
    for (const Case* c : cases) text += "    " + c->name + "\n";
    return text;
}

// The pretty report of cases run one at a time with --show-output, as
// masked() leaves it.
std::string shown_report(const std::vector<Case>& cases) {
    // Says "tests" whatever the number, so it does not fit a run of one case, whose report begins
    // with "running 1 test".
    std::string text = "\nrunning " + std::to_string(cases.size()) + " tests\n";
    // Pointers into `cases`, which the caller keeps alive for the whole call.
    std::vector<const Case*> passed;
    std::vector<const Case*> failed;
    for (const Case& c : cases) {
        text += "test " + c.name + " ... " + (c.passed ? "ok" : "FAILED") + "\n";
        (c.passed ? passed : failed).push_back(&c);
    }
    text += section("successes", passed);
    // The failures section is there only when something failed, whereas the successes section is
    // written in any case.
    if (!failed.empty()) text += section("failures", failed);
    text += "\ntest result: " + std::string(failed.empty() ? "ok" : "FAILED") + ". " + std::to_string(passed.size()) +
            " passed; " + std::to_string(failed.size()) +
            " failed; 0 ignored; 0 measured; <F> filtered out; finished in <T>s\n\n";
    return text;
}

// The same run under --no-capture: the output follows each case's line.
std::string uncaptured_report(const std::vector<Case>& cases) {
    std::string text = "\nrunning " + std::to_string(cases.size()) + " tests\n";
    std::vector<const Case*> failed;
    for (const Case& c : cases) {
        // The output stands between "... " and the result, so a case that printed "x" and a line
        // feed has its "ok" at the start of the next line.
        text += "test " + c.name + " ... " + c.output + (c.passed ? "ok" : "FAILED") + "\n";
        if (!c.passed) failed.push_back(&c);
    }
    // section() would write a block for a failed case that has output here. The one failing case
    // in these tests has none on standard output, so just its name is listed.
    if (!failed.empty()) text += section("failures", failed);
    text += "\ntest result: " + std::string(failed.empty() ? "ok" : "FAILED") + ". " +
            std::to_string(cases.size() - failed.size()) + " passed; " + std::to_string(failed.size()) +
            " failed; 0 ignored; 0 measured; <F> filtered out; finished in <T>s\n\n";
    return text;
}

// Ends with the backtrace note, which a run gives with its first failure report. It therefore fits
// the first failing case of a run and no later one.
std::string failure_report(const std::string& name, const std::string& message) {
    return "\nthread '" + name + "' (<TID>) panicked at runner/tests/fixtures/fixture_stdio.cpp:<L>:<C>:\n" + message +
           "\n" + kBacktraceNote;
}

TEST(Stdio, FreopenRedirectsTheStreamForTheCaseThatCallsIt) {
    TempDir tmp;
    const std::string file = tmp.path() + "/reopened.txt";
    const std::map<std::string, std::string> env = {{"STDIO_REOPEN_FILE", file}};
    {
        const auto result = run_group("reopening", {"--show-output"}, env, tmp);
        EXPECT_EQ(masked(result.out),
                  shown_report({
                      {"reopening_1_stderr_to_dev_null", true, "stderr before reopening\nstdout still captured\n"},
                      {"reopening_2_stdout_to_a_file", true, "stdout before reopening\nstderr still captured\n"},
                      {"reopening_3_stdout_without_a_path", true,
                       "before reopening without a path\nafter reopening without a path\n"},
                      // The runner's own report goes to the case's block, not to /dev/null.
                      {"reopening_4_fails_after_reopening_stderr", false,
                       failure_report("reopening_4_fails_after_reopening_stderr", "assertion failed: 1 + 1 == 3")},
                      {"reopening_5_prints_later", true,
                       "printf in a later case\ncout in a later case\nfprintf to stderr in a later case\n"
                       "cerr in a later case\n"},
                  }));
        // With capture on, what the cases write to standard error belongs in their blocks and
        // nothing may reach the runner's own.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 101);
        // What the second case printed after reopening went into the file and not into its block.
        EXPECT_EQ(testsupport::read_file(file), "printf into the file\ncout into the file 42\n");
    }
    // Removed so that the second run has to write the file itself; otherwise the check at the end
    // would pass on the first run's copy.
    std::filesystem::remove(file);
    {
        const auto result = run_group("reopening", {"--no-capture"}, env, tmp);
        // Standard output alone: what the cases wrote to standard error is missing from these
        // entries and is checked separately below.
        EXPECT_EQ(masked(result.out),
                  uncaptured_report({
                      {"reopening_1_stderr_to_dev_null", true, "stdout still captured\n"},
                      {"reopening_2_stdout_to_a_file", true, "stdout before reopening\n"},
                      {"reopening_3_stdout_without_a_path", true,
                       "before reopening without a path\nafter reopening without a path\n"},
                      {"reopening_4_fails_after_reopening_stderr", false, ""},
                      {"reopening_5_prints_later", true, "printf in a later case\ncout in a later case\n"},
                  }));
        // The failure report appears here although its case had sent standard error to /dev/null.
        // The lines after it show that the next case has a working stream again.
        EXPECT_EQ(masked(result.err),
                  "stderr before reopening\nstderr still captured\n" +
                      failure_report("reopening_4_fails_after_reopening_stderr", "assertion failed: 1 + 1 == 3") +
                      "fprintf to stderr in a later case\ncerr in a later case\n");
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(testsupport::read_file(file), "printf into the file\ncout into the file 42\n");
    }
}

// Reopened to append, the stream writes after what the file held; closed
// after reopening, it prints into the case's block again.
TEST(Stdio, ReopeningToAppendKeepsTheFileAndClosingAfterwardsPrintsIntoTheBlock) {
    TempDir tmp;
    const std::string appended = tmp.path() + "/appended.txt";
    const std::string reopened = tmp.path() + "/reopened.txt";
    const std::map<std::string, std::string> env = {{"STDIO_APPEND_FILE", appended}, {"STDIO_REOPEN_FILE", reopened}};
    for (const bool captured : {true, false}) {
        terminfo_support::write_file(appended, "kept from before\n");
        std::filesystem::remove(reopened);
        const auto result = run_group("reopened", {captured ? "--show-output" : "--no-capture"}, env, tmp);
        const std::vector<Case> cases = {
            {"reopened_1_appends_to_the_file", true, ""},
            {"reopened_2_reopens_stdout_then_closes_it", true, "printf after closing\ncout after closing\n"},
            {"reopened_3_prints_later", true, "printf in a later case\n"},
        };
        EXPECT_EQ(masked(result.out), captured ? shown_report(cases) : uncaptured_report(cases)) << captured;
        EXPECT_EQ(result.err, "") << captured;
        EXPECT_EQ(result.exit_status, 0) << captured;
        EXPECT_EQ(testsupport::read_file(appended), "kept from before\nappended by printf\nappended by cout\n")
            << captured;
        EXPECT_EQ(testsupport::read_file(reopened), "printf into the file\n") << captured;
    }
}

// The bytes after the last line feed of a write wait for the rest of their
// line, and keep their place before it.
TEST(Stdio, ALineFinishedByALaterWriteKeepsItsOrder) {
    TempDir tmp;
    const std::string out = "one\ntwothree\nfour\nfivesix\nseven eight\n";
    const std::string err = "nine\nten eleven\n";
    const std::string later = "printf in a later case\n";
    {
        const auto result = run_group("pieces", {"--show-output"}, {}, tmp);
        EXPECT_EQ(masked(result.out), shown_report({{"pieces_1_finishes_lines_in_later_writes", true, out + err},
                                                    {"pieces_2_prints_later", true, later}}));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
    }
    {
        const auto result = run_group("pieces", {"--no-capture"}, {}, tmp);
        EXPECT_EQ(masked(result.out), uncaptured_report({{"pieces_1_finishes_lines_in_later_writes", true, out},
                                                         {"pieces_2_prints_later", true, later}}));
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.exit_status, 0);
    }
}

// Uncaptured, with both streams on one pipe (2>&1), a case's lines come out
// in the order it wrote them, though standard output holds its lines back to
// write many at once.
TEST(Stdio, UncapturedLinesOfBothStreamsOnOnePipeKeepTheirOrder) {
    testsupport::ProgramRun run;
    run.program = "/bin/sh";
    run.args = {"-c",
                "exec \"$@\" 2>&1",
                "sh",
                testsupport::fixture_program("fixture_stdio"),
                "--exact",
                "alternating_streams",
                "--test-threads",
                "1",
                "--no-capture"};
    const auto result = testsupport::run_program(run);
    EXPECT_EQ(masked(result.out),
              "\nrunning 1 test\ntest alternating_streams ... stdout line 1\nstderr line 1\nstdout line 2\n"
              "stderr line 2\nstdout line 3\nstderr line 3\ncout line\ncerr line\nok\n\ntest result: ok. 1 passed; 0 "
              "failed; 0 ignored; 0 measured; <F> filtered out; finished in <T>s\n\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(Stdio, BufferingOrUnsyncingInOneCaseKeepsEveryCaseInItsOwnBlock) {
    TempDir tmp;
    const auto result = run_group("buffering", {"--show-output"}, {}, tmp);
    // The last case did nothing to its streams. Its three lines must be in its own block, and
    // those of the first two in theirs, although they were buffered or unsynced when written.
    EXPECT_EQ(
        masked(result.out),
        shown_report({
            {"buffering_1_sets_a_full_buffer", true, "printf after setvbuf\nstderr after setbuf\n"},
            {"buffering_2_unsyncs_iostreams", true,
             "cout after unsyncing\nprintf after unsyncing\ncerr after unsyncing\n"},
            {"buffering_3_prints_later", true, "printf in a later case\ncout in a later case\ncerr in a later case\n"},
        }));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(Stdio, ClosingTheStreamsInOneCaseBlamesNoOtherCase) {
    TempDir tmp;
    for (const bool captured : {true, false}) {
        const auto result = run_group("closing", {captured ? "--show-output" : "--no-capture"}, {}, tmp);
        // The cerr line is in the block under capture only. Without capture it goes to the run's
        // standard error, which is checked separately.
        const std::vector<Case> cases = {
            {"closing_1_closes_stdout_and_stderr", true, "before closing\nprintf after closing\n"},
            {"closing_2_prints_later", true,
             captured ? "printf in a later case\ncout in a later case\ncerr in a later case\n"
                      : "printf in a later case\ncout in a later case\n"},
        };
        EXPECT_EQ(masked(result.out), captured ? shown_report(cases) : uncaptured_report(cases)) << captured;
        EXPECT_EQ(result.err, captured ? "" : "cerr in a later case\n") << captured;
        EXPECT_EQ(result.exit_status, 0) << captured;
        // 0 means that the program came to its own end and was not killed by a signal.
        EXPECT_EQ(result.signal, 0) << captured;
    }
}

TEST(Stdio, AForkedChildsOutputLandsInItsCasesBlock) {
    TempDir tmp;
    {
        const auto result = run_group("forking", {"--show-output"}, {}, tmp);
        // The parent's unfinished line must appear once. A fork copies text still waiting in a
        // buffer, so parent and child could each write it.
        EXPECT_EQ(masked(result.out),
                  shown_report({
                      {"forking_1_child_prints", true,
                       "parent before the fork\nparent's unfinished line, child printf\nchild cout\nchild stderr\n"
                       "parent after the child\n"},
                      {"forking_2_prints_later", true, "printf in a later case\n"},
                  }));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
        // The file the child wrote into has no name left behind.
        EXPECT_TRUE(is_empty(tmp));
    }
    {
        const auto result = run_group("forking", {"--no-capture"}, {}, tmp);
        EXPECT_EQ(masked(result.out),
                  uncaptured_report({
                      {"forking_1_child_prints", true,
                       "parent before the fork\nparent's unfinished line, child printf\nchild cout\n"
                       "parent after the child\n"},
                      {"forking_2_prints_later", true, "printf in a later case\n"},
                  }));
        // Without capture the child's standard error is the one the runner was given, so its line
        // comes out there.
        EXPECT_EQ(result.err, "child stderr\n");
        EXPECT_EQ(result.exit_status, 0);
    }
}

// What the parent prints between two children it forks and waits for comes
// out after the first child's output and before the second's.
TEST(Stdio, ThePrintedLineBetweenTwoForksComesBeforeTheSecondChildsOutput) {
    TempDir tmp;
    const std::string printed =
        "parent before the children\nfirst child\nparent between the children\nsecond child\n"
        "parent after the children\n";
    const std::vector<Case> cases = {{"children_1_print_around_the_parents_line", true, printed},
                                     {"children_2_prints_later", true, "printf in a later case\n"}};
    for (const bool captured : {true, false}) {
        const auto result = run_group("children", {captured ? "--show-output" : "--no-capture"}, {}, tmp);
        EXPECT_EQ(masked(result.out), captured ? shown_report(cases) : uncaptured_report(cases)) << captured;
        EXPECT_EQ(result.err, "") << captured;
        EXPECT_EQ(result.exit_status, 0) << captured;
        EXPECT_TRUE(is_empty(tmp)) << captured;
    }
}

// What spilling_prints_a_lot prints for SPILL_BYTES = `wanted` (the fixture
// builds the same lines).
std::vector<std::string> spill_lines(long wanted) {
    std::vector<std::string> lines;
    long printed = 0;
    for (long index = 0;; ++index) {
        std::string line = "line " + std::to_string(index) + " \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 " +
                           std::string(static_cast<std::size_t>(40 + index % 50), static_cast<char>('a' + index % 26)) +
                           "\n";
        if (printed + static_cast<long>(line.size()) > wanted) break;
        printed += static_cast<long>(line.size());
        lines.push_back(std::move(line));
    }
    return lines;
}

// `count` must not be greater than the number of lines, as the elements are read without a check.
std::string joined(const std::vector<std::string>& lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += lines[i];
    return text;
}

// Runs the spilling group under a shell that first applies `limits` (ulimit
// arguments; none under a sanitizer when they limit memory).
testsupport::ProgramResult run_spilling(const std::string& limits, std::vector<std::string> extra,
                                        std::map<std::string, std::string> env) {
    testsupport::ProgramRun run;
    run.program = "/bin/sh";
    // The word after the script becomes $0 and the rest "$@". exec replaces the shell, so the exit
    // status is the program's own. A text in `limits` has to end with "&&", so that the program
    // does not run when the limit could not be set.
    run.args = {"-c",       limits + " exec \"$@\"", "sh", testsupport::fixture_program("fixture_stdio"),
                "spilling", "--test-threads",        "1"};
    run.args.insert(run.args.end(), extra.begin(), extra.end());
    run.env = std::move(env);
    return testsupport::run_program(run);
}

constexpr std::size_t kMemoryLimit = 4 * 1024 * 1024;  // what the capture keeps in memory

// Takes the bytes between "---- <name> stdout ----" and `end` out of `out`,
// leaving "<OUTPUT>" in their place: a block of many megabytes is compared
// on its own, and the rest of the report as text. None when there is no
// such block.
std::optional<std::string> cut_block(std::string& out, const std::string& name, const std::string& end) {
    const std::string header = "---- " + name + " stdout ----\n";
    // Answers none without touching `out` when either the head or the end marker is missing.
    const std::size_t start = out.find(header);
    if (start == std::string::npos) return std::nullopt;
    const std::size_t from = start + header.size();
    const std::size_t to = out.find(end, from);
    if (to == std::string::npos) return std::nullopt;
    std::string block = out.substr(from, to - from);
    // Done after the copy is taken. The report left behind is short enough for a regex and for a
    // readable failure message.
    out.replace(from, to - from, "<OUTPUT>");
    return block;
}

TEST(Stdio, FiftyMegabytesOfOutputUnderAMemoryLimitAreKeptWhole) {
    TempDir tmp;
    // The run below passes no SPILL_BYTES, so the fixture's own amount has to be the same
    // 50,000,000.
    const auto lines = spill_lines(50'000'000);
    const std::string printed = joined(lines, lines.size());
    // ulimit -v counts in units of 1024 bytes, so this is 200 MiB of address space for a run that
    // prints about 50 MB.
    const std::string limit = kSanitized ? "" : "ulimit -v 204800 &&";
    auto result = run_spilling(limit, {"--show-output"}, {{"TMPDIR", tmp.path()}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The marker starts with the line feed the report adds between blocks, so the block keeps the
    // line end of its own last line.
    const std::optional<std::string> block =
        cut_block(result.out, "spilling_prints_a_lot", "\n---- spilling_z_prints_later stdout ----");
    ASSERT_TRUE(block.has_value()) << result.out.substr(0, 500);
    EXPECT_EQ(block->size(), printed.size());
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would put both texts, 50 MB each, into its
    // message.
    EXPECT_TRUE(*block == printed) << "the output shown differs from the output printed";
    EXPECT_EQ(masked(result.out), shown_report({{"spilling_prints_a_lot", true, "<OUTPUT>"},
                                                {"spilling_z_prints_later", true, "printf in a later case\n"}}));
    EXPECT_TRUE(is_empty(tmp));
}

TEST(Stdio, SpilledOutputReadsTheSameInJsonAndJunit) {
    TempDir tmp;
    // More than the 4,194,304 bytes of kMemoryLimit, so the output does not fit in memory alone.
    // SPILL_BYTES below must give the same number.
    const auto lines = spill_lines(6'000'000);
    const std::string printed = joined(lines, lines.size());
    std::string json_text;
    std::string cdata = "<![CDATA[";
    for (const std::string& line : lines) {
        // Each line loses its line feed and gets the two characters of the JSON escape instead.
        json_text += line.substr(0, line.size() - 1) + "\\n";
        // A line feed is written as an entity between two CDATA sections: "ab" and a line feed
        // become "ab]]>&#xA;<![CDATA[" after the section already open.
        cdata += line.substr(0, line.size() - 1) + "]]>&#xA;<![CDATA[";
    }
    // Closes the section opened after the last line, so the expected text ends with an empty one.
    cdata += "]]>";
    // The formats are unstable options.
    const std::map<std::string, std::string> env = {
        {"TMPDIR", tmp.path()}, {"SPILL_BYTES", "6000000"}, {"TESTRUN_EXPERIMENTAL", "1"}};
    const auto json = run_spilling("", {"--show-output", "--format", "json", "-Z", "unstable-options"}, env);
    EXPECT_EQ(json.exit_status, 0) << json.err;
    EXPECT_NE(
        json.out.find("{ \"type\": \"test\", \"name\": \"spilling_prints_a_lot\", \"event\": \"ok\", \"stdout\": \"" +
                      json_text + "\" }\n"),
        std::string::npos);
    const auto junit = run_spilling("", {"--show-output", "--format", "junit", "-Z", "unstable-options"}, env);
    EXPECT_EQ(junit.exit_status, 0) << junit.err;
    EXPECT_NE(junit.out.find("<testcase classname=\"crate\" name=\"spilling_prints_a_lot\" time=\"0\"><system-out>" +
                             cdata + "</system-out></testcase>"),
              std::string::npos);
    EXPECT_TRUE(is_empty(tmp));
}

// The case fails, saying how much is missing; what was kept is shown, the
// other case and the summary still come. Answers what was kept.
std::string expect_lost_output(testsupport::ProgramResult result, const std::string& printed,
                               const std::string& reason_pattern) {
    EXPECT_EQ(result.exit_status, 101) << result.err;
    // The end marker is the runner's own note, so what is cut out is exactly the output that was
    // kept.
    const std::optional<std::string> kept =
        cut_block(result.out, "spilling_prints_a_lot", "note: captured output could not be kept: ");
    EXPECT_TRUE(kept.has_value()) << result.out.substr(0, 500);
    if (!kept.has_value()) return {};
    // `reason_pattern` is put in as regex text, so callers escape parentheses in it and add no
    // group of their own: the number of missing bytes must stay group 1.
    const std::regex shape(
        "\nrunning 2 tests\ntest spilling_prints_a_lot \\.\\.\\. FAILED\ntest spilling_z_prints_later \\.\\.\\. ok\n"
        "\nfailures:\n\n---- spilling_prints_a_lot stdout ----\n<OUTPUT>note: captured output could not be kept: " +
        reason_pattern +
        "; the last ([0-9]+) bytes of it are missing\n\nfailures:\n    spilling_prints_a_lot\n\n"
        "test result: FAILED\\. 1 passed; 1 failed; 0 ignored; 0 measured; <F> filtered out; finished in <T>s\n\n");
    const std::string out = masked(result.out);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(out, match, shape)) << out;
    // What was kept must be the beginning of what was printed, with no gap before the loss.
    EXPECT_TRUE(printed.compare(0, kept->size(), *kept) == 0) << "what was kept is not what was printed";
    // The size is 2 only after a match, so the number is not read from an empty result.
    if (match.size() == 2) {
        // The bytes kept and the bytes reported missing have to add up to all that was printed, so
        // no loss goes unmentioned.
        EXPECT_EQ(kept->size() + std::stoul(match[1]), printed.size());
    }
    return *kept;
}

TEST(Stdio, OutputThatCannotBeKeptFailsTheCaseWithAClearMessage) {
    const auto lines = spill_lines(50'000'000);
    const std::string printed = joined(lines, lines.size());
    {
        // No temporary file can be made: the first 4 MiB of whole lines are kept.
        const std::string limit = kSanitized ? "" : "ulimit -v 204800 &&";
        const std::string kept =
            expect_lost_output(run_spilling(limit, {}, {{"TMPDIR", "/nonexistent-stdio-test-dir"}}), printed,
                               "no temporary file could be created for it in /nonexistent-stdio-test-dir: No such "
                               "file or directory \\(os error 2, kind NotFound\\)");
        std::size_t fitting = 0;
        // Adds whole lines while the next one still fits in 4,194,304 bytes. A line that would
        // cross the limit is left out entirely, so the size kept is usually a little below it.
        for (std::size_t size = 0; fitting < lines.size() && size + lines[fitting].size() <= kMemoryLimit;) {
            size += lines[fitting++].size();
        }
        EXPECT_EQ(kept.size(), joined(lines, fitting).size());
    }
    {
        // The file fills up (a file size limit stands in for a full disk).
        TempDir tmp;
        // The trap makes the shell ignore SIGXFSZ, and an ignored signal stays ignored across
        // exec. Writing past the limit then fails with an error instead of killing the runner.
        // Whether the shell counts in blocks of 512 or 1024 bytes, the limit is 8 or 16 MiB, above
        // what stays in memory and below what is printed.
        expect_lost_output(run_spilling("trap '' XFSZ; ulimit -f 16384 &&", {}, {{"TMPDIR", tmp.path()}}), printed,
                           "its temporary file could not be written: File too large \\(os error 27, kind "
                           "FileTooLarge\\)");
    }
}

// A case's file for its output (past the 4 MiB kept in memory) is closed
// when the case ends: under a low limit on open files, many such cases in a
// row keep all of their output.
TEST(Stdio, EverySpillingCaseOfManyUnderALowOpenFileLimitKeepsItsOutput) {
    constexpr int kCases = 48;
    TempDir tmp;
    testsupport::ProgramRun run;
    run.program = "/bin/sh";
    run.args = {
        "-c", "ulimit -n 24 && exec \"$@\"", "sh", testsupport::fixture_program("fixture_many"), "-q", "--test-threads",
        "2"};
    run.env = {{"TMPDIR", tmp.path()},
               {"FIXTURE_CASES", std::to_string(kCases)},
               {"FIXTURE_WORK", "print:" + std::to_string(kMemoryLimit + 4096)}};
    const auto result = testsupport::run_program(run);
    // A failed case shows its megabytes: the report's end says enough then.
    const std::size_t end_size = std::min<std::size_t>(result.out.size(), 2000);
    ASSERT_EQ(result.exit_status, 0) << result.out.substr(result.out.size() - end_size);
    EXPECT_EQ(masked(result.out),
              "\nrunning " + std::to_string(kCases) + " tests\n" + std::string(kCases, '.') + "\ntest result: ok. " +
                  std::to_string(kCases) +
                  " passed; 0 failed; 0 ignored; 0 measured; <F> filtered out; finished in <T>s\n\n")
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(is_empty(tmp));
}

// Without capture, lines of many threads stay whole and none is lost, though
// standard output holds them back to write many at once.
TEST(Stdio, UncapturedLinesStayWholeAndNoneIsLost) {
    constexpr int kCases = 16;
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_stress");
    run.args = {"--no-capture", "--test-threads", "8"};
    run.env = {{"FIXTURE_CASES", std::to_string(kCases)},
               {"STRESS_THREADS", std::to_string(kThreads)},
               {"STRESS_LINES", std::to_string(kLines)}};
    const auto result = testsupport::run_program(run);
    // Stops here on a failed run, as each missing line would otherwise be reported as a further
    // failure.
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // A line must match as a whole, so two lines run together or one split in the middle fits
    // neither this pattern nor the next.
    const std::regex tagged("(stress_[0-9]+) ([0-9]+) ([0-9]+) (cout|printf|cerr)");
    // The last alternative is empty and lets blank lines through.
    const std::regex report_line("test stress_[0-9]+ \\.\\.\\. ok|running [0-9]+ tests|test result: ok\\..*|");
    std::set<std::string> seen;
    for (const std::string* text : {&result.out, &result.err}) {
        std::istringstream lines(*text);
        std::smatch match;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, match, tagged)) {
                // Lines tagged cerr belong on standard error and the other two kinds on standard
                // output.
                EXPECT_EQ(match[4] == "cerr", text == &result.err) << line;
                // The case, the two numbers and the stream name make up the line, so meeting the
                // same line again means it was written twice.
                EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
            } else {
                EXPECT_TRUE(std::regex_match(line, report_line)) << "a broken line: " << line;
            }
        }
    }
    // 16 * 4 * 300 = 19,200 different lines. With duplicates ruled out above, a smaller number
    // means that some were lost.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCases * kThreads * kLines));
}

// Lines still held back when a case crashes come out before the crash report
// (which the process that runs the case writes itself when not supervised).
TEST(Stdio, UncapturedLinesHeldBackComeOutBeforeACrashReport) {
    TempDir tmp;
    const auto result = run_group("aborting_after_printing", {"--no-capture"}, {{"TESTRUN_CRASH_ISOLATION", "0"}}, tmp);
    EXPECT_EQ(result.out,
              "\nrunning 1 test\ntest aborting_after_printing ... held line 1\nheld line 2\n");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "error: test aborting_after_printing died from signal 6 (SIGABRT)\n");
    if (!kSanitized) {
        EXPECT_EQ(result.signal, SIGABRT);
    }
}

}  // namespace
