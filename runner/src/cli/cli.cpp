/*
 * Turns the runner's command line and environment settings into a run configuration, a help text
 * or an error. Control enters at parse_command_line, which refuses arguments that are not UTF-8,
 * splits the rest against the option table, answers a help request and otherwise hands the split
 * options to validate. There each option is checked and copied into a RunConfig, with some
 * settings standing in for absent options. A bad command line comes back as a CliError, while a
 * malformed environment value comes back as a FatalStop. Nothing is printed here; the outcome
 * carries the text to its caller.
 */
#include "cli/cli.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "base/escape.hpp"
#include "base/numbers.hpp"
#include "base/utf8.hpp"
#include "cli/settings.hpp"

namespace testrun {

namespace {

// These names serve both lookups and messages. The help texts below spell the TESTRUN_ variables
// out as literals, so a change to a setting's name does not reach them and they need the same edit
// by hand.
constexpr std::string_view kExperimentalMarker = setting::kExperimental.name;
constexpr std::string_view kNoCaptureSetting = setting::kNoCapture.name;
constexpr std::string_view kShuffleSetting = setting::kShuffle.name;
constexpr std::string_view kShuffleSeedSetting = setting::kShuffleSeed.name;
constexpr std::string_view kUnitTimeSetting = setting::kUnitTime.name;
constexpr std::string_view kIntegrationTimeSetting = setting::kIntegrationTime.name;
constexpr std::string_view kDocTimeSetting = setting::kDocTime.name;
constexpr std::string_view kTestOnlySetting = setting::kTestOnly.name;

// What the gate messages call the build that accepts the experimental
// options: here, a run with the marker set, which they name.
constexpr std::string_view kExperimentalToolchain = "experimental toolchain (TESTRUN_EXPERIMENTAL set)";

constexpr std::string_view kColorHelp =
    "Configure coloring of output:\n"
    "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
    "always = always colorize output;\n"
    "never  = never colorize output;";

// The four words must stay in step with the comparisons in validate, which match them exactly.
// json and junit are also refused there unless -Z unstable-options was accepted, a condition this
// text leaves out.
constexpr std::string_view kFormatHelp =
    "Configure formatting of output:\n"
    "pretty = Print verbose output;\n"
    "terse  = Display one character per test;\n"
    "json   = Output a json document;\n"
    "junit  = Output a JUnit document";

// unstable-options is the one value validate accepts after -Z, and even that is refused when the
// marker setting is absent.
constexpr std::string_view kUnstableHelp =
    "Enable the flags that only the experimental toolchain (TESTRUN_EXPERIMENTAL set) accepts:\n"
    "unstable-options = Allow use of experimental features";

// The variables and the format described here are what read_time_limits parses, so a change to
// either belongs in both places.
constexpr std::string_view kReportTimeHelp =
    "Show execution time of each test.\n"
    "\n"
    "Threshold values for colorized output can be configured via\n"
    "`TESTRUN_TIME_UNIT`, `TESTRUN_TIME_INTEGRATION` and\n"
    "`TESTRUN_TIME_DOCTEST` environment variables.\n"
    "\n"
    "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
    "is 0.5 seconds, and the critical time is 2 seconds.\n"
    "\n"
    "Not available for --format=terse";

// This option does not need --report-time beside it: validate fills the time options for either
// flag, and this one additionally sets fail_on_overrun.
constexpr std::string_view kEnsureTimeHelp =
    "Treat excess of the test execution time limit as error.\n"
    "\n"
    "Threshold values for this option can be configured via\n"
    "`TESTRUN_TIME_UNIT`, `TESTRUN_TIME_INTEGRATION` and\n"
    "`TESTRUN_TIME_DOCTEST` environment variables.\n"
    "\n"
    "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "\n"
    "`CRITICAL_TIME` here means the limit that should not be exceeded by test.";

// Builds the common table entry: no short letter, an empty value placeholder and no argument.
// Options with a letter or a value are written out in full in the table.
constexpr OptionDefinition flag(std::string_view long_name, std::string_view help) {
    return {std::nullopt, long_name, "", help, OptionKind::Flag};
}

// validate and parse_command_line look options up by these exact strings, so a renamed entry must
// be renamed there too. Z has no long name and is looked up by its letter, while h and q are
// looked up as help and quiet. The order matters at the end: help_text drops the last entry, so
// nocapture must stay last and new options go before it.
constexpr std::array kOptions = {
    flag("include-ignored", "Run ignored and not ignored tests"),
    flag("ignored", "Run only ignored tests"),
    flag("force-run-in-process", "Forces tests to run in-process when panic=abort"),
    flag("exclude-should-panic", "Excludes tests marked as should_panic"),
    flag("test", "Run tests and not benchmarks"),
    flag("bench", "Run benchmarks instead of tests"),
    flag("list", "List all tests and benchmarks"),
    flag("fail-fast", "Don't start new tests after the first failure"),
    OptionDefinition{'h', "help", "", "Display this message", OptionKind::Flag},
    OptionDefinition{std::nullopt, "logfile", "PATH", "Write logs to the specified file (deprecated)",
                     OptionKind::Value},
    flag("no-capture", "don't capture stdout/stderr of each task, allow printing directly"),
    OptionDefinition{std::nullopt, "test-threads", "n_threads", "Number of threads used for running tests in parallel",
                     OptionKind::Value},
    OptionDefinition{std::nullopt, "skip", "FILTER",
                     "Skip tests whose names contain FILTER (this flag can be used multiple times)",
                     OptionKind::RepeatableValue},
    OptionDefinition{'q', "quiet", "", "Display one character per test instead of one line. Alias to --format=terse",
                     OptionKind::Flag},
    flag("exact", "Exactly match filters rather than by substring"),
    OptionDefinition{std::nullopt, "color", "auto|always|never", kColorHelp, OptionKind::Value},
    OptionDefinition{std::nullopt, "format", "pretty|terse|json|junit", kFormatHelp, OptionKind::Value},
    flag("show-output", "Show captured stdout of successful tests"),
    OptionDefinition{'Z', std::nullopt, "unstable-options", kUnstableHelp, OptionKind::Value},
    flag("report-time", kReportTimeHelp),
    flag("ensure-time", kEnsureTimeHelp),
    flag("shuffle", "Run tests in random order"),
    OptionDefinition{std::nullopt, "shuffle-seed", "SEED",
                     "Run tests in random order; seed the random number generator with SEED", OptionKind::Value},
    // Accepted for old command lines; the help does not show it.
    flag("nocapture", "Deprecated, use `--no-capture`"),
};

// help_text puts this after the option list. The sentence on TESTRUN_NOCAPTURE mirrors
// setting_is_on, where "0" is the one text value that counts as off.
constexpr std::string_view kClosingText =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag or by setting TESTRUN_NOCAPTURE to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `TESTRUN_TEST` - Indicates a function is a test to be run. This function\n"
    "                     takes no arguments.\n"
    "    `TESTRUN_BENCH` - Indicates a function is a benchmark to be run. This\n"
    "                      function takes one argument (testrun::Bencher&).\n"
    "    `testrun::should_panic` - This function (also labeled with `TESTRUN_TEST`) will\n"
    "                              pass if the code causes a panic (a failed check,\n"
    "                              TESTRUN_FAIL or a thrown exception). A message may be\n"
    "                              given, which the failure string must contain:\n"
    "                              TESTRUN_TEST(name, testrun::should_panic(\"expected text\"))\n"
    "    `testrun::ignore` - When applied to a function which is already attributed as a\n"
    "                        test, then the test runner will ignore these tests during\n"
    "                        normal test runs. Running with --ignored or --include-ignored will run\n"
    "                        these tests.\n";

// Only builds the message; callers test the experimental state first. For "shuffle" and "flag" it
// begins: The "shuffle" flag is only accepted on the experimental toolchain. The kind word is
// "flag", "option" or "format", to suit what was refused.
CliError experimental_gate(std::string_view name, std::string_view kind_word) {
    return {"The \"" + std::string(name) + "\" " + std::string(kind_word) + " is only accepted on the " +
            std::string(kExperimentalToolchain) + " with -Z unstable-options"};
}

// An absent setting is off and so is exactly "0". Other text turns it on, so "false" or "00" count
// as on.
bool setting_is_on(const Environment& env, std::string_view name) {
    const auto value = env.text(name);
    return value.has_value() && *value != "0";
}

// Reads one WARN,CRITICAL setting; `fallback` when the setting is absent or
// not valid text.
Result<TimeLimits, FatalStop> read_time_limits(const Environment& env, std::string_view name, TimeLimits fallback) {
    // An absent setting is no error: the caller's defaults come back unchanged, both limits
    // together. A setting that is present must supply both numbers, as one cannot be given alone.
    const auto value = env.text(name);
    if (!value.has_value()) {
        return fallback;
    }
    // Only the first comma splits the value. "500,2000" gives "500" and "2000"; "1,2,3" gives "1"
    // and "2,3", and that second part goes to the number parser whole.
    const auto comma = value->find(',');
    if (comma == std::string_view::npos) {
        return Unexpected(FatalStop{"Duration variable " + std::string(name) +
                                    " expected to have 2 numbers separated by comma, but got " + std::string(*value)});
    }
    const std::string_view parts[] = {value->substr(0, comma), value->substr(comma + 1)};
    std::uint64_t millis[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto parsed = parse_u64(parts[i]);
        if (!parsed) {
            return Unexpected(FatalStop{"Duration value in variable " + std::string(name) +
                                        " is expected to be a number, but got " + std::string(parts[i])});
        }
        millis[i] = parsed.value();
    }
    // Equal limits pass, so "500,500" is accepted while "2000,500" is refused.
    if (millis[0] > millis[1]) {
        return Unexpected(FatalStop{"Test execution warn time should be less or equal to the critical time"});
    }
    return TimeLimits{Duration::from_millis(millis[0]), Duration::from_millis(millis[1])};
}

// The validation steps after the split, in their fixed order.
CliOutcome validate(const ParsedOptions& parsed, const Environment& env) {
    // The first failing step decides the outcome, so moving a step changes which error is reported
    // when several things are wrong. The experimental state has to be settled first because the
    // gates below depend on it.
    RunConfig config;

    bool experimental = false;
    // The marker is checked before the value: without it, even a misspelled -Z value gets the
    // toolchain message. Presence is enough for the marker, so unlike the settings read through
    // setting_is_on, a value of "0" still counts.
    if (const auto unstable = parsed.value("Z")) {
        if (!env.text(kExperimentalMarker).has_value()) {
            return CliError{"the option `Z` is only accepted on the " + std::string(kExperimentalToolchain)};
        }
        if (*unstable != "unstable-options") {
            return CliError{"Unrecognized option to `Z`"};
        }
        experimental = true;
    }

    // Each name is paired with the field it sets, so one loop does both gate and assignment. When
    // several of these flags are refused, the table order picks the one named in the error.
    const std::pair<std::string_view, bool*> gated_flags[] = {
        {"force-run-in-process", &config.force_run_in_process},
        {"exclude-should-panic", &config.exclude_should_panic},
        {"fail-fast", &config.fail_fast},
    };
    for (const auto& [name, field] : gated_flags) {
        if (parsed.occurred(name)) {
            if (!experimental) {
                return experimental_gate(name, "flag");
            }
            *field = true;
        }
    }

    const bool report_time = parsed.occurred("report-time");
    const bool ensure_time = parsed.occurred("ensure-time");
    if (report_time && !experimental) {
        return experimental_gate("report-time", "flag");
    }
    if (ensure_time && !experimental) {
        return experimental_gate("ensure-time", "flag");
    }
    // The time settings are read only when one of the two flags is given, so a malformed value in
    // them cannot stop a run that does not use them.
    if (report_time || ensure_time) {
        TimeOptions options;
        options.fail_on_overrun = ensure_time;
        const std::pair<std::string_view, TimeLimits*> settings[] = {
            {kUnitTimeSetting, &options.unit_limits},
            {kIntegrationTimeSetting, &options.integration_limits},
            {kDocTimeSetting, &options.doc_limits},
        };
        // The limits already in options act as fallbacks, so an absent setting writes the same
        // values back. The pointers refer to the local options, which is why it is copied into
        // config only after the loop.
        for (const auto& [name, limits] : settings) {
            auto read = read_time_limits(env, name, *limits);
            if (!read) {
                return std::move(read).error();
            }
            *limits = *read;
        }
        config.time_options = options;
    }

    // The flag takes precedence and is refused without the experimental state. The setting is
    // merely ignored in that case, so leaving it in the environment does not break an ordinary
    // run.
    if (parsed.occurred("shuffle")) {
        if (!experimental) {
            return experimental_gate("shuffle", "flag");
        }
        config.shuffle = true;
    } else if (experimental) {
        config.shuffle = setting_is_on(env, kShuffleSetting);
    }

    // A seed on the command line keeps the environment's seed from being read at all, even a
    // malformed one. Either source fills shuffle_seed alone and leaves config.shuffle as the step
    // above set it.
    if (const auto seed = parsed.value("shuffle-seed")) {
        if (!experimental) {
            return experimental_gate("shuffle-seed", "option");
        }
        const auto number = parse_u64(*seed);
        if (!number) {
            return CliError{"argument for --shuffle-seed must be a number (error: " +
                            std::string(reason_text(number.error())) + ")"};
        }
        config.shuffle_seed = number.value();
    } else if (experimental) {
        // A present value must be a seed, even when it is not valid text:
        // running in some other order than the one asked for would mislead.
        if (const auto value = env.raw(kShuffleSeedSetting)) {
            const auto number = parse_u64(*value);
            if (!number) {
                return FatalStop{std::string(kShuffleSeedSetting) + " is `" + utf8_lossy(*value) +
                                 "`, should be a number."};
            }
            config.shuffle_seed = number.value();
        }
    }

    const bool include_ignored = parsed.occurred("include-ignored");
    const bool quiet = parsed.occurred("quiet");
    config.exact = parsed.occurred("exact");
    config.list = parsed.occurred("list");
    config.skip = parsed.values("skip");
    config.run_benchmarks = parsed.occurred("bench");
    // With neither flag only tests run, with --bench alone only benchmarks, and with --bench
    // --test both. --test alone changes nothing.
    config.run_tests = !config.run_benchmarks || parsed.occurred("test");

    config.logfile = parsed.value("logfile");

    const bool only_ignored = parsed.occurred("ignored");
    // Both flags are read before the mode is chosen, because the conditional below would otherwise
    // let --include-ignored win silently.
    if (include_ignored && only_ignored) {
        return CliError{"the options --include-ignored and --ignored are mutually exclusive"};
    }
    config.ignored_mode = include_ignored ? IgnoredMode::Include
                          : only_ignored  ? IgnoredMode::Only
                                          : IgnoredMode::NotRun;

    // The setting counts only when no filter was given on the command line; the two are never
    // combined. Its whole value becomes a single filter, and an empty value is skipped rather than
    // added as an empty filter.
    config.filters = parsed.free_arguments();
    // A test bridge (Bazel's --test_filter) passes its filter this way.
    if (const auto only = env.text(kTestOnlySetting); config.filters.empty() && only.has_value() && !only->empty()) {
        config.filters.emplace_back(*only);
    }

    // The old and new spellings and the setting are equal here, and one is enough. No option turns
    // capture back on when the setting has disabled it.
    config.no_capture =
        parsed.occurred("nocapture") || parsed.occurred("no-capture") || setting_is_on(env, kNoCaptureSetting);

    if (const auto threads = parsed.value("test-threads")) {
        const auto number = parse_size(*threads);
        if (!number) {
            return CliError{"argument for --test-threads must be a number > 0 (error: " +
                            std::string(reason_text(number.error())) + ")"};
        }
        // Zero parses as a number, so it needs its own check. Without the option, test_threads
        // keeps the value RunConfig gives it.
        if (number.value() == 0) {
            return CliError{"argument for --test-threads must not be 0"};
        }
        config.test_threads = number.value();
    }

    if (const auto color = parsed.value("color")) {
        if (*color == "auto") {
            config.color = ColorMode::Auto;
        } else if (*color == "always") {
            config.color = ColorMode::Always;
        } else if (*color == "never") {
            config.color = ColorMode::Never;
        } else {
            return CliError{"argument for --color must be auto, always, or never (was " + shown_on_one_line(*color) +
                            ")"};
        }
    }

    // An explicit format overrides --quiet: "--quiet --format=pretty" gives pretty output. --quiet
    // matters only in the last branch, when no format was given.
    if (const auto format = parsed.value("format")) {
        if (*format == "pretty") {
            config.format = ReportFormat::Pretty;
        } else if (*format == "terse") {
            config.format = ReportFormat::Terse;
        } else if (*format == "json" || *format == "junit") {
            // The gate sits inside this branch so that pretty and terse stay usable without the
            // experimental state. The format's own name goes into the message, as in: The "json"
            // format.
            if (!experimental) {
                return experimental_gate(*format, "format");
            }
            config.format = *format == "json" ? ReportFormat::Json : ReportFormat::Junit;
        } else {
            return CliError{"argument for --format must be pretty, terse, json or junit (was " +
                            shown_on_one_line(*format) + ")"};
        }
    } else {
        config.format = quiet ? ReportFormat::Terse : ReportFormat::Pretty;
    }

    config.show_output = parsed.occurred("show-output");

    // The deprecated option still takes effect through config.logfile; the warning travels beside
    // the configuration for the caller to show. The check has to come before config is moved into
    // the result.
    std::optional<std::string> notice;
    if (config.logfile.has_value()) {
        notice = "warning: `--logfile` is deprecated";
    }
    return ParsedConfig{std::move(config), std::move(notice)};
}

}  // namespace

// The span refers to a table with static storage, so it remains valid for the whole program.
std::span<const OptionDefinition> runner_options() { return kOptions; }

std::string help_text(std::string_view program_name) {
    // Leaves out the last table entry, the deprecated nocapture. Whichever option stands last
    // would be hidden in its place.
    const auto shown = runner_options().first(runner_options().size() - 1);
    std::string text = usage_block("Usage: " + std::string(program_name) + " [OPTIONS] [FILTERS...]", shown);
    text += "\n\n";
    text += kClosingText;
    return text;
}

CliOutcome parse_command_line(std::span<const std::string> args, const Environment& env) {
    // The first argument is the program name. An empty list is kept as it is, since subspan(1) on
    // an empty span is undefined behavior.
    const std::span<const std::string> options = args.empty() ? args : args.subspan(1);
    // Everything below compares and echoes text, so bytes that are not text
    // are refused up front, naming the argument by its place after the program name.
    for (std::size_t i = 0; i < options.size(); ++i) {
        // Counting starts at 1 for the first argument after the program name, so options[0] is
        // reported as argument 1. The program name itself is not checked here, which is why the
        // help path decodes it lossily.
        if (!is_valid_utf8(options[i])) {
            return CliError{"argument " + std::to_string(i + 1) + " is not valid UTF-8: " + quoted(options[i])};
        }
    }

    const auto split = parse_options(runner_options(), options);
    if (!split) {
        return CliError{split.error().message};
    }
    const ParsedOptions& parsed = *split;

    // Help is answered after the split but before validate. A command line that cannot be split
    // therefore still reports its error, while "--help --shuffle" shows the help even where
    // --shuffle would be refused.
    if (parsed.occurred("help")) {
        const std::string program_name = args.empty() ? std::string() : utf8_lossy(args.front());
        return HelpRequested{help_text(program_name)};
    }
    return validate(parsed, env);
}

}  // namespace testrun
