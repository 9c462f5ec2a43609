/*
 * Drives a test program from its command line to its exit status. The entry point at the end
 * ignores SIGPIPE, reads the environment, parses the arguments and then either stops early (a bad
 * command line, a help request), lists the tests or runs them. Listing and running both build a
 * report writer over standard output and an optional log file, and both end the process themselves
 * rather than return. Status 0 means success; a failed run, a bad command line or an I/O error
 * gives 101.
 */
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

#include "run/capture.hpp"
#include "cli/cli.hpp"
#include "run/crash.hpp"
#include "base/environment.hpp"
#include "run/execution.hpp"
#include "run/panic.hpp"
#include "base/io.hpp"
#include "report/listing.hpp"
#include "report/report.hpp"
#include "select/selection.hpp"
#include "select/shard.hpp"
#include "terminal/terminal.hpp"
#include "testrun/main.hpp"
#include "report/writer_json.hpp"
#include "report/writer_junit.hpp"
#include "report/writer_pretty.hpp"
#include "report/writer_terse.hpp"

namespace testrun {
namespace {

// Writes to descriptor 2 and drops the result on purpose: a failed write to standard error has no
// better place to be reported.
void write_stderr_directly(std::string_view text) {
    FdOutput err(2);
    (void)err.write(text);
}

[[noreturn]] void io_failure(const IoError& error) {
    write_stderr_directly("error: io error when listing tests: " + error.diagnostic() + "\n");
    exit_process(101);
}

// An explicit choice wins even when output goes to a file. Auto gives colour only when capture is
// on and descriptor 1 is a terminal, so a piped run stays plain.
bool use_color_for(const RunConfig& config) {
    switch (config.color) {
        case ColorMode::Always: return true;
        case ColorMode::Never: return false;
        case ColorMode::Auto: break;
    }
    return !config.no_capture && ::isatty(1) == 1;
}

// The terminal is opened only when colour is wanted; otherwise the console gets a null one. Pretty
// leaves the switch by break, so the last return also serves as the fallback. Only the pretty
// writer is told about threads and time options.
std::unique_ptr<ReportWriter> make_writer(const RunConfig& config, ReportFormat format, StickyOutput& out,
                                          bool multithreaded, bool use_color, const Environment& env) {
    switch (format) {
        case ReportFormat::Json: return make_json_writer(out, config.show_output);
        case ReportFormat::Junit: return make_junit_writer(out, config.show_output);
        case ReportFormat::Terse:
            return make_terse_writer(ConsoleOut(out, use_color ? open_terminal(env) : nullptr, use_color));
        case ReportFormat::Pretty: break;
    }
    return make_pretty_writer(ConsoleOut(out, use_color ? open_terminal(env) : nullptr, use_color), multithreaded,
                              config.time_options);
}

// None means that no log file was asked for, not that opening failed: a failure to create the file
// ends the process here.
std::optional<FileOutput> open_log(const RunConfig& config) {
    if (!config.logfile.has_value()) {
        return std::nullopt;
    }
    IoResult<FileOutput> created = FileOutput::create(*config.logfile);
    if (!created) {
        io_failure(created.error());
    }
    return std::move(created.value());
}

[[noreturn]] void list(const RunConfig& config, std::span<const TestDescriptor* const> tests,
                       const Environment& env) {
    FdOutput out(1);
    // Listings are never coloured; JUnit has no listing form of its own.
    const ReportFormat format = config.format == ReportFormat::Junit ? ReportFormat::Pretty : config.format;
    // Declared before the outputs, which receive a pointer into it, so the log has to stay in
    // place while they are used.
    std::optional<FileOutput> log = open_log(config);
    ReportOutputs outputs(out, log ? &*log : nullptr);
    std::unique_ptr<ReportWriter> writer = make_writer(config, format, outputs.out(), false, false, env);
    if (IoResult<> status = list_tests(config, tests, *writer, outputs); !status) {
        io_failure(status.error());
    }
    exit_process(0);
}

[[noreturn]] void run(const RunConfig& config, std::span<const TestDescriptor* const> tests,
                      const Environment& env) {
    const auto shard = resolve_shard(env);
    if (const auto* message = std::get_if<std::string>(&shard)) {
        write_stderr_directly("error: " + *message + "\n");
        exit_process(101);
    }
    // A reference into the variant above, so that variant must outlive it. An empty optional means
    // the run is not sharded.
    const std::optional<Shard>& this_shard = std::get<std::optional<Shard>>(shard);
    if (this_shard.has_value()) {
        if (IoResult<> status = touch_status_file(*this_shard); !status) {
            write_stderr_directly("error: cannot create the shard status file " + *this_shard->status_file + ": " +
                                  status.error().diagnostic() + "\n");
            exit_process(101);
        }
    }
    const auto thread_count = resolve_thread_count(config, env);
    if (const auto* message = std::get_if<std::string>(&thread_count)) {
        fatal_stop(*message);
    }
    ExecutionSettings settings;
    settings.thread_count = std::get<std::size_t>(thread_count);

    FdOutput out(1);
    std::optional<FileOutput> log = open_log(config);
    ReportOutputs outputs(out, log ? &*log : nullptr);
    std::unique_ptr<ReportWriter> writer =
        make_writer(config, config.format, outputs.out(), settings.thread_count > 1, use_color_for(config), env);
    // The clock starts before the cases are prepared, so the reported time covers preparation and
    // sharding as well as execution.
    const auto started = std::chrono::steady_clock::now();

    PreparedRun prepared = prepare_run(config, tests);
    // The shard is applied to the prepared run, so it has to follow preparation and come before
    // execution.
    if (this_shard.has_value()) {
        apply_shard(prepared, *this_shard);
    }
    Report report(*writer, outputs, config.show_output);

    capture::install_routing();
    crash::install_handlers();
    if (!config.no_capture) {
        capture::install_inheritance_and_terminate_hook();
    }
    const auto seed = resolve_shuffle_seed(config);
    if (const auto* message = std::get_if<std::string>(&seed)) {
        fatal_stop(*message);
    }
    settings.shuffle_seed = std::get<std::optional<std::uint64_t>>(seed);
    settings.stack_size = resolve_stack_size(env);

    IoResult<RunSummary> summary = execute_run(config, prepared, report, settings);
    // Taken before the outcome is examined, so the time spent finishing the report is not counted.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!summary) {
        io_failure(summary.error());
    }
    // Two results are folded together here: an error means the report could not be completed,
    // while a false value is a completed report of a run that did not pass.
    Result<bool, FinishError> passed = report.finish(Duration::from_chrono(elapsed), summary.value().stopped_early);
    if (!passed) {
        if (const auto* fault = std::get_if<CountsDoNotAddUp>(&passed.error())) {
            fatal_stop(fault->message, fault->found_at);
        }
        io_failure(std::get<IoError>(passed.error()));
    }
    exit_process(passed.value() ? 0 : 101);
}

}  // namespace

void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests) {
    // A closed pipe on standard output is an I/O error to report, not a
    // reason to die silently.
    ::signal(SIGPIPE, SIG_IGN);
    set_thread_name("main");
    const Environment env = Environment::from_process();
    const auto backtrace = env.raw("TESTRUN_BACKTRACE");
    // Only an unset variable or exactly "0" turns this off; "1" and even "00" turn it on.
    configure_failure_reports(backtrace.has_value() && *backtrace != "0");

    const std::vector<std::string> args(argv, argv + argc);
    CliOutcome outcome = parse_command_line(args, env);
    if (const auto* error = std::get_if<CliError>(&outcome)) {
        write_stderr_directly("error: " + error->message + "\n");
        exit_process(101);
    }
    if (const auto* help = std::get_if<HelpRequested>(&outcome)) {
        FdOutput out(1);
        if (IoResult<> status = out.write(help->text); !status) {
            io_failure(status.error());
        }
        exit_process(0);
    }
    if (const auto* fatal = std::get_if<FatalStop>(&outcome)) {
        fatal_stop(fatal->message);
    }
    const ParsedConfig& parsed = std::get<ParsedConfig>(outcome);
    if (parsed.stderr_notice.has_value()) {
        write_stderr_directly(*parsed.stderr_notice);
    }
    // The listing never returns, so control reaches the run below only when no listing was
    // requested.
    if (parsed.config.list) {
        list(parsed.config, tests, env);
    }
    run(parsed.config, tests, env);
}

}  // namespace testrun
