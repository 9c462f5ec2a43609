/*
 * Holds the kSettings table, the README's settings table and the help text to the same set of
 * names, then checks how the thread count and the stack size are worked out from a RunConfig and
 * an Environment. The agreement test reads the README and the public headers from the source
 * directory at run time, so it needs the source tree in place. Names are pulled out of each text
 * with a regular expression and compared as sets.
 */
#include "cli/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "cli/cli.hpp"
#include "run_program.hpp"
#include "std_regex.hpp"

namespace testrun {
namespace {

Environment env_with(std::string name, std::string value) {
    Environment env;
    env.set(std::move(name), std::move(value));
    return env;
}

// Collects capture group 1 of every match, so each pattern passed in needs a group around the
// name. Repeated names collapse into one entry.
std::set<std::string> names_in(const std::string& text, const std::regex& name) {
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

// Both prefixes are needed, as "TESTRUN_" does not begin with "TEST_". Settings with other names
// are not required to appear in the README.
bool is_ours(const std::string& name) { return name.starts_with("TESTRUN_") || name.starts_with("TEST_"); }

// The first column of the rows of the README's settings table.
std::string readme_settings_names_column() {
    const std::string readme = testsupport::read_file(testsupport::source_dir() + "/README.md");
    const auto heading = readme.find("\n### Settings\n");
    if (heading == std::string::npos) {
        ADD_FAILURE() << "README.md has no settings section";
        return "";
    }
    // The table starts at the first line after the heading that begins with a bar, and ends at the
    // next blank line.
    const auto table = readme.find("\n|", heading);
    const auto end = readme.find("\n\n", table);
    std::string column;
    // Steps over the newline that was matched together with the bar, so that line stands on the
    // first character of a row.
    std::size_t line = table + 1;
    while (line < end) {
        const auto next = readme.find('\n', line);
        const std::string row = readme.substr(line, next - line);
        // Searching from position 1 passes the leading bar and finds the one closing the first
        // cell: "| `A` | text |" is cut to "| `A` ". Names mentioned in later columns are thereby
        // left out.
        column += row.substr(0, row.find('|', 1)) + "\n";
        line = next + 1;
    }
    return column;
}

TEST(Settings, TheTableTheReadmeAndTheHelpAgree) {
    std::set<std::string> table;
    for (const Setting& setting : kSettings) {
        // insert() reports false in second when the name is already there, which is how a
        // duplicate entry is caught.
        EXPECT_TRUE(table.insert(std::string(setting.name)).second) << "listed twice: " << setting.name;
        EXPECT_FALSE(setting.meaning.empty()) << setting.name;
    }

    const std::set<std::string> readme = names_in(readme_settings_names_column(), std::regex("`([A-Z][A-Z0-9_]*)`"));
    for (const auto& name : readme) {
        EXPECT_TRUE(table.contains(name)) << "the README's settings table has " << name << ", the runner's has not";
    }
    for (const auto& name : table) {
        if (is_ours(name)) {
            EXPECT_TRUE(readme.contains(name)) << name << " is missing from the README's settings table";
        }
    }

    // The help also names the markers of the public interface; whatever else
    // it names must be a setting.
    std::set<std::string> macros;
    const std::regex define("#define ([A-Z][A-Z0-9_]*)");
    for (const auto& header :
         std::filesystem::directory_iterator(testsupport::source_dir() + "/runner/include/testrun")) {
        // Every macro defined in a header directly in this directory counts as a name the help may
        // mention.
        macros.merge(names_in(testsupport::read_file(header.path().string()), define));
    }
    std::size_t settings_named = 0;
    // Group 1 is the outer pair of parentheses and so yields the whole name; the inner pair only
    // chooses the prefix.
    for (const auto& name : names_in(help_text("prog"), std::regex("\\b((TESTRUN|TEST)_[A-Z0-9_]+)"))) {
        if (table.contains(name)) {
            ++settings_named;
        } else {
            EXPECT_TRUE(macros.contains(name)) << "the help names " << name << ", which is not a setting";
        }
    }
    // Without this the loop would also pass if the pattern found nothing in the help.
    EXPECT_GT(settings_named, 0u);
}

TEST(Settings, ThreadCountResolution) {
    RunConfig config;
    // Set along with the variable to show which one wins: 2 from the config beats 4 from the
    // environment, and 4 applies once the config value is reset.
    config.test_threads = 2;
    Environment env = env_with("TESTRUN_THREADS", "4");
    EXPECT_EQ(resolve_thread_count(config, env).value(), 2u);
    config.test_threads.reset();
    EXPECT_EQ(resolve_thread_count(config, env).value(), 4u);
    EXPECT_EQ(resolve_thread_count(config, env_with("TESTRUN_THREADS", "+3")).value(), 3u);
    // Zero, a negative number, a word and a number beyond 64 bits are all refused with the same
    // message, which quotes the value as given.
    for (const char* bad : {"0", "", "-1", "four", "99999999999999999999999"}) {
        EXPECT_EQ(resolve_thread_count(config, env_with("TESTRUN_THREADS", bad)).error(),
                  std::string("TESTRUN_THREADS is `") + bad + "`, should be a positive integer.");
    }
    // A value that is not valid text is as good as absent.
    EXPECT_GE(resolve_thread_count(config, env_with("TESTRUN_THREADS", "\xff")).value(), 1u);
}

// Unlike the thread count, an unusable value such as "lots" is no error here: the default of 2 MiB
// is used. A leading plus sign is accepted, and 4194304 is 4 MiB.
TEST(Settings, StackSizeSetting) {
    EXPECT_EQ(resolve_stack_size(Environment()), 2u * 1024 * 1024);
    EXPECT_EQ(resolve_stack_size(env_with("TESTRUN_MIN_STACK", "+4194304")), 4u * 1024 * 1024);
    EXPECT_EQ(resolve_stack_size(env_with("TESTRUN_MIN_STACK", "lots")), 2u * 1024 * 1024);
    EXPECT_GE(resolve_stack_size(env_with("TESTRUN_MIN_STACK", "1")), 16u * 1024);
    // A stack too small for printf is raised to the floor, which the default clears.
    EXPECT_GT(stack_size_floor(), kStackRoomFloor);
    EXPECT_EQ(resolve_stack_size(env_with("TESTRUN_MIN_STACK", "16384")), stack_size_floor());
    // Keeps the default above the floor; otherwise the 2 MiB expected at the top of this test
    // would be raised too.
    EXPECT_LT(stack_size_floor(), kDefaultStackSize);
}

}  // namespace
}  // namespace testrun
