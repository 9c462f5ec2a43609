// Death tests, built both ways from one source: every case ends as under
// GoogleTest, with GoogleTest's failure messages, byte for byte, and reaches
// what it reaches there, in either style of starting the child and without
// exceptions too.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "peer_runs.hpp"
#include "std_regex.hpp"

namespace {

using peer::gtest_run;
using peer::GtestRun;
using peer::layer_name;
using peer::layer_run;
using peer::LayerRun;
using peer::run;

// Each case's failure messages, in order.
using Messages = std::map<std::string, std::vector<std::string>>;

// GoogleTest's: what follows each "<file>:<line>: Failure" line of a case, up
// to its result, the next failure or a line the case printed.
Messages gtest_messages(const std::string& out) {
    static const std::regex kStart(R"(\[ RUN      \] (.+))");
    static const std::regex kFailure(R"(.+:[0-9]+: Failure)");
    Messages messages;
    std::istringstream lines(out);
    std::string line;
    std::string running;
    std::string* message = nullptr;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kStart)) {
            running = layer_name(match[1].str());
            message = nullptr;
        } else if (std::regex_match(line, kFailure)) {
            message = &messages[running].emplace_back();
        } else if ((line.starts_with("[ ") && !line.starts_with("[  DEATH   ] ")) || line.starts_with("reached ")) {
            message = nullptr;
        } else if (message != nullptr) {
            *message += (message->empty() ? "" : "\n") + line;
        }
    }
    return messages;
}

// The layer's: what follows each "thread '<case>' (<id>) panicked at ...:"
// line, up to the blank line, the backtrace note or a line the case printed.
Messages layer_messages(const std::string& out) {
    static const std::regex kPanic(R"(thread '(.+)' \([0-9]+\) panicked at .+:)");
    Messages messages;
    std::istringstream lines(out);
    std::string line;
    std::string* message = nullptr;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kPanic)) {
            message = &messages[match[1].str()].emplace_back();
        } else if (line.empty() || line.starts_with("note: ") || line.starts_with("reached ")) {
            message = nullptr;
        } else if (message != nullptr) {
            *message += (message->empty() ? "" : "\n") + line;
        }
    }
    return messages;
}

struct Style {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

void PrintTo(const Style& style, std::ostream* out) { *out << style.name; }

// A build of the fixture, its cases and those of them that fail.
struct Build {
    const char* fixture;
    std::size_t cases;
    std::size_t failing;
};

void PrintTo(const Build& build, std::ostream* out) { *out << build.fixture; }

// One build in one style a case, so that each stays short on a loaded
// machine: every program run starts a child per death test.
class DeathTests : public testing::TestWithParam<std::tuple<Build, Style>> {};

TEST_P(DeathTests, EndAsUnderGoogleTest) {
    const auto& [build, style] = GetParam();
    const std::string fixture = build.fixture;
    // The layer's default is GoogleTest's threadsafe style (GoogleTest's own
    // default forks), whose child runs the case again up to its statement.
    const std::vector<std::string> gtest_args = style.args.empty() && style.env.empty()
                                                    ? std::vector<std::string>{"--gtest_death_test_style=threadsafe"}
                                                    : style.args;
    const GtestRun expected = gtest_run(fixture + "_gtest", gtest_args, style.env);
    EXPECT_EQ(expected.verdicts.size(), build.cases);
    const LayerRun layer = layer_run(fixture + "_layer", style.args, style.env);
    EXPECT_EQ(layer.verdicts, expected.verdicts);
    EXPECT_EQ(layer.journals, expected.journals);

    const auto gtest_out = run(fixture + "_gtest", gtest_args, style.env);
    const Messages messages = gtest_messages(gtest_out.out);
    EXPECT_EQ(messages.size(), build.failing);
    std::vector<std::string> args = style.args;
    args.insert(args.end(), {"--test-threads", "1"});
    const auto layer_out = run(fixture + "_layer", args, style.env);
    EXPECT_EQ(layer_messages(layer_out.out), messages);
    // The child's output shows nowhere but in the messages.
    EXPECT_EQ(layer_out.err, "");
}

// Without exceptions the case whose statement throws is left out.
INSTANTIATE_TEST_SUITE_P(Builds, DeathTests,
                         testing::Combine(testing::Values(Build{"fixture_gtest_death", 27, 14},
                                                          Build{"fixture_gtest_death_no_exceptions", 26, 13}),
                                          testing::Values(Style{"default", {}, {}},
                                                          Style{"threadsafe_flag",
                                                                {"--gtest_death_test_style=threadsafe"},
                                                                {}},
                                                          Style{"fast_flag", {"--gtest_death_test_style=fast"}, {}},
                                                          Style{"fast_setting", {}, {{"GTEST_DEATH_TEST_STYLE", "fast"}}})));

}  // namespace
