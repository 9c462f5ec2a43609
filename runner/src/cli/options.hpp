#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace testrun {

// A general command-line option parser: a table of definitions in,
// occurrences and free arguments out. It knows nothing about tests.

enum class OptionKind : std::uint8_t {
    Flag,             // no argument, at most once
    Value,            // exactly one argument, at most once
    RepeatableValue,  // one argument each time, any number of times
};

// At least one of the two names is present. An option with both is known by
// its long name. The views must outlive every parse result made from them.
struct OptionDefinition {
    std::optional<char> short_name;
    std::optional<std::string_view> long_name;
    std::string_view hint;  // empty for a flag
    std::string_view help;  // may hold several lines
    OptionKind kind = OptionKind::Flag;
};

// One occurrence on the command line: a flag's carries nothing.
struct OptionOccurrence {
    std::optional<std::string> value;

    friend bool operator==(const OptionOccurrence&, const OptionOccurrence&) = default;
};

class ParsedOptions {
public:
    ParsedOptions(std::vector<OptionDefinition> definitions, std::vector<std::vector<OptionOccurrence>> occurrences,
                  std::vector<std::string> free_arguments);

    // Each query names an option by its long name or by its one-character
    // short name; a name the table does not define never occurred.
    bool occurred(std::string_view name) const;
    // The argument of its first (for a non-repeatable option, only) occurrence.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;

    // Per definition, in table order, its occurrences in command-line order.
    const std::vector<std::vector<OptionOccurrence>>& occurrences() const { return occurrences_; }
    const std::vector<std::string>& free_arguments() const { return free_arguments_; }

private:
    const std::vector<OptionOccurrence>* find(std::string_view name) const;

    std::vector<OptionDefinition> definitions_;
    std::vector<std::vector<OptionOccurrence>> occurrences_;
    std::vector<std::string> free_arguments_;
};

// A one-line parse failure, without any prefix.
struct OptionError {
    std::string message;

    friend bool operator==(const OptionError&, const OptionError&) = default;
};

// `args` are the arguments after the program's own name.
Result<ParsedOptions, OptionError> parse_options(std::span<const OptionDefinition> definitions,
                                                 std::span<const std::string> args);

// brief, an empty line, "Options:" and one row block per definition, each
// line ending in LF.
std::string usage_block(std::string_view brief, std::span<const OptionDefinition> definitions);

}  // namespace testrun
