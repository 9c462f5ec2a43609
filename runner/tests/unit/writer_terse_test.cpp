/*
 * Plays scripted runs through the terse writer and compares the whole text. The writer prints one
 * mark per passed or ignored case, breaks the marks after 87 with a progress count, and gives each
 * failure a line of its own. Most tests build a Script, often with passes(), and hand it to
 * expect_runs with an expected string ending in summary(). Two checks work differently: one sends
 * events to a Report by hand, and the last makes writes fail.
 */
#include "report/writer_terse.hpp"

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

const TestDescriptor kAlpha = test_case("alpha");
const TestDescriptor kBeta = test_case("beta");

// Appends to the script it is given, so repeated calls add up and other steps can be chained
// between them. The cases share one name, which is why the list of successes repeats "pass".
Script& passes(Script& script, std::size_t count) {
    static const TestDescriptor kPass = test_case("pass");
    for (std::size_t i = 0; i < count; ++i) {
        script.run(completion(kPass, TestOutcome::passed()));
    }
    return script;
}

// The leading newline does double duty: after an unfinished row of marks it only ends that row,
// while after a row closed by its count it produces an empty line. Cases over their time limit
// belong in the failed number.
std::string summary(std::size_t passed, std::size_t failed, std::size_t ignored = 0) {
    return "\ntest result: " + std::string(failed == 0 ? "ok" : "FAILED") + ". " + std::to_string(passed) +
           " passed; " + std::to_string(failed) + " failed; " + std::to_string(ignored) +
           " ignored; 0 measured; 0 filtered out; finished in 0.13s\n\n";
}

// An aggregate, unlike a type with setters, so the rows give the flags by position: success,
// color, show_output. Swapping two of them would still compile.
struct TerseCase {
    const char* label;
    Script script;
    std::string expected;
    bool success = true;
    bool color = false;
    bool show_output = false;
};

void expect_runs(const std::vector<TerseCase>& cases) {
    for (const auto& c : cases) {
        StringOutput out;
        ReportOutputs outputs(out, nullptr);
        auto writer = make_terse_writer(console(outputs.out(), c.color));
        const auto played = fakes::play(c.script, *writer, outputs, c.show_output);
        ASSERT_TRUE(played.status.has_value()) << c.label;
        EXPECT_EQ(played.success, std::optional<bool>(c.success)) << c.label;
        EXPECT_EQ(out.text(), c.expected) << c.label;
    }
}

// Only a full row gets its count at once: 90 passes give 87 dots with " 87/90" and then three bare
// dots. A run of exactly 87 ends with " 87/87" and no empty row after it.
TEST(TerseWriter, MarksInLinesOf87WithProgressCounts) {
    Script three;
    passes(three, 3);
    Script ninety;
    passes(ninety, 90);
    Script full_line;
    passes(full_line, 87);
    // The notice lands directly behind the 40th dot and ends the physical line, but the column
    // stays at 40, so 47 more marks complete the row of 87.
    Script notice;
    passes(notice, 40).timeout(kAlpha);
    passes(notice, 47);
    Script seeded;
    // The largest unsigned 64-bit value, which must be printed in full without wrapping or turning
    // negative.
    seeded.seed = 18446744073709551615u;
    passes(seeded, 1);
    Script ignored;
    ignored.run(completion(ignored_case("skipped"), TestOutcome::ignored()))
        .run(completion(kAlpha, TestOutcome::passed()));
    Script none;

    expect_runs({
        {"three passes", three, "\nrunning 3 tests\n..." + summary(3, 0), true, false, false},
        {"90 passes", ninety, "\nrunning 90 tests\n" + std::string(87, '.') + " 87/90\n..." + summary(90, 0), true,
         false, false},
        {"a full line is ended by its count", full_line,
         "\nrunning 87 tests\n" + std::string(87, '.') + " 87/87\n" + summary(87, 0), true, false, false},
        {"a notice does not move the column", notice,
         "\nrunning 87 tests\n" + std::string(40, '.') + "test alpha has been running for over 60 seconds\n" +
             std::string(47, '.') + " 87/87\n" + summary(87, 0),
         true, false, false},
        {"seed", seeded, "\nrunning 1 test (shuffle seed: 18446744073709551615)\n." + summary(1, 0), true, false,
         false},
        {"marks in colour", ignored,
         "\nrunning 2 tests\n<Y>i</><G>.</>\ntest result: <G>ok</>. 1 passed; 0 failed; 1 ignored; 0 measured; 0 "
         "filtered out; finished in 0.13s\n\n",
         true, true, false},
        {"nothing selected", none, "\nrunning 0 tests\n" + summary(0, 0), true, false, false},
        {"show output", three,
         "\nrunning 3 tests\n...\nsuccesses:\n\nsuccesses:\n    pass\n    pass\n    pass\n" + summary(3, 0), true,
         false, true},
    });
}

// A failure closes an open row with its progress count, prints its own line and restarts the
// column. With no open row, at the start or right after a full one, no progress is written before
// it.
TEST(TerseWriter, FailureLines) {
    Script first;
    first.run(completion(kAlpha, TestOutcome::failed(), "boom\n")).run(completion(kBeta, TestOutcome::passed()));

    // Two dots are closed by " 2/90", then the failure is the third case, and the next 87 dots
    // fill a new row that ends in " 90/90". The count thus includes the failure although it left
    // no mark.
    Script after_two;
    passes(after_two, 2).run(completion(kAlpha, TestOutcome::failed()));
    passes(after_two, 87);

    Script after_full_line;
    passes(after_full_line, 87).run(completion(kAlpha, TestOutcome::failed()));

    // The line says plain FAILED, with neither the reason nor the 3 s. Both "failures:" headers
    // follow with nothing between or below them, and the captured "slow" is not printed, yet the
    // summary counts one failure.
    Script time_only;
    time_only.run(completion(kAlpha, TestOutcome::time_limit_exceeded(), "slow", Duration{3, 0}))
        .run(completion(kBeta, TestOutcome::passed(), "", Duration{0, 1}));

    // Alpha is counted among the three failures but missing from the names. The others are sorted
    // by bytes, Gamma before beta, while their blocks keep the order of arrival.
    Script mixed;
    mixed.run(completion(kBeta, TestOutcome::failed_with_message("test did not panic as expected")))
        .run(completion(kAlpha, TestOutcome::time_limit_exceeded()))
        .run(completion(test_case("Gamma"), TestOutcome::failed(), "\xff"));

    const std::string failures_of_alpha = "\nfailures:\n\nfailures:\n    alpha\n";
    expect_runs({
        {"a failure first: no progress line before it", first,
         "\nrunning 2 tests\nalpha --- FAILED\n.\nfailures:\n\n---- alpha stdout ----\nboom\n\n\nfailures:\n    "
         "alpha\n" +
             summary(1, 1),
         false, false, false},
        {"a failure in colour", first,
         "\nrunning 2 tests\nalpha --- <R>FAILED</>\n<G>.</>\nfailures:\n\n---- alpha stdout ----\nboom\n\n"
         "\nfailures:\n    alpha\n\ntest result: <R>FAILED</>. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
         "out; finished in 0.13s\n\n",
         false, true, false},
        {"a failure after two dots counts in the progress", after_two,
         "\nrunning 90 tests\n.. 2/90\nalpha --- FAILED\n" + std::string(87, '.') + " 90/90\n" + failures_of_alpha +
             summary(89, 1),
         false, false, false},
        {"a failure after a full line", after_full_line,
         "\nrunning 88 tests\n" + std::string(87, '.') + " 87/88\nalpha --- FAILED\n" + failures_of_alpha +
             summary(87, 1),
         false, false, false},
        {"only time-limit failures: empty failures section, no run times", time_only,
         "\nrunning 2 tests\nalpha --- FAILED\n.\nfailures:\n\nfailures:\n" + summary(1, 1), false, false, false},
        {"time-limit failures are never named in the section", mixed,
         "\nrunning 3 tests\nbeta --- FAILED\nalpha --- FAILED\nGamma --- FAILED\n"
         "\nfailures:\n\n---- beta stdout ----\nnote: test did not panic as expected\n"
         "---- Gamma stdout ----\n\xef\xbf\xbd\n\nfailures:\n    Gamma\n    beta\n" +
             summary(0, 3),
         false, false, false},
    });
}

// The message is printed after the summary only if the ignored case is the sole one selected.
// Without a message nothing is added.
TEST(TerseWriter, TheLoneIgnoredCaseShowsItsMessage) {
    Script with_message;
    with_message.run(completion(ignored_case("slow_case", "takes an hour"), TestOutcome::ignored()));
    Script without_message;
    without_message.run(completion(ignored_case("slow_case"), TestOutcome::ignored()));
    Script with_another;
    with_another.run(completion(ignored_case("slow_case", "takes an hour"), TestOutcome::ignored()))
        .run(completion(kAlpha, TestOutcome::passed()));

    expect_runs({
        {"one ignored case with a message", with_message,
         "\nrunning 1 test\ni" + summary(0, 0, 1) + "test: slow_case, ignore_message: takes an hour\n\n", true, false,
         false},
        {"without a message", without_message, "\nrunning 1 test\ni" + summary(0, 0, 1), true, false, false},
        {"not the only case", with_another, "\nrunning 2 tests\ni." + summary(1, 0, 1), true, false, false},
    });

    // A run stopped early with one ignored case counted out of two selected.
    StringOutput out;
    ReportOutputs outputs(out, nullptr);
    auto writer = make_terse_writer(console(outputs.out(), false));
    // Events are sent by hand so that the announced total of 2 can differ from the single case
    // that finishes. A writer that looked only at the finished cases would wrongly print the
    // message here.
    Report report(*writer, outputs, false);
    ASSERT_TRUE(report.on_event(RunStarted{2, std::nullopt}).has_value());
    ASSERT_TRUE(report.on_event(TestFinished{completion(ignored_case("c", "m"), TestOutcome::ignored())}).has_value());
    ASSERT_TRUE(report.finish(Duration{}, true).has_value());
    EXPECT_EQ(out.text().find("ignore_message"), std::string::npos);
}

TEST(TerseWriter, EveryWriteErrorEndsTheRunAtOnce) {
    Script script;
    script.seed = 1;
    // The ignored case is the 87th mark, so the row fills and its count is written just before the
    // notice. The later pass leaves an open row that the last failure must close with a progress
    // count, so both ways of writing a count are among the writes that can fail.
    passes(script, 86).run(completion(kAlpha, TestOutcome::ignored())).timeout(kBeta);
    script.run(completion(kBeta, TestOutcome::failed(), "out b"))
        .run(completion(kAlpha, TestOutcome::passed()))
        .run(completion(kAlpha, TestOutcome::time_limit_exceeded()));
    fakes::expect_every_write_error_stops_the_run(
        [](StickyOutput& out) { return make_terse_writer(console(out, true)); }, script, true);
}

}  // namespace
}  // namespace testrun
