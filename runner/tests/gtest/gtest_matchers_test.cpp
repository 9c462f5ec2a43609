// The matchers fixture built under GoogleMock and under the layer (also
// without run-time type information) gives the same verdict for every case
// and the same failures, in the same order, at the same lines, with the same
// messages byte for byte; only addresses differ between runs. Each failure
// the layer reports names the column where its EXPECT_THAT or ASSERT_THAT
// begins.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "std_regex.hpp"

namespace {

const std::string kSource = "runner/tests/gtest/fixture_gtest_matchers.cpp";

struct Failure {
    int line = 0;
    std::string message;
    bool operator==(const Failure&) const = default;
};

void PrintTo(const Failure& failure, std::ostream* out) {
    *out << "line " << failure.line << ":\n" << failure.message << "\n";
}

struct CaseRun {
    std::string verdict;
    std::vector<Failure> failures;
};

using Runs = std::map<std::string, CaseRun>;

testsupport::ProgramResult run(const std::string& program, std::vector<std::string> args) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program(program);
    run.args = std::move(args);
    return testsupport::run_program(run);
}

// Addresses (of values, of C strings) are the only part of a message that
// differs from run to run.
std::string without_addresses(const std::string& message) {
    static const std::regex kAddress("0x[0-9a-f]{6,16}");
    return std::regex_replace(message, kAddress, "<address>");
}

void append_line(Failure& failure, const std::string& line) {
    failure.message += (failure.message.empty() ? "" : "\n") + without_addresses(line);
}

// GoogleTest's report: "[ RUN      ] Suite.Name", a "file:line: Failure"
// line before each failure's message, and "[       OK ] Suite.Name (N ms)"
// or "[  FAILED  ] ..." at the case's end.
Runs gmock_runs(const std::string& out) {
    static const std::regex kStart(R"(\[ RUN      \] (\w+)\.(\w+))");
    static const std::regex kEnd(R"(\[ +(OK|FAILED) +\] (\w+)\.(\w+) \([0-9]+ ms\))");
    static const std::regex kFailure(R"(\S+\.cpp:([0-9]+): Failure)");
    Runs runs;
    CaseRun* current = nullptr;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kStart)) {
            current = &runs[match[1].str() + "::" + match[2].str()];
        } else if (std::regex_match(line, match, kEnd)) {
            runs[match[2].str() + "::" + match[3].str()].verdict = match[1] == "OK" ? "passed" : "failed";
            current = nullptr;
        } else if (current != nullptr && std::regex_match(line, match, kFailure)) {
            current->failures.push_back({std::stoi(match[1].str()), {}});
        } else if (current != nullptr && !current->failures.empty()) {
            append_line(current->failures.back(), line);
        }
    }
    return runs;
}

// The layer's pretty report, on one thread: "test Suite::Name ... ok", then
// each failed case's output, where every failure is "thread 'Suite::Name'
// (<TID>) panicked at file:line:column:" and its message up to a blank line.
// The columns go to columns, by case.
Runs layer_runs(const std::string& out, std::map<std::string, std::vector<int>>& columns) {
    static const std::regex kVerdict(R"(test (\w+::\w+) \.\.\. (ok|FAILED))");
    static const std::regex kSection(R"(---- (\w+::\w+) stdout ----)");
    static const std::regex kPanic(R"(thread '(\w+::\w+)' \([0-9]+\) panicked at \S+\.cpp:([0-9]+):([0-9]+):)");
    Runs runs;
    CaseRun* current = nullptr;
    Failure* failure = nullptr;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kVerdict)) {
            runs[match[1].str()].verdict = match[2] == "ok" ? "passed" : "failed";
        } else if (std::regex_match(line, match, kSection)) {
            current = &runs[match[1].str()];
            failure = nullptr;
        } else if (current != nullptr && std::regex_match(line, match, kPanic)) {
            current->failures.push_back({std::stoi(match[2].str()), {}});
            failure = &current->failures.back();
            columns[match[1].str()].push_back(std::stoi(match[3].str()));
        } else if (line.empty() || line.starts_with("note: run with `TESTRUN_BACKTRACE=1`")) {
            failure = line.empty() ? nullptr : failure;
        } else if (failure != nullptr) {
            append_line(*failure, line);
        }
    }
    return runs;
}

std::vector<std::string> source_lines() {
    std::ifstream in(testsupport::source_dir() + "/" + kSource);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class Matchers : public testing::TestWithParam<std::string> {};

TEST_P(Matchers, GiveTheVerdictsAndMessagesOfGoogleMock) {
    const auto gmock = run("fixture_gtest_matchers_gmock", {});
    const Runs expected = gmock_runs(gmock.out);
    // The fixture's own promise, without which the comparison proves little:
    // every Passes case passes under GoogleMock, every other fails.
    ASSERT_FALSE(expected.empty()) << gmock.out;
    for (const auto& [name, case_run] : expected) {
        EXPECT_EQ(case_run.verdict, name.ends_with("::Passes") ? "passed" : "failed") << name;
        EXPECT_EQ(case_run.failures.empty(), name.ends_with("::Passes")) << name;
    }

    std::map<std::string, std::vector<int>> columns;
    const auto layer = run(GetParam(), {"--test-threads", "1"});
    EXPECT_EQ(layer.exit_status, 101) << layer.err;
    const Runs actual = layer_runs(layer.out, columns);
    ASSERT_EQ(actual.size(), expected.size()) << layer.out;
    for (const auto& [name, case_run] : expected) {
        ASSERT_EQ(actual.count(name), 1u) << name;
        const CaseRun& found = actual.at(name);
        EXPECT_EQ(found.verdict, case_run.verdict) << name;
        EXPECT_EQ(found.failures.size(), case_run.failures.size()) << name;
        for (std::size_t index = 0; index < found.failures.size() && index < case_run.failures.size(); ++index) {
            EXPECT_EQ(found.failures[index], case_run.failures[index]) << name << ", failure #" << index;
        }
    }

    const std::vector<std::string> source = source_lines();
    for (const auto& [name, case_run] : actual) {
        for (std::size_t index = 0; index < case_run.failures.size(); ++index) {
            const auto line = static_cast<std::size_t>(case_run.failures[index].line);
            const auto column = static_cast<std::size_t>(columns[name][index]);
            ASSERT_LE(line, source.size()) << name;
            const std::string from = source[line - 1].substr(column - 1);
            EXPECT_TRUE(from.starts_with("EXPECT_THAT(") || from.starts_with("ASSERT_THAT(")) << name << ": " << from;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layer, Matchers,
                         testing::Values("fixture_gtest_matchers_layer", "fixture_gtest_matchers_no_rtti"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.substr(std::string("fixture_gtest_matchers_").size());
                         });

}  // namespace
