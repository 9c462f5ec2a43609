/*
 * Plays scripted test runs through the pretty writer and compares the text with literals, so a
 * change of one space or newline in the report fails a test. Whole runs go through fakes::play
 * with a writer from make_pretty_writer. Tests of single lines build a PrettyWriter directly and
 * call test_start before test_result, because a sequential writer puts the head of the line out in
 * the first call and the outcome in the second. The fake console brackets coloured text with
 * markers such as <G> and </>, which keeps colour visible in the expected strings. The last test
 * checks that failing writes stop a run.
 */
#include "report/writer_pretty.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report_test_support.hpp"

namespace testrun {
namespace {

using fakes::completion;
using fakes::console;
using fakes::ignored_case;
using fakes::Script;
using fakes::test_case;

// The leading newline makes the blank line after the last case line, and the two trailing ones
// leave a blank line at the end of the report. The literal 0.13s holds only while fakes::play ends
// its runs with a time that prints that way.
const std::string kSummaryOk3 =
    "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n";
// Starts and ends with a newline on purpose. Printed in a failure block, it gives an empty line
// under the block's header and, with the newlines the writer adds, two empty lines before the list
// of names.
const std::string kPanicReport =
    "\nthread 'alpha' (4242) panicked at tests/sample.cpp:12:5:\nassertion failed: ready\n"
    "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

const TestDescriptor kAlpha = test_case("alpha");
const TestDescriptor kBeta = test_case("beta");
const TestDescriptor kGamma = test_case("gamma");

// One run with its expected text. The constructor is not explicit, so plain cases can be written
// as brace lists, while cases that need an option name the type and chain setters on it. Scripts
// are taken by value, so one script can serve several cases.
struct PrettyCase {
    PrettyCase(const char* label, Script script, std::string expected, bool success = true)
        : label(label), script(std::move(script)), expected(std::move(expected)), success(success) {}
    // The setters are rvalue-qualified: they work on the temporary being built and hand it on as
    // an rvalue, so the finished case is moved into the initializer list. Returning by reference
    // is fine there, since the temporary lives until the full expression ends.
    PrettyCase&& threads() && {
        multithreaded = true;
        return std::move(*this);
    }
    PrettyCase&& colored() && {
        color = true;
        return std::move(*this);
    }
    PrettyCase&& outputs_shown() && {
        show_output = true;
        return std::move(*this);
    }
    PrettyCase&& timed(TimeOptions options) && {
        time_options = options;
        return std::move(*this);
    }

    const char* label;
    Script script;
    std::string expected;
    bool success;
    bool multithreaded = false;
    bool color = false;
    bool show_output = false;
    // Left empty, the writer prints no run times, even if a completion carries one.
    std::optional<TimeOptions> time_options;
};

// Gives each case its own output and writer, so no state carries over from one run to the next.
// The writer writes through outputs, which must therefore be declared before it and outlive it.
void expect_runs(const std::vector<PrettyCase>& cases) {
    for (const auto& c : cases) {
        StringOutput out;
        ReportOutputs outputs(out, nullptr);
        auto writer = make_pretty_writer(console(outputs.out(), c.color), c.multithreaded, c.time_options);
        const auto played = fakes::play(c.script, *writer, outputs, c.show_output);
        // ASSERT returns from this function, so a run that ends in an error also skips the
        // remaining cases. The two checks below it only record a mismatch and let the loop go on.
        ASSERT_TRUE(played.status.has_value()) << c.label;
        // Comparing with an engaged optional means that a run which yielded no verdict matches
        // neither true nor false.
        EXPECT_EQ(played.success, std::optional<bool>(c.success)) << c.label;
        EXPECT_EQ(out.text(), c.expected) << c.label;
    }
}

TEST(PrettyWriter, WholeRunsWithoutFailures) {
    Script three;
    three.run(completion(kAlpha, TestOutcome::passed()))
        .run(completion(kBeta, TestOutcome::passed()))
        .run(completion(kGamma, TestOutcome::passed()));
    // Seed 0 must still be printed in the header, so a set seed is told from an absent one by
    // presence and not by value. The single case also pins the singular "1 test".
    Script seeded;
    seeded.seed = 0;
    seeded.filtered_out = 2;
    seeded.run(completion(kBeta, TestOutcome::passed()));
    Script none;
    none.filtered_out = 3;
    // Both cases are open at the same time and beta finishes first. The expected text follows the
    // finishing order, with alpha's notice ahead of both result lines because it is written when
    // it arrives.
    Script parallel;
    parallel.start(kAlpha).start(kBeta).timeout(kAlpha);
    parallel.finish(completion(kBeta, TestOutcome::passed())).finish(completion(kAlpha, TestOutcome::passed()));
    Script ignored;
    ignored.run(completion(ignored_case("skipped"), TestOutcome::ignored()))
        .run(completion(ignored_case("later", "waits for the backend"), TestOutcome::ignored()));

    // The case that adds "Alpha" extends a copy of the first script, leaving the original at three
    // cases. It runs last but is listed first, as names are sorted by bytes and upper case
    // precedes lower case. With output shown, both "successes:" headers appear even when nothing
    // passed.
    expect_runs({
        {"sequential", three,
         "\nrunning 3 tests\ntest alpha ... ok\ntest beta ... ok\ntest gamma ... ok\n" + kSummaryOk3},
        PrettyCase(
            "sequential in colour", three,
            "\nrunning 3 tests\ntest alpha ... <G>ok</>\ntest beta ... <G>ok</>\ntest gamma ... <G>ok</>\n"
            "\ntest result: <G>ok</>. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n",
            true)
            .colored(),
        {"one case and a seed of 0", seeded,
         "\nrunning 1 test (shuffle seed: 0)\ntest beta ... ok\n"
         "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in 0.13s\n\n"},
        {"nothing selected", none,
         "\nrunning 0 tests\n"
         "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; finished in 0.13s\n\n"},
        PrettyCase(
            "several threads: whole lines at finish, notice at once", parallel,
            "\nrunning 2 tests\ntest alpha has been running for over 60 seconds\ntest beta ... ok\ntest alpha ... ok\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n",
            true)
            .threads(),
        PrettyCase(
            "ignored with and without a message, all yellow", ignored,
            "\nrunning 2 tests\ntest skipped ... <Y>ignored</>\ntest later ... <Y>ignored, waits for the backend</>\n"
            "\ntest result: <G>ok</>. 0 passed; 0 failed; 2 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n",
            true)
            .colored(),
        PrettyCase(
            "show output with no output: both headers, sorted names",
            Script{three}.run(completion(test_case("Alpha"), TestOutcome::passed())),
            "\nrunning 4 tests\ntest alpha ... ok\ntest beta ... ok\ntest gamma ... ok\ntest Alpha ... ok\n"
            "\nsuccesses:\n\nsuccesses:\n    Alpha\n    alpha\n    beta\n    gamma\n"
            "\ntest result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n",
            true)
            .outputs_shown(),
        PrettyCase(
            "show output with nothing passed", none,
            "\nrunning 0 tests\n\nsuccesses:\n\nsuccesses:\n"
            "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; finished in 0.13s\n\n",
            true)
            .outputs_shown(),
    });
}

// A failed run has a block for each failed case that has something to show, then the sorted names,
// then the summary. Cases over their time limit go to a section of their own but still count as
// failed in the summary.
TEST(PrettyWriter, FailuresAndTheirSections) {
    Script one;
    one.run(completion(kAlpha, TestOutcome::failed(), kPanicReport));

    // Arrival order: zeta, Zed, eclair, alpha, beta. Blocks keep it; names are
    // sorted by bytes, so upper case comes first and the accented name last.
    Script several;
    // Zed has neither output nor message, so it is named in the list but gets no block. In the
    // accented case the lone byte ff and the cut-off sequence e2 82 each become one replacement
    // character, ef bf bd. The literal for its name is split after a9 because the hex escape would
    // otherwise swallow the "c" that follows.
    several.run(completion(test_case("zeta"), TestOutcome::failed(), "z out\n"))
        .run(completion(test_case("Zed"), TestOutcome::failed()))
        .run(completion(test_case("\xc3\xa9"
                                  "clair"),
                        TestOutcome::failed(),
                        "bad \xff"
                        " byte, cut \xe2\x82"))
        .run(completion(test_case("alpha"), TestOutcome::failed_with_message("test did not panic as expected")))
        .run(completion(kBeta, TestOutcome::passed(), "beta's output"));

    // Without any block, one empty line stands between the first header and the second. Beta fails
    // first, yet alpha leads the list, which shows the sorting again.
    Script no_output;
    no_output.run(completion(kBeta, TestOutcome::failed())).run(completion(kAlpha, TestOutcome::failed()));

    // The captured text of alpha ends in a newline and that of beta does not. The writer adds one
    // newline after either, so alpha's block is followed by one more empty line than beta's. Gamma
    // passed silently and appears only among the names.
    Script with_successes;
    with_successes.run(completion(kAlpha, TestOutcome::passed(), "hello\n"))
        .run(completion(kBeta, TestOutcome::failed(), "oops"))
        .run(completion(kGamma, TestOutcome::passed()));

    // Durations are seconds and nanoseconds: {1, 500'000'000} prints as 1.500s. Only beta is an
    // ordinary failure, so it alone is named under "failures:", while alpha and gamma are named
    // under the time-limit header.
    Script timed_out;
    timed_out.run(completion(kAlpha, TestOutcome::time_limit_exceeded(), "", Duration{2, 0}))
        .run(completion(kBeta, TestOutcome::failed(), "", Duration{0, 100'000'000}))
        .run(completion(kGamma, TestOutcome::time_limit_exceeded(), "slow\n", Duration{1, 500'000'000}));

    // With no ordinary failure the plain "failures:" section is left out entirely, though the
    // summary still says 1 failed.
    Script only_time;
    only_time.run(completion(kAlpha, TestOutcome::time_limit_exceeded()));

    expect_runs({
        {"one failure", one,
         "\nrunning 1 test\ntest alpha ... FAILED\n\nfailures:\n\n---- alpha stdout ----\n" + kPanicReport +
             "\n\nfailures:\n    alpha\n"
             "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n",
         false},
        PrettyCase("one failure in colour", one,
                   "\nrunning 1 test\ntest alpha ... <R>FAILED</>\n\nfailures:\n\n---- alpha stdout ----\n" +
                       kPanicReport +
                       "\n\nfailures:\n    alpha\n"
                       "\ntest result: <R>FAILED</>. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
                       "finished in 0.13s\n\n",
                   false)
            .colored(),
        {"several failures", several,
         "\nrunning 5 tests\ntest zeta ... FAILED\ntest Zed ... FAILED\ntest \xc3\xa9"
         "clair ... FAILED\n"
         "test alpha ... FAILED\ntest beta ... ok\n"
         "\nfailures:\n\n"
         "---- zeta stdout ----\nz out\n\n"
         "---- \xc3\xa9"
         "clair stdout ----\nbad \xef\xbf\xbd byte, cut \xef\xbf\xbd\n"
         "---- alpha stdout ----\nnote: test did not panic as expected\n"
         "\nfailures:\n    Zed\n    alpha\n    zeta\n    \xc3\xa9"
         "clair\n"
         "\ntest result: FAILED. 1 passed; 4 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n",
         false},
        {"no failed case has output: no blank line between the headers", no_output,
         "\nrunning 2 tests\ntest beta ... FAILED\ntest alpha ... FAILED\n\nfailures:\n\nfailures:\n    alpha\n    "
         "beta\n"
         "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n",
         false},
        PrettyCase(
            "successes before failures with show output", with_successes,
            "\nrunning 3 tests\ntest alpha ... ok\ntest beta ... FAILED\ntest gamma ... ok\n"
            "\nsuccesses:\n\n---- alpha stdout ----\nhello\n\n\nsuccesses:\n    alpha\n    gamma\n"
            "\nfailures:\n\n---- beta stdout ----\noops\n\nfailures:\n    beta\n"
            "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n",
            false)
            .outputs_shown(),
        PrettyCase("time-limit failures get their own section, after the others", timed_out,
                   "\nrunning 3 tests\ntest alpha ... <R>FAILED (time limit exceeded)</><R> <2.000s></>\n"
                   "test beta ... <R>FAILED</> <0.100s>\n"
                   "test gamma ... <R>FAILED (time limit exceeded)</><R> <1.500s></>\n"
                   "\nfailures:\n\nfailures:\n    beta\n"
                   "\nfailures (time limit exceeded):\n\n---- gamma stdout ----\nslow\n\n"
                   "\nfailures (time limit exceeded):\n    alpha\n    gamma\n"
                   "\ntest result: <R>FAILED</>. 0 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; "
                   "finished in 0.13s\n\n",
                   false)
            .colored()
            .timed(TimeOptions{true}),
        {"only time-limit failures: no failures section", only_time,
         "\nrunning 1 test\ntest alpha ... FAILED (time limit exceeded)\n"
         "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    alpha\n"
         "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n",
         false},
    });
}

// The line of one case as a sequential pretty run writes it.
std::string line_of(const TestCompletion& done, bool color, const std::optional<TimeOptions>& time_options) {
    StringOutput out;
    ReportOutputs outputs(out, nullptr);
    PrettyWriter writer(console(outputs.out(), color), false, time_options);
    // Must come first: in sequential mode this call writes "test name ... " and the next one
    // appends only the outcome, the time and the newline.
    writer.test_start(done.descriptor);
    writer.test_result(done, RunTally{});
    // EXPECT is needed here, since ASSERT can't be used in a function that returns a value. The
    // calls above are not checked one by one, so a failed write would show up at this point.
    EXPECT_TRUE(outputs.result().has_value());
    return out.text();
}

TEST(PrettyWriter, LineHeadsWithModeParts) {
    // Applies an edit to a new descriptor each time, so flags set for one row can't leak into
    // another. The parameter is auto because every lambda passed in has its own type.
    const auto with = [](auto edit) {
        TestDescriptor descriptor = test_case("case");
        edit(descriptor);
        return descriptor;
    };
    // The rows fix which part wins when several flags are set: ignore suppresses the part
    // altogether, then should panic, then compile fail, then compile. The text expected from a
    // panic is not shown in the head.
    const struct {
        TestDescriptor descriptor;
        std::string head;
    } cases[] = {
        {test_case("case"), "test case ... "},
        {with([](TestDescriptor& d) { d.should_panic = ShouldPanic::yes(); }), "test case - should panic ... "},
        {with([](TestDescriptor& d) { d.should_panic = ShouldPanic::with_expected("x"); }),
         "test case - should panic ... "},
        {with([](TestDescriptor& d) {
             d.should_panic = ShouldPanic::yes();
             d.compile_fail_mode = true;
         }),
         "test case - should panic ... "},
        {with([](TestDescriptor& d) {
             d.compile_fail_mode = true;
             d.compile_mode = true;
         }),
         "test case - compile fail ... "},
        {with([](TestDescriptor& d) { d.compile_mode = true; }), "test case - compile ... "},
        {with([](TestDescriptor& d) {
             d.ignore = true;
             d.should_panic = ShouldPanic::yes();
             d.compile_mode = true;
         }),
         "test case ... "},
    };
    for (const auto& c : cases) {
        // Both modes must end with the same line and differ only in when the head is written.
        for (const bool multithreaded : {false, true}) {
            StringOutput out;
            ReportOutputs outputs(out, nullptr);
            PrettyWriter writer(console(outputs.out(), false), multithreaded, std::nullopt);
            writer.test_start(c.descriptor);
            // With several threads nothing may be written at the start, because lines of other
            // cases could land between a head and its outcome. The head then comes together with
            // the result, as the next comparison checks.
            EXPECT_EQ(out.text(), multithreaded ? "" : c.head);
            writer.test_result(completion(c.descriptor, TestOutcome::passed()), RunTally{});
            EXPECT_EQ(out.text(), c.head + "ok\n");
            EXPECT_TRUE(outputs.result().has_value());
        }
    }
}

// The colour is chosen from the exact duration and the text is rounded to milliseconds. For an
// integration case 0.499999999 s and 0.5 s both print as 0.500s, but only the second is yellow, so
// reaching a limit is enough. At 1 s the time turns red.
TEST(PrettyWriter, TimePartColouredByTheLimitsOfTheCasesKind) {
    const TestDescriptor integration = test_case("i", TestKind::Integration);
    const TestDescriptor unit = test_case("u", TestKind::Unit);
    const TestDescriptor unknown = test_case("k", TestKind::Unknown);
    // The expected colours in most rows depend on these default limits, so changing a default
    // means changing rows too.
    const TimeOptions defaults;
    // When the time is coloured, the space before it lies inside the markers; when it is not, the
    // time follows as plain text. An unknown kind at 59.999999999 s prints 60.000s yet stays
    // uncoloured, and an ignored case without a run time shows none even with time options set.
    const struct {
        TestCompletion done;
        bool color;
        std::optional<TimeOptions> time_options;
        std::string line;
    } cases[] = {
        {completion(integration, TestOutcome::passed(), "", Duration{0, 499'999'999}), true, defaults,
         "test i ... <G>ok</> <0.500s>\n"},
        {completion(integration, TestOutcome::passed(), "", Duration{0, 500'000'000}), true, defaults,
         "test i ... <G>ok</><Y> <0.500s></>\n"},
        {completion(integration, TestOutcome::passed(), "", Duration{1, 0}), true, defaults,
         "test i ... <G>ok</><R> <1.000s></>\n"},
        {completion(integration, TestOutcome::passed(), "", Duration{1, 0}), false, defaults,
         "test i ... ok <1.000s>\n"},
        {completion(unit, TestOutcome::passed(), "", Duration{0, 50'000'000}), true, defaults,
         "test u ... <G>ok</><Y> <0.050s></>\n"},
        {completion(unit, TestOutcome::failed(), "", Duration{0, 123'456'789}), true, defaults,
         "test u ... <R>FAILED</><R> <0.123s></>\n"},
        {completion(unknown, TestOutcome::passed(), "", Duration{59, 999'999'999}), true,
         TimeOptions{false, {}, {}, {}}, "test k ... <G>ok</> <60.000s>\n"},
        {completion(unknown, TestOutcome::passed(), "", Duration{120, 0}), true, defaults,
         "test k ... <G>ok</><R> <120.000s></>\n"},
        // Without time options a stray run time is not shown.
        {completion(integration, TestOutcome::passed(), "", Duration{1, 0}), true, std::nullopt,
         "test i ... <G>ok</>\n"},
        {completion(ignored_case("n"), TestOutcome::ignored()), true, defaults, "test n ... <Y>ignored</>\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line_of(c.done, c.color, c.time_options), c.line);
    }
}

// The script mixes a seed, a notice, a pass, both sorts of failure and an ignored case with a
// message, so that failing writes can hit many different places in the report.
TEST(PrettyWriter, EveryWriteErrorEndsTheRunAtOnce) {
    Script script;
    script.seed = 9;
    script.run(completion(kAlpha, TestOutcome::passed(), "out a", Duration{0, 700'000'000}))
        .timeout(kBeta)
        .run(completion(kBeta, TestOutcome::failed(), "out b", Duration{1, 0}))
        .run(completion(kGamma, TestOutcome::time_limit_exceeded(), "out c", Duration{2, 0}))
        .run(completion(ignored_case("delta", "why"), TestOutcome::ignored()));
    // The two modes split a case line into writes at different moments, so each needs its own
    // pass.
    for (const bool multithreaded : {false, true}) {
        // Takes a factory and not a finished writer, so the helper can bind a writer to an output
        // of its own choosing.
        fakes::expect_every_write_error_stops_the_run(
            [&](StickyOutput& out) { return make_pretty_writer(console(out, true), multithreaded, TimeOptions{}); },
            script, true);
    }
}

}  // namespace
}  // namespace testrun
