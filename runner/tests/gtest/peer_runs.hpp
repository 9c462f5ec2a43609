#pragma once

// A suite built twice, under GoogleTest and under the layer, run both ways:
// what each case ended with and what it printed on the way, by name.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "std_regex.hpp"

namespace peer {

// Each case's name (in the layer's form) and how it ended: passed, failed
// or skipped (also a disabled case, which neither runner runs).
using Verdicts = std::map<std::string, std::string>;
// The lines beginning "reached " that each case printed, in order: how far
// its code got.
using Journals = std::map<std::string, std::vector<std::string>>;

// Runs a program of the fixture directory with args and, on top of the
// base environment, env, without the variables of unset.
inline testsupport::ProgramResult run(const std::string& program, std::vector<std::string> args,
                                      const std::map<std::string, std::string>& env = {},
                                      std::vector<std::string> unset = {}) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program(program);
    run.args = std::move(args);
    run.env = env;
    run.unset = std::move(unset);
    return testsupport::run_program(run);
}

inline std::string layer_name(std::string gtest_name) { return gtest_name.replace(gtest_name.find('.'), 1, "::"); }

// What GoogleTest says of a run: each case's verdict and journal, and the
// suites it failed as a whole (a failure in SetUpTestSuite or
// TearDownTestSuite, which the runner, with no result but the cases', gives
// to the case that ran it).
struct GtestRun {
    Verdicts verdicts;
    Journals journals;
    std::set<std::string> failed_suites;
};

// The cases GoogleTest lists, each skipped unless its result line says
// otherwise; a case's journal is what it printed between its start and its
// result.
inline GtestRun gtest_run(const std::string& program, std::vector<std::string> args = {},
                          const std::map<std::string, std::string>& env = {}) {
    GtestRun run_of;
    Verdicts& verdicts = run_of.verdicts;
    std::vector<std::string> listing_args = args;
    listing_args.emplace_back("--gtest_list_tests");
    const auto listing = run(program, listing_args, env);
    EXPECT_EQ(listing.exit_status, 0) << listing.err;
    std::istringstream lines(listing.out);
    std::string line;
    std::string suite;
    while (std::getline(lines, line)) {
        const std::string entry = line.substr(0, line.find("  #"));
        if (entry.starts_with("  ")) {
            verdicts[layer_name(suite + entry.substr(2))] = "skipped";
        } else {
            suite = entry;
        }
    }
    const auto result = run(program, args, env);
    static const std::regex kStart(R"(\[ RUN      \] (.+))");
    static const std::regex kResult(R"(\[ +(OK|FAILED|SKIPPED) +\] ([^ ,]+)(, where .*)? \([0-9]+ ms\))");
    static const std::regex kSuiteFailure(R"(\[  FAILED  \] ([^ ]+): SetUpTestSuite or TearDownTestSuite)");
    static const std::map<std::string, std::string> kWords = {
        {"OK", "passed"}, {"FAILED", "failed"}, {"SKIPPED", "skipped"}};
    std::istringstream results(result.out);
    std::optional<std::string> running;
    while (std::getline(results, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kStart)) {
            running = layer_name(match[1].str());
        } else if (std::regex_match(line, match, kResult)) {
            verdicts[layer_name(match[2].str())] = kWords.at(match[1].str());
            running.reset();
        } else if (std::regex_match(line, match, kSuiteFailure)) {
            run_of.failed_suites.insert(match[1].str());
        } else if (running && line.starts_with("reached ")) {
            run_of.journals[*running].push_back(line);
        }
    }
    return run_of;
}

struct LayerRun {
    Verdicts verdicts;
    Journals journals;
};

// The layer's verdicts from its pretty report, and its journals from the
// output blocks that --show-output adds for every case that printed.
inline LayerRun layer_run(const std::string& program, std::vector<std::string> args = {},
                          const std::map<std::string, std::string>& env = {}) {
    LayerRun run_of;
    // At the layer's default settings, which run GoogleTest's way.
    args.emplace_back("--show-output");
    const auto result = run(program, args, env);
    static const std::regex kResult(R"(test (.+) \.\.\. (ok|FAILED|ignored.*))");
    static const std::regex kBlock(R"(---- (.+) stdout ----)");
    std::istringstream lines(result.out);
    std::string line;
    std::optional<std::string> block;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kResult)) {
            const std::string word = match[2].str();
            run_of.verdicts[match[1].str()] = word == "ok" ? "passed" : word == "FAILED" ? "failed" : "skipped";
        } else if (std::regex_match(line, match, kBlock)) {
            block = match[1].str();
        } else if (line == "successes:" || line == "failures:") {
            block.reset();
        } else if (block && line.starts_with("reached ")) {
            run_of.journals[*block].push_back(line);
        }
    }
    return run_of;
}

}  // namespace peer
