// Colour as the dashboard program writes it: --color with standard output a
// pipe and a pseudo-terminal, descriptions found through TERM, the mintty
// description, and no colour bytes where no handle can be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashboard.hpp"
#include "normalize.hpp"
#include "run_program.hpp"
#include "terminfo_support.hpp"

namespace {

using terminfo_support::compile;
using terminfo_support::TempDir;
using testsupport::kCase1, testsupport::kCase2, testsupport::kCase3;
using testsupport::normalized;
using testsupport::StdoutMode;

// A home directory without a ".terminfo", so the machine's cannot take part.
const std::string kHome = "/nonexistent-home-for-color-tests";

// The one-thread pretty report with `green` before and `reset` after each
// green word.
std::string pretty_report(const std::string& green, const std::string& reset) {
    const auto ok = green + "ok" + reset;
    return "\nrunning 3 tests\n"
           "test " +
           kCase1 + " ... " + ok +
           "\n"
           "test " +
           kCase2 + " ... " + ok +
           "\n"
           "test " +
           kCase3 + " ... " + ok +
           "\n"
           "\ntest result: " +
           ok + ". 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>s\n\n";
}

// On one thread, so that the report's order is fixed, and with the home
// directory above.
testsupport::ProgramResult run_coloured(std::vector<std::string> args, std::map<std::string, std::string> env,
                                        StdoutMode mode) {
    args.insert(args.begin(), {"--test-threads", "1"});
    env.emplace("HOME", kHome);
    testsupport::ProgramRun run = testsupport::dashboard_run(std::move(args), std::move(env));
    run.stdout_mode = mode;
    return testsupport::run_program(run);
}

class ColorRun : public ::testing::Test {
protected:
    void SetUp() override {
        compile(dir_ / "db",
                "marked|colours made visible,\n\tcolors#8, setaf=<F%p1%d>, setab=<B%p1%d>, sgr0=<R>,\n"
                "nosetab|no background colours,\n\tcolors#8, setaf=<F%p1%d>, sgr0=<R>,\n"
                "two|two colours,\n\tcolors#2, setaf=<F%p1%d>, setab=<B%p1%d>, sgr0=<R>,\n"
                "noreset|no reset,\n\tcolors#2, setaf=<F%p1%d>, setab=<B%p1%d>,\n");
    }
    std::map<std::string, std::string> marked(std::string type = "marked") const {
        return {{"TERM", std::move(type)}, {"TERMINFO", dir_ / "db"}};
    }
    TempDir dir_;
};

TEST_F(ColorRun, ColorOptionWithPipeAndTerminal) {
    const auto coloured = pretty_report("<F2>", "<R>");
    const auto plain = pretty_report("", "");
    const struct {
        std::vector<std::string> args;
        StdoutMode mode;
        std::string expected;
    } cases[] = {
        {{"--color", "always"}, StdoutMode::Pipe, coloured},
        {{"--color", "always"}, StdoutMode::Pty, coloured},
        {{"--color", "never"}, StdoutMode::Pipe, plain},
        {{"--color", "never"}, StdoutMode::Pty, plain},
        {{"--color", "auto"}, StdoutMode::Pipe, plain},
        {{"--color", "auto"}, StdoutMode::Pty, coloured},
        {{}, StdoutMode::Pty, coloured},
        // Without capture, auto never colours, even on a terminal.
        {{"--color", "auto", "--no-capture"}, StdoutMode::Pty, plain},
        {{"--color", "always", "--no-capture"}, StdoutMode::Pipe, coloured},
    };
    for (const auto& c : cases) {
        const auto result = run_coloured(c.args, marked(), c.mode);
        const auto label =
            ::testing::PrintToString(c.args) + (c.mode == StdoutMode::Pty ? " on a terminal" : " to a pipe");
        EXPECT_EQ(normalized(result.out), c.expected) << label;
        EXPECT_EQ(result.err, "") << label;
        EXPECT_EQ(result.exit_status, 0) << label;
    }
}

TEST_F(ColorRun, TerseMarksAreColouredOneByOne) {
    const auto result = run_coloured({"--color", "always", "-q"}, marked(), StdoutMode::Pipe);
    EXPECT_EQ(normalized(result.out),
              "\nrunning 3 tests\n<F2>.<R><F2>.<R><F2>.<R>\n"
              "test result: <F2>ok<R>. 3 passed; 0 failed; 0 ignored; 0 measured; "
              "0 filtered out; finished in <T>s\n\n");
    EXPECT_EQ(result.exit_status, 0);
}

TEST_F(ColorRun, NoColourBytesWithoutAUsableDescription) {
    const auto plain = pretty_report("", "");
    const std::map<std::string, std::string> cases[] = {
        // No TERM: no description, and Linux has no console to colour.
        {},
        {{"TERM", "no-such-type"}, {"TERMINFO_DIRS", dir_ / "db"}},
        {{"TERM", "no-such-type"}, {"TERMINFO_DIRS", dir_ / "db"}, {"MSYSCON", "xterm"}},
        // A description that can neither colour green nor reset.
        marked("noreset"),
    };
    for (const auto& env : cases) {
        const auto result = run_coloured({"--color", "always"}, env, StdoutMode::Pipe);
        EXPECT_EQ(normalized(result.out), plain) << ::testing::PrintToString(env);
        EXPECT_EQ(result.exit_status, 0);
    }
}

// With colour on, a description that cannot colour a word (no background
// colours, or too few colours for green) has the word written plain, and the
// reset still follows it.
TEST_F(ColorRun, AWordThatCannotBeColouredIsStillFollowedByTheReset) {
    for (const std::string type : {"nosetab", "two"}) {
        const auto result = run_coloured({"--color", "always"}, marked(type), StdoutMode::Pipe);
        EXPECT_EQ(normalized(result.out), pretty_report("", "<R>")) << type;
        EXPECT_EQ(result.exit_status, 0) << type;
    }
}

// The same with an installed description that has no colours at all.
TEST(ColorInstalled, Vt220WritesItsResetAfterEveryWord) {
    const auto tput = terminfo_support::shell("tput -Tvt220 sgr0", {{"HOME", kHome}});
    if (tput.exit_status != 0) {
        GTEST_SKIP() << "vt220 is not installed";
    }
    ASSERT_FALSE(tput.out.empty());
    const auto result = run_coloured({"--color", "always"}, {{"TERM", "vt220"}}, StdoutMode::Pipe);
    EXPECT_EQ(normalized(result.out), pretty_report("", tput.out));
    EXPECT_EQ(result.exit_status, 0);
}

TEST_F(ColorRun, MinttyWhenTheTypeHasNoDescription) {
    const auto result = run_coloured(
        {"--color", "always"}, {{"TERM", "no-such-type"}, {"TERMINFO_DIRS", dir_ / "db"}, {"MSYSCON", "mintty.exe"}},
        StdoutMode::Pipe);
    EXPECT_EQ(normalized(result.out), pretty_report("\x1b[32m", "\x1b[0m"));
    EXPECT_EQ(result.exit_status, 0);
}

// An installed description, with what tput says it sends.
TEST(ColorInstalled, InstalledDescriptionAsTputSendsIt) {
    const std::string type = "xterm-256color";
    const auto tput = terminfo_support::shell("tput -T" + type + " setaf 2 && printf '\\0' && tput -T" + type + " sgr0",
                                              {{"HOME", kHome}});
    if (tput.exit_status != 0) {
        GTEST_SKIP() << type << " is not installed";
    }
    const auto pieces = terminfo_support::split_nul(tput.out);
    ASSERT_EQ(pieces.size(), 2u);
    const auto result = run_coloured({"--color", "always"}, {{"TERM", type}}, StdoutMode::Pipe);
    EXPECT_EQ(normalized(result.out), pretty_report(pieces[0], pieces[1]));
}

}  // namespace
