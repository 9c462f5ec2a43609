#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/environment.hpp"
#include "cli/options.hpp"
#include "cli/run_config.hpp"

namespace testrun {

// A command line accepted. `stderr_notice` is the `--logfile` deprecation
// warning, to be written to standard error without a line break.
struct ParsedConfig {
    RunConfig config;
    std::optional<std::string> stderr_notice;
};

// The help was asked for: `text` goes to standard output, the exit status is 0.
struct HelpRequested {
    std::string text;
};

// A rejected command line: one line without the "error: " prefix.
struct CliError {
    std::string message;
};

// A malformed setting that stops the program during start-up; reported as a
// failure of the main thread with this message.
struct FatalStop {
    std::string message;
};

using CliOutcome = std::variant<ParsedConfig, HelpRequested, CliError, FatalStop>;

// args[0] is the program name as invoked; the rest are parsed. The parse
// writes nothing and never ends the process.
CliOutcome parse_command_line(std::span<const std::string> args, const Environment& env);

// The runner's option table in help order, with the hidden `nocapture` last.
std::span<const OptionDefinition> runner_options();

std::string help_text(std::string_view program_name);

}  // namespace testrun
