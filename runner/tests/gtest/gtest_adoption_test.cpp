// What a suite moved from GoogleTest meets under the layer beyond verdicts,
// run as a user runs it and compared byte for byte: the failures of the
// forms GoogleTest takes and the runner's own checks did not.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "expected_run.hpp"
#include "normalize.hpp"
#include "run_program.hpp"
#include "source_position.hpp"

namespace {

using testsupport::normalized;

const std::string kNote = "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

testsupport::ProgramResult run(const std::string& program, std::vector<std::string> args,
                               std::map<std::string, std::string> env = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program(program);
    run.args = std::move(args);
    run.env = std::move(env);
    return testsupport::run_program(run);
}

// A failure's report in a case's block, at needle's place in source.
std::string report(const std::string& source, const std::string& thread, const std::string& needle,
                   const std::string& message) {
    return "\nthread '" + thread + "' (<TID>) panicked at " + source + ":" + testsupport::position_in(source, needle) +
           ":\n" + message + "\n";
}

// Wide strings show as L"..." with their characters in UTF-8.
TEST(WideStrings, AFailureShowsBothTexts) {
    const std::string source = "runner/tests/gtest/fixture_gtest_nulls.cpp";
    const auto result = run("fixture_gtest_nulls_layer", {"--exact", "WideStrings::Differ"});
    const std::string block =
        report(source, "WideStrings::Differ", "EXPECT_STREQ(L\"caf\\u00e9\", L\"cafe\")",
               "assertion `left == right` failed (as wide C strings)\n  left: L\"caf\xc3\xa9\"\n right: L\"cafe\"") +
        kNote + "reached past EXPECT_STREQ\n" +
        report(source, "WideStrings::Differ", "ASSERT_STRNE(L\"same\"",
               "assertion `left != right` failed (as wide C strings)\n  left: L\"same\"\n right: L\"same\"");
    EXPECT_EQ(normalized(result.out),
              testsupport::expected_pretty_run({{"WideStrings::Differ", "FAILED", block}},
                                               "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 5 "
                                               "filtered out; finished in <T>s"));
    EXPECT_EQ(result.exit_status, 101);
}

}  // namespace
