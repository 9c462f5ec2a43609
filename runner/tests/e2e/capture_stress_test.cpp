// Many concurrent cases, each with several threads printing through every
// route: every line lands whole in its own case's output, none is lost.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "run_program.hpp"
#include "std_regex.hpp"

namespace {

TEST(CaptureStress, EveryLineLandsWholeInItsOwnCase) {
    constexpr int kCases = 64;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_stress");
    run.args = {"--show-output", "--test-threads", "8"};
    // Passed as environment text, the same constants give the totals checked at the end: 64 cases,
    // each with 4 * 200 = 800 distinct pairs.
    run.env = {{"FIXTURE_CASES", std::to_string(kCases)},
               {"STRESS_THREADS", std::to_string(kThreads)},
               {"STRESS_LINES", std::to_string(kLines)}};
    const auto result = testsupport::run_program(run);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    // The successes section: one block per case, "---- <name> stdout ----" then its lines.
    const auto section = result.out.find("\nsuccesses:\n");
    ASSERT_NE(section, std::string::npos);
    std::istringstream lines(result.out.substr(section));
    // Both patterns are used with regex_match, which must cover the whole line, so a torn line or
    // two lines run together falls through to the stray branch.
    const std::regex header("---- (stress_[0-9]+) stdout ----");
    const std::regex tagged("(stress_[0-9]+) ([0-9]+) ([0-9]+) (cout|printf|cerr)");
    std::map<std::string, std::set<std::pair<int, int>>> seen;
    std::string current;
    std::smatch match;
    int stray = 0;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, header)) {
            // The copy is needed: match holds iterators into line, which the next getline
            // overwrites.
            current = match[1];
        } else if (std::regex_match(line, match, tagged)) {
            EXPECT_EQ(match[1], current) << "a line in another case's block: " << line;
            const int thread = std::stoi(match[2]);
            const int index = std::stoi(match[3]);
            const char* expected_route = index % 3 == 0 ? "cout" : index % 3 == 1 ? "printf" : "cerr";
            EXPECT_EQ(match[4], expected_route) << line;
            // A set would swallow a repeated pair silently; emplace reports it through second.
            EXPECT_TRUE(seen[match[1]].emplace(thread, index).second) << "twice: " << line;
        } else if (!current.empty() && !line.empty() && line.rfind("    stress_", 0) != 0 && line != "successes:" &&
                   line.rfind("test result:", 0) != 0) {
            // The sixth stray line ends the loop, which keeps a badly mixed run from flooding the
            // log.
            ++stray;
            ADD_FAILURE() << "a broken line: " << line;
            if (stray > 5) break;
        }
    }
    // Lost lines show up here: a case without a tagged line has no entry in seen, and a missing
    // line leaves fewer than 800 pairs.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCases));
    for (const auto& [name, entries] : seen) {
        EXPECT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kLines)) << name;
    }
}

}  // namespace
