// GoogleTest's command line and GTEST_ settings in a program of the layer,
// run as CI scripts and CMake run them: the listing byte for byte as
// GoogleTest writes it, the filter selecting what GoogleTest selects, and the
// other flags doing what the runner's own options or settings do.
#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "normalize.hpp"
#include "peer_runs.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"
#include "terminfo_support.hpp"

namespace {

using testsupport::normalized;
using Env = std::map<std::string, std::string>;

testsupport::ProgramResult run(const std::string& program, std::vector<std::string> args, Env env = {},
                               std::optional<std::string> directory = std::nullopt) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program(program);
    run.args = std::move(args);
    run.env = std::move(env);
    run.working_directory = std::move(directory);
    return testsupport::run_program(run);
}

// Addresses (a parameter that is a pointer) vary from run to run.
std::string addresses_masked(const std::string& text) {
    // Takes six digits or more, so a short hexadecimal value stays in the comparison: 0x7ffe12ab
    // is masked, 0x1f is not. Being static, the expression is compiled once.
    static const std::regex address("0x[0-9a-f]{6,}");
    return std::regex_replace(text, address, "<ADDRESS>");
}

// GoogleTest's main says where it comes from before anything else.
std::string without_main_line(const std::string& out) {
    // Drops the text through the first newline. Should there be none, find gives npos, npos + 1
    // wraps to 0 and the whole text is kept.
    return out.starts_with("Running main() from ") ? out.substr(out.find('\n') + 1) : out;
}

struct Listing {
    std::string program;
    std::vector<std::string> args;
    Env env;
};

// GoogleTest finds this function through the argument's namespace and prints the parameter with
// it; otherwise it would show the bytes of the struct. It has to stay in the namespace of Listing.
void PrintTo(const Listing& listing, std::ostream* out) {
    *out << listing.program << " " << testing::PrintToString(listing.args) << " "
         << testing::PrintToString(listing.env);
}

class Listings : public testing::TestWithParam<Listing> {};

TEST_P(Listings, AreGoogleTestsByteForByte) {
    const Listing& listing = GetParam();
    std::vector<std::string> args = listing.args;
    args.emplace_back("--gtest_list_tests");
    const auto expected = run(listing.program + "_gtest", args, listing.env);
    const auto result = run(listing.program + "_layer", args, listing.env);
    ASSERT_EQ(expected.exit_status, 0) << expected.err;
    // Two empty listings would compare equal, so this makes sure that there is something to
    // compare.
    EXPECT_NE(without_main_line(expected.out), "");
    // The line about main is taken off the reference only, so the layer fails here if it prints
    // one.
    EXPECT_EQ(addresses_masked(result.out), addresses_masked(without_main_line(expected.out)));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

// Gives fifteen parameters: indexes 0 to 7 are sample1 to sample8, 8 to 12 the fixtures listed
// whole, 13 and 14 the semantics fixture filtered by flag and by setting. New entries belong at
// the end if the indexes in the case names are to stay.
std::vector<Listing> listings() {
    std::vector<Listing> all;
    for (int number = 1; number <= 8; ++number) {
        all.push_back({"sample" + std::to_string(number), {}, {}});
    }
    for (const char* fixture : {"fixture_gtest_semantics", "fixture_gtest_unit_test", "fixture_gtest_printing",
                                "fixture_gtest_no_exceptions", "fixture_gtest_own_main"}) {
        all.push_back({fixture, {}, {}});
    }
    // Colons join the patterns of a filter and those after the dash exclude: cases matching
    // Basics.* or *Sizes* are listed, less those matching *Small/1*.
    all.push_back({"fixture_gtest_semantics", {"--gtest_filter=Basics.*:*Sizes*-*Small/1*"}, {}});
    all.push_back({"fixture_gtest_semantics", {}, {{"GTEST_FILTER", "*Containers*:DISABLED_*.*"}}});
    return all;
}

INSTANTIATE_TEST_SUITE_P(GoogleTest, Listings, testing::ValuesIn(listings()));

// What GoogleTest's filter (and the flag that runs disabled cases) selects,
// by flag and by setting, with the same verdicts.
struct Selection {
    std::vector<std::string> args;
    Env env;
};

void PrintTo(const Selection& selection, std::ostream* out) {
    *out << testing::PrintToString(selection.args) << " " << testing::PrintToString(selection.env);
}

class Filters : public testing::TestWithParam<Selection> {};

// Both builds get identical arguments and settings, and the GoogleTest build supplies the
// expectation. A selection can therefore be added without working out by hand which cases it
// covers.
TEST_P(Filters, SelectTheCasesOfGoogleTest) {
    const Selection& selection = GetParam();
    const peer::GtestRun expected = peer::gtest_run("fixture_gtest_unit_test_gtest", selection.args, selection.env);
    const peer::LayerRun layer = peer::layer_run("fixture_gtest_unit_test_layer", selection.args, selection.env);
    EXPECT_EQ(layer.verdicts, expected.verdicts);
    EXPECT_EQ(layer.journals, expected.journals);
}

// In -Failures.*:Properties.* both patterns exclude, since everything after the dash does; *-*
// admits all cases and then excludes them all. The last selection gives a flag and a setting that
// disagree, Run.* against Current.*, and GoogleTest lets the flag win.
INSTANTIATE_TEST_SUITE_P(
    GoogleTest, Filters,
    testing::Values(Selection{{"--gtest_filter=Current.*"}, {}}, Selection{{"--gtest_filter=*Param*:Typed*"}, {}},
                    Selection{{"--gtest_filter=-Failures.*:Properties.*"}, {}},
                    Selection{{"--gtest_filter=?urrent.Names*:Words/Values.PrintTheParameter/1"}, {}},
                    Selection{{"--gtest_filter=Typed/1.*"}, {}}, Selection{{"--gtest_filter=Nothing.*"}, {}},
                    Selection{{"--gtest_filter="}, {}}, Selection{{"--gtest_filter=*-*"}, {}},
                    Selection{{"--gtest_filter=Run.*", "--gtest_also_run_disabled_tests"}, {}},
                    Selection{{}, {{"GTEST_FILTER", "Current.*:Run.*"}, {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}}},
                    Selection{{"--gtest_filter=Run.*"}, {{"GTEST_FILTER", "Current.*"}}}));

// A run asked for with GoogleTest's flags, and the same run asked for with
// the runner's own options: the same report.
struct Equivalent {
    // googletest and runner are two spellings of one request to the same program. runner_env has
    // an initialiser so that entries may leave it out; the sharding entry is the one that fills
    // it.
    std::vector<std::string> googletest;
    Env googletest_env;
    std::vector<std::string> runner;
    Env runner_env = {};
};

void PrintTo(const Equivalent& equivalent, std::ostream* out) {
    *out << testing::PrintToString(equivalent.googletest) << " " << testing::PrintToString(equivalent.googletest_env)
         << " as " << testing::PrintToString(equivalent.runner) << " " << testing::PrintToString(equivalent.runner_env);
}

// The cases on this fixture belong to the suite GoogleTest/Flags, after the instantiation's
// prefix, so the plain TEST(Flags, ...) below forms a suite of its own.
class Flags : public testing::TestWithParam<Equivalent> {};

TEST_P(Flags, DoWhatTheRunnersOwnOptionsDo) {
    const Equivalent& equivalent = GetParam();
    Env runner_env = equivalent.runner_env;
    // Only the runner's side gets this setting, for its -Z unstable-options; GoogleTest's flags
    // have to work without it. emplace leaves alone a value that the entry has already set.
    runner_env.emplace("TESTRUN_EXPERIMENTAL", "1");
    const auto expected = run("fixture_gtest_own_main_layer", equivalent.runner, runner_env);
    const auto result = run("fixture_gtest_own_main_layer", equivalent.googletest, equivalent.googletest_env);
    EXPECT_EQ(normalized(result.out), normalized(expected.out));
    EXPECT_EQ(result.err, expected.err);
    EXPECT_EQ(result.exit_status, expected.exit_status);
}

const std::vector<std::string> kOneByOne = {"--test-threads", "1"};

// Takes args by value and returns the longer copy, so shared lists such as kOneByOne and one_case
// aren't changed. args come first, then more: with({"-q"}, kOneByOne) gives -q --test-threads 1.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Each entry gives flags, settings, then the runner's own form of both. Seed 7 with
// --gtest_shuffle becomes --shuffle-seed 7, and shard index 1 of 2 is passed on under the TEST_
// names. Next to --exact the GTEST_FILTER setting is outweighed: Other::Passes runs though the
// setting says Main.*. A --gtest_filter flag beside a filter of the runner is refused instead, as
// the next test checks.
INSTANTIATE_TEST_SUITE_P(
    GoogleTest, Flags,
    testing::Values(
        Equivalent{with({"--gtest_also_run_disabled_tests"}, kOneByOne), {}, with({"--include-ignored"}, kOneByOne)},
        Equivalent{with({"--gtest_brief=1"}, kOneByOne), {}, with({"-q"}, kOneByOne)},
        Equivalent{kOneByOne, {{"GTEST_BRIEF", "1"}}, with({"-q"}, kOneByOne)},
        Equivalent{with({"--gtest_color=yes"}, kOneByOne), {}, with({"--color", "always"}, kOneByOne)},
        Equivalent{kOneByOne, {{"GTEST_COLOR", "no"}}, with({"--color", "never"}, kOneByOne)},
        Equivalent{
            with({"--gtest_fail_fast"}, kOneByOne), {}, with({"-Z", "unstable-options", "--fail-fast"}, kOneByOne)},
        Equivalent{with({"--gtest_shuffle", "--gtest_random_seed=7"}, kOneByOne),
                   {},
                   with({"-Z", "unstable-options", "--shuffle-seed", "7"}, kOneByOne)},
        Equivalent{kOneByOne,
                   {{"GTEST_SHUFFLE", "1"}, {"GTEST_RANDOM_SEED", "12"}},
                   with({"-Z", "unstable-options", "--shuffle-seed", "12"}, kOneByOne)},
        Equivalent{kOneByOne,
                   {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "1"}},
                   kOneByOne,
                   {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}}},
        // The runner's own option outweighs GoogleTest's flag.
        Equivalent{
            with({"--gtest_color=yes", "--color", "never"}, kOneByOne), {}, with({"--color", "never"}, kOneByOne)},
        Equivalent{with({"--exact", "Other::Passes"}, kOneByOne),
                   {{"GTEST_FILTER", "Main.*"}},
                   with({"--exact", "Other::Passes"}, kOneByOne)},
        // Flags that change nothing here are accepted.
        Equivalent{with({"--gtest_death_test_style=threadsafe", "--gtest_print_time=0", "--gtest_catch_exceptions=0",
                         "--gtest_break_on_failure", "--gtest_stack_trace_depth=5", "--gtest_print_utf8=0",
                         "--gtest_throw_on_failure", "--gtest_recreate_environments_when_repeating",
                         "--gtest_death_test_use_fork", "--gtest_install_failure_signal_handler",
                         "--gtest_stream_result_to=localhost:9"},
                        kOneByOne),
                   {},
                   kOneByOne}));

// A command line GoogleTest's flags cannot make a run of: an error line, and
// nothing runs.
TEST(Flags, ThatCannotBeTakenStopTheProgram) {
    // Pairs the arguments with the message that follows "error: ". 99999999999 is a number but
    // exceeds 2147483647, the largest signed 32-bit integer, so it is refused like the word twice.
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{"--gtest_no_such_flag"}, "Unrecognized option: 'gtest_no_such_flag'"},
        {{"--gtest_repeat=twice"}, "argument for --gtest_repeat must be a 32-bit integer (was twice)"},
        {{"--gtest_random_seed=99999999999"},
         "argument for --gtest_random_seed must be a 32-bit integer (was 99999999999)"},
        {{"--gtest_filter"}, "--gtest_filter takes a value: --gtest_filter=VALUE"},
        {{"--gtest_filter=Main.*", "Main"},
         "--gtest_filter and the runner's own filters (FILTER..., --skip, --exact) select cases each in their own way: "
         "give one of them"},
    };
    for (const auto& [args, message] : wrong) {
        const auto result = run("fixture_gtest_own_main_layer", args);
        EXPECT_EQ(result.out, "") << testing::PrintToString(args);
        EXPECT_EQ(result.err, "error: " + message + "\n") << testing::PrintToString(args);
        EXPECT_EQ(result.exit_status, 101) << testing::PrintToString(args);
    }
}

// InitGoogleTest takes GoogleTest's flags out of argv and leaves the rest to
// the program's main, as GoogleTest's does; RUN_ALL_TESTS reads argv again,
// after main took its own flags out.
TEST(InitGoogleTest, LeavesTheProgramItsOwnArguments) {
    // GoogleTest's flags and the program's own alternate, so removing only a leading block of
    // flags would be noticed. --gtest_print_time changes nothing in the layer's run but must still
    // be taken out of argv.
    const std::vector<std::string> args = {"--gtest_filter=Other.*", "--mine=1", "--gtest_print_time=0", "--mine=2"};
    auto arguments = [](const std::string& out) {
        std::string lines;
        // The step is at the end of the body: start moves past each newline, or to the end of the
        // text when the last line has none. In that case end is npos, the count given to substr is
        // larger than what is left, and substr takes the rest.
        for (std::size_t start = 0; start < out.size();) {
            const std::size_t end = out.find('\n', start);
            const std::string line = out.substr(start, end - start);
            if (line.starts_with("argument ")) {
                lines += line + "\n";
            }
            start = end == std::string::npos ? out.size() : end + 1;
        }
        return lines;
    };
    const auto expected = run("fixture_gtest_own_main_gtest", args);
    const auto result = run("fixture_gtest_own_main_layer", args);
    // The literal text keeps the comparison after it from passing on two empty lists.
    EXPECT_EQ(arguments(expected.out), "argument --mine=1\nargument --mine=2\n");
    EXPECT_EQ(arguments(result.out), arguments(expected.out));
    // Status 0 also shows that the filter was still obeyed, since Main.Fails would make it 101.
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
}

// Shuffled, the seed the runner reports is the one the cases see.
TEST(Shuffle, TheCasesSeeTheSeedOfTheRun) {
    // No seed is given, so the run picks one. --show-output is needed for the line printed by a
    // passing case to appear.
    const auto result = run("fixture_gtest_own_main_layer", {"--gtest_shuffle", "--show-output"});
    std::smatch shown;
    std::smatch seen;
    ASSERT_TRUE(std::regex_search(result.out, shown, std::regex(R"(running [0-9]+ tests \(shuffle seed: ([0-9]+)\))")))
        << result.out;
    ASSERT_TRUE(std::regex_search(result.out, seen, std::regex(R"(reached seed ([0-9]+))"))) << result.out;
    EXPECT_EQ(shown[1].str(), seen[1].str());
    EXPECT_GE(std::stoi(seen[1].str()), 1);
    EXPECT_LE(std::stoi(seen[1].str()), 99999);
}

// --gtest_repeat: the whole run again, each time after GoogleTest's line; a
// shuffled run takes the next seed each time; the status is a failure when
// any run failed.
TEST(Repeat, RunsTheWholeRunAgain) {
    const std::string repeating = "\nRepeating all tests (iteration ";
    const auto once = run("fixture_gtest_own_main_layer", {"--gtest_filter=Main.Fails"});
    const auto twice = run("fixture_gtest_own_main_layer", {"--gtest_filter=Main.Fails", "--gtest_repeat=2"});
    EXPECT_EQ(normalized(twice.out),
              repeating + "1) . . .\n\n" + normalized(once.out) + repeating + "2) . . .\n\n" + normalized(once.out));
    EXPECT_EQ(twice.exit_status, 101);

    const auto passing = run("fixture_gtest_own_main_layer", {"--gtest_filter=Other.*"}, {{"GTEST_REPEAT", "3"}});
    EXPECT_EQ(passing.exit_status, 0);
    // Masking the number lets the text of one iteration stand for all three; the pattern takes a
    // single digit, enough for up to 9 repeats. The lambda is called on the spot and runs the
    // program once without repeating to get the reference.
    EXPECT_EQ(std::regex_replace(normalized(passing.out), std::regex("iteration [0-9]"), "iteration N"), [&] {
        const std::string one = repeating + "N) . . .\n\n" +
                                normalized(run("fixture_gtest_own_main_layer", {"--gtest_filter=Other.*"}).out);
        return one + one + one;
    }());

    const auto brief =
        run("fixture_gtest_own_main_layer", {"--gtest_filter=Other.*", "--gtest_repeat=2", "--gtest_brief"});
    EXPECT_EQ(brief.out.find(repeating), std::string::npos) << brief.out;

    const auto none = run("fixture_gtest_own_main_layer", {"--gtest_repeat=0"});
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.exit_status, 0);

    const auto shuffled =
        run("fixture_gtest_own_main_layer", {"--gtest_filter=Main.SeesTheSeed", "--gtest_repeat=2", "--gtest_shuffle",
                                             "--gtest_random_seed=99999", "--show-output"});
    // 99999 is the last seed, so the second run wraps to 1. The newline in the searched text
    // matters: without it "reached seed 1" would also match a seed such as 12345.
    EXPECT_NE(shuffled.out.find("reached seed 99999\n"), std::string::npos) << shuffled.out;
    EXPECT_NE(shuffled.out.find("reached seed 1\n"), std::string::npos) << shuffled.out;
}

// --gtest_output (and XML_OUTPUT_FILE, as Bazel sets it): the runner's JUnit
// or JSON report goes to the file, the console's report stays as it is.
TEST(Output, TheReportGoesToTheFileAndTheConsoleStays) {
    const terminfo_support::TempDir directory;
    const std::vector<std::string> one_case = {"--gtest_filter=Main.Fails"};
    const auto plain = run("fixture_gtest_own_main_layer", one_case);
    Env experimental = {{"TESTRUN_EXPERIMENTAL", "1"}};
    const auto junit = run("fixture_gtest_own_main_layer",
                           with(one_case, {"-Z", "unstable-options", "--format", "junit"}), experimental);
    const auto json = run("fixture_gtest_own_main_layer",
                          with(one_case, {"-Z", "unstable-options", "--format", "json"}), experimental);
    // exec_time holds a measured number, possibly with an exponent as in 1.2e-05, hence the e and
    // the minus in the set.
    static const std::regex exec_time(R"("exec_time": [0-9.e-]+)");
    // The failure report in the captured output names the thread's id.
    auto times_masked = [](const std::string& text) {
        return std::regex_replace(normalized(text), exec_time, "\"exec_time\": <T>");
    };

    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string file;
        std::string expected;
    };
    // The order counts, as the runs share one directory. The first entry gives only a directory,
    // so the file is named after the program; the second asks for the same, finds the name taken
    // and must write to a file with _1 instead of overwriting. With no path at all the name is
    // test_detail plus the format's ending.
    const std::vector<Case> cases = {
        {{"--gtest_output=xml:reports/"}, {}, "reports/fixture_gtest_own_main_layer.xml", times_masked(junit.out)},
        {{"--gtest_output=xml:reports/"}, {}, "reports/fixture_gtest_own_main_layer_1.xml", times_masked(junit.out)},
        {{"--gtest_output=xml"}, {}, "test_detail.xml", times_masked(junit.out)},
        {{"--gtest_output=json:deeper/run.json"}, {}, "deeper/run.json", times_masked(json.out)},
        {{}, {{"GTEST_OUTPUT", "json"}}, "test_detail.json", times_masked(json.out)},
        {{}, {{"XML_OUTPUT_FILE", "bazel.xml"}}, "bazel.xml", times_masked(junit.out)},
    };
    for (const Case& each : cases) {
        const auto result = run("fixture_gtest_own_main_layer", with(one_case, each.args), each.env, directory.path());
        EXPECT_EQ(normalized(result.out), normalized(plain.out)) << each.file;
        EXPECT_EQ(result.exit_status, 101) << each.file;
        EXPECT_EQ(times_masked(testsupport::read_file(directory / each.file)), each.expected) << each.file;
    }

    // An unknown format costs the report file and not the run: one warning on standard error, no
    // file, and the usual report on standard output.
    const auto unknown =
        run("fixture_gtest_own_main_layer", with(one_case, {"--gtest_output=html:x.html"}), {}, directory.path());
    EXPECT_EQ(unknown.err, "warning: unrecognized output format \"html\" ignored\n");
    EXPECT_FALSE(std::filesystem::exists(directory / "x.html"));
    EXPECT_EQ(normalized(unknown.out), normalized(plain.out));
}

// Parallel runs are one line away: TESTRUN_THREADS or --test-threads, or the
// suite's own declaration that its cases are independent. Two cases that
// pass only beside each other show it.
TEST(Parallel, IsOneLineAway) {
    const auto by_setting = run("fixture_gtest_meeting", {}, {{"TESTRUN_THREADS", "2"}});
    EXPECT_EQ(by_setting.exit_status, 0) << by_setting.out;
    const auto by_option = run("fixture_gtest_meeting", {"--test-threads", "2"});
    EXPECT_EQ(by_option.exit_status, 0) << by_option.out;
    cpu_set_t available;
    CPU_ZERO(&available);
    ASSERT_EQ(::sched_getaffinity(0, sizeof available, &available), 0);
    // The two runs above ask for two threads by number and are checked before this skip; the
    // declared suite's thread count depends on the processors this process may use.
    if (CPU_COUNT(&available) < 2) {
        GTEST_SKIP() << "one processor: the declared suite runs one case at a time";
    }
    // Neither an option nor a setting is given, so a pass shows that the declaration alone put the
    // two cases beside each other.
    const auto declared = run("fixture_gtest_meeting_independent", {});
    EXPECT_EQ(declared.exit_status, 0) << declared.out;
}

}  // namespace
