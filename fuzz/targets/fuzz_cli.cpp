// The runner's command line: an argument list together with the environment
// settings it reads, through parse_command_line, the function the entry uses.
//
// Input layout: the first byte says which settings are present (bit i for
// the i-th name of kSettings) and whether the program name is given (bit 7);
// the rest is split at NUL bytes into fields: one value per present setting,
// in kSettings order, then the program name when bit 7 is set, then the
// arguments. With bit 7 set and no field left for the program name, the
// argument list is empty altogether.

#include <array>
#include <variant>

#include "base/utf8.hpp"
#include "cli/cli.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace testrun;

// The position of a name is both its bit in the selector byte and its place in the field order, so
// reordering the list changes what an existing input means. Seven names fill bits 0 to 6; an
// eighth would collide with bit 7, which governs the program name.
constexpr std::array<std::string_view, 7> kSettings = {
    "TESTRUN_EXPERIMENTAL", "TESTRUN_NOCAPTURE",        "TESTRUN_SHUFFLE",      "TESTRUN_SHUFFLE_SEED",
    "TESTRUN_TIME_UNIT",    "TESTRUN_TIME_INTEGRATION", "TESTRUN_TIME_DOCTEST",
};
constexpr std::string_view kMarker = "TESTRUN_EXPERIMENTAL";
// Compared in full by check_needs_marker and as a prefix by check_error, so the text has to match
// the parser's message character for character.
constexpr std::string_view kZRefusal =
    "the option `Z` is only accepted on the experimental toolchain (TESTRUN_EXPERIMENTAL set)";

struct Input {
    // The transparent comparator lets setting_on look a name up by string_view without building a
    // string.
    std::map<std::string, std::string, std::less<>> settings;
    std::vector<std::string> args;  // args[0], when present, is the program name
};

// Decodes raw bytes into settings and arguments. Example: selector 0x81 followed by "1", "tool"
// and "--help", separated by NUL bytes, sets TESTRUN_EXPERIMENTAL to "1" and gives the arguments
// "tool" and "--help". With selector 0x01 the same fields give "prog", "tool" and "--help".
Input split_input(std::string_view bytes) {
    Input input;
    // Without a first byte there is no selector to read, and front() on an empty view is
    // undefined, so this case becomes a bare program name with no settings.
    if (bytes.empty()) {
        input.args.emplace_back("prog");
        return input;
    }
    const auto selector = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    std::vector<std::string> fields;
    while (!bytes.empty()) {
        const auto end = bytes.find('\0');
        fields.emplace_back(bytes.substr(0, end));
        // The last field has no NUL after it. There end + 1 would wrap to 0 and yield the same
        // text again, so the loop would never finish. A NUL at the very end adds no extra empty
        // field, while two in a row do produce one between them.
        bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        // A selected setting is present even when the fields have run out; it then holds an empty
        // string. Because next advances only while it is below fields.size(), it stays a valid
        // offset for the insert at the end.
        if (selector & (1u << i)) {
            input.settings.emplace(kSettings[i], next < fields.size() ? fields[next++] : std::string());
        }
    }
    if (selector & 0x80) {
        if (next >= fields.size()) {
            return input;
        }
    } else {
        input.args.emplace_back("prog");
    }
    input.args.insert(input.args.end(), fields.begin() + static_cast<std::ptrdiff_t>(next), fields.end());
    return input;
}

// Compares two outcomes by alternative first and then by content. Once the indexes agree, each
// std::get on b names the alternative it holds and cannot throw; the last line relies on FatalStop
// being the one left over.
bool same(const CliOutcome& a, const CliOutcome& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* x = std::get_if<ParsedConfig>(&a)) {
        const auto& y = std::get<ParsedConfig>(b);
        return x->config == y.config && x->stderr_notice == y.stderr_notice;
    }
    if (const auto* x = std::get_if<HelpRequested>(&a)) {
        return x->text == std::get<HelpRequested>(b).text;
    }
    if (const auto* x = std::get_if<CliError>(&a)) {
        return x->message == std::get<CliError>(b).message;
    }
    return std::get<FatalStop>(a).message == std::get<FatalStop>(b).message;
}

// Short text for failure reports; help output is cut to its first 80 bytes.
std::string describe(const CliOutcome& outcome) {
    if (std::holds_alternative<ParsedConfig>(outcome)) {
        return "config";
    }
    if (const auto* help = std::get_if<HelpRequested>(&outcome)) {
        return "help: " + help->text.substr(0, 80);
    }
    if (const auto* error = std::get_if<CliError>(&outcome)) {
        return "error: " + error->message;
    }
    return "fatal: " + std::get<FatalStop>(outcome).message;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (auto prefix : prefixes) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Tells whether value came from the command line, starting at index 1 to pass over the program
// name. With the prefix "--skip=", the argument "--skip=foo" matches the value "foo"; without a
// prefix only a whole argument counts.
bool is_argument(const std::vector<std::string>& args, std::string_view value, std::string_view attached_prefix = {}) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == value) {
            return true;
        }
        if (!attached_prefix.empty() && args[i].starts_with(attached_prefix) &&
            std::string_view(args[i]).substr(attached_prefix.size()) == value) {
            return true;
        }
    }
    return false;
}

void check_error(const CliError& error) {
    const auto& message = error.message;
    FUZZ_REQUIRE(!message.empty(), message);
    FUZZ_REQUIRE(message.find('\n') == std::string::npos, message);
    FUZZ_REQUIRE(fuzz::is_valid_utf8(message), message);
    // Nothing that moves the cursor, ends a line or starts a terminal
    // sequence reaches the error line raw, whatever the user typed.
    for (char32_t cp : fuzz::code_points(message)) {
        // The bounds exclude the C0 controls, DEL with the C1 controls, and the Unicode line and
        // paragraph separators.
        FUZZ_REQUIRE(cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F) && cp != 0x2028 && cp != 0x2029, message);
    }
    // Only the beginning is compared, since what follows can depend on the input. A new kind of
    // parser error needs its opening words added here.
    FUZZ_REQUIRE(starts_with_any(message, {"Unrecognized option: '", "Argument to option '", "Option '", "argument ",
                                           "The \"", kZRefusal, "Unrecognized option to `Z`",
                                           "the options --include-ignored and --ignored are mutually exclusive"}),
                 message);
}

void check_help(const HelpRequested& help, const Input& input) {
    // Arguments can hold arbitrary bytes, so the expected name goes through the lossy conversion.
    // An empty argument list expects an empty name, which leaves two spaces after "Usage:".
    const std::string program = input.args.empty() ? std::string() : utf8_lossy(input.args.front());
    const std::string head = "Usage: " + program + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    FUZZ_REQUIRE(help.text.starts_with(head), help.text);
    FUZZ_REQUIRE(help.text.ends_with("these tests.\n"), help.text);
    // No value is validated before the help check, so nothing else decides it.
    const auto plain = parse_command_line(input.args, Environment());
    FUZZ_REQUIRE(std::holds_alternative<HelpRequested>(plain) && std::get<HelpRequested>(plain).text == help.text,
                 describe(plain));
}

// Parses again without the toolchain-experimental marker: a parse that used
// experimental options must now stop at the -Z refusal.
void check_needs_marker(const Input& input, std::string_view what) {
    auto settings = input.settings;
    // Every other setting stays in place, so a changed result can only come from the marker.
    // Erasing a marker that was not set does nothing.
    settings.erase(std::string(kMarker));
    const auto without = parse_command_line(input.args, Environment(std::move(settings)));
    const auto* error = std::get_if<CliError>(&without);
    FUZZ_REQUIRE(error != nullptr && error->message == kZRefusal, std::string(what) + " / " + describe(without));
}

bool setting_on(const Input& input, std::string_view name) {
    const auto found = input.settings.find(name);
    // A value that is not valid UTF-8 counts as off, as does exactly "0"; "00" counts as on.
    return found != input.settings.end() && fuzz::is_valid_utf8(found->second) && found->second != "0";
}

void check_config(const ParsedConfig& parsed, const Input& input, const Environment& env) {
    const RunConfig& config = parsed.config;

    // The notice and the log file must appear together, which also makes it valid to dereference
    // config.logfile inside the branch below.
    FUZZ_REQUIRE(config.logfile.has_value() == parsed.stderr_notice.has_value(), std::string());
    if (parsed.stderr_notice) {
        FUZZ_REQUIRE(*parsed.stderr_notice == "warning: `--logfile` is deprecated", *parsed.stderr_notice);
        FUZZ_REQUIRE(fuzz::is_valid_utf8(*config.logfile), *config.logfile);
    }
    FUZZ_REQUIRE(!config.test_threads.has_value() || *config.test_threads > 0, std::string());
    FUZZ_REQUIRE(config.run_tests || config.run_benchmarks, std::string());

    // Free arguments and skip values are whole arguments of the command line.
    for (const auto& filter : config.filters) {
        FUZZ_REQUIRE(is_argument(input.args, filter), filter);
    }
    for (const auto& skip : config.skip) {
        // A skip value may be an argument of its own or be attached, as in "--skip=foo"; filters
        // have no attached form.
        FUZZ_REQUIRE(is_argument(input.args, skip, "--skip="), skip);
    }

    if (config.time_options) {
        const TimeOptions& time = *config.time_options;
        const std::pair<std::string_view, TimeLimits> kinds[] = {
            {"TESTRUN_TIME_UNIT", time.unit_limits},
            {"TESTRUN_TIME_INTEGRATION", time.integration_limits},
            {"TESTRUN_TIME_DOCTEST", time.doc_limits},
        };
        const TimeOptions defaults;
        // Must keep the order of kinds, because the loop pairs the two arrays by index.
        const TimeLimits default_limits[] = {defaults.unit_limits, defaults.integration_limits, defaults.doc_limits};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& [name, limits] = kinds[i];
            FUZZ_REQUIRE(limits.warn <= limits.critical, name);
            if (!env.text(name).has_value()) {
                FUZZ_REQUIRE(limits == default_limits[i], name);
            }
        }
    }

    // Checked in one direction only: no_capture being on without the setting is accepted.
    if (setting_on(input, "TESTRUN_NOCAPTURE")) {
        FUZZ_REQUIRE(config.no_capture, std::string());
    }

    // Any one of these fields marks the configuration as experimental. One that is missing from
    // this list would escape both marker checks below.
    const bool experimental = config.format == ReportFormat::Json || config.format == ReportFormat::Junit ||
                              config.shuffle || config.shuffle_seed.has_value() || config.time_options.has_value() ||
                              config.fail_fast || config.force_run_in_process || config.exclude_should_panic;
    if (experimental) {
        FUZZ_REQUIRE(env.text(kMarker).has_value(), std::string());
        check_needs_marker(input, "experimental config");
    }

    // The program name matters only to the help text.
    if (!input.args.empty()) {
        auto renamed = input.args;
        renamed.front() = "other-name";
        const auto again = parse_command_line(renamed, env);
        FUZZ_REQUIRE(same(again, CliOutcome(parsed)), describe(again));
    }
}

void check_fatal(const FatalStop& stop, const Input& input) {
    FUZZ_REQUIRE(!stop.message.empty(), stop.message);
    FUZZ_REQUIRE(
        starts_with_any(stop.message, {"Duration variable TESTRUN_TIME_", "Duration value in variable TESTRUN_TIME_",
                                       "Test execution warn time should be less or equal to the critical time",
                                       "TESTRUN_SHUFFLE_SEED is `"}),
        stop.message);
    // A fatal stop reads settings that only experimental options consult.
    check_needs_marker(input, stop.message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = split_input(fuzz::as_text(data, size));
    const Environment env(input.settings);

    const CliOutcome outcome = parse_command_line(input.args, env);
    // Comes before same, where two valueless outcomes would have equal indexes and then make
    // std::get throw.
    FUZZ_REQUIRE(!outcome.valueless_by_exception(), std::string());
    // Equal input must give an equal outcome, so a parse that depends on state left by an earlier
    // one shows up here.
    const CliOutcome again = parse_command_line(input.args, env);
    FUZZ_REQUIRE(same(outcome, again), describe(outcome) + " / " + describe(again));

    if (const auto* error = std::get_if<CliError>(&outcome)) {
        check_error(*error);
    } else if (const auto* help = std::get_if<HelpRequested>(&outcome)) {
        check_help(*help, input);
    } else if (const auto* parsed = std::get_if<ParsedConfig>(&outcome)) {
        check_config(*parsed, input, env);
    } else {
        check_fatal(std::get<FatalStop>(outcome), input);
    }
    return 0;
}
