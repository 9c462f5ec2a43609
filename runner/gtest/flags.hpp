#pragma once

// GoogleTest's command line and its GTEST_ environment settings, as a
// program of the layer reads them: what InitGoogleTest takes out of argv,
// and how a run of GoogleTest's is told in the runner's terms.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/result.hpp"

namespace testing::internal {

// GoogleTest's flags that change a run here; the others are accepted and
// change nothing (see read_flags).
struct GoogleTestFlags {
    std::optional<std::string> filter;
    // Whether the filter was given on the command line (not only by
    // GTEST_FILTER, which the runner's own filters outweigh).
    bool filter_on_command_line = false;
    bool list_tests = false;
    std::optional<std::string> output;
    int repeat = 1;
    bool shuffle = false;
    int random_seed = 0;
    bool also_run_disabled_tests = false;
    bool brief = false;
    std::optional<std::string> color;
    bool fail_fast = false;
    std::optional<std::string> death_test_style;
};

struct ReadFlags {
    GoogleTestFlags flags;
    // The arguments that are none of GoogleTest's, in their order.
    std::vector<std::string> rest;
};

// Reads GoogleTest's flags from the arguments after the program's name and
// from the environment's GTEST_ settings (a flag wins over its setting, a
// later flag over an earlier one), as GoogleTest 1.12 reads them:
// --gtest_NAME=VALUE, and --gtest_NAME alone for a yes-or-no flag. An
// argument that begins --gtest_ and is none of GoogleTest's flags, or gives
// one a value it cannot take, is an error (one line, without "error: ").
testrun::Result<ReadFlags, std::string> read_flags(std::span<const std::string> args, const testrun::Environment& env);

// Whether a name (Suite.Name) matches a --gtest_filter value: one of its
// positive patterns and none of its negative ones ("*" matches any text, "?"
// any one character, ":" separates patterns, "-" begins the negative ones,
// and no positive one before it stands for "*").
bool filter_matches(std::string_view filter, std::string_view name);

// GoogleTest's name of a runner's case: its first "::" is a ".".
std::string googletest_name(std::string_view name);

// Where --gtest_output=xml|json[:PATH] writes, as GoogleTest decides it
// (test_detail.xml by default; a path that ends in "/" is a directory, in
// which the program's name makes the file, one that does not exist yet), and
// in which form; none for a form GoogleTest does not know, which it ignores
// with a warning (`warning` is set to it).
struct OutputFile {
    bool json = false;
    std::string path;
};
std::optional<OutputFile> output_file(std::string_view value, std::string_view program, std::string& warning);

}  // namespace testing::internal
