// The entry: from the command line to the program's outcome, listing or
// running the cases. With process.* it is the only code that sees every
// folder; it ends nothing itself but hands its outcome to exit_process.
#include <chrono>
#include <csignal>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

#include "base/environment.hpp"
#include "base/io.hpp"
#include "cli/cli.hpp"
#include "cli/settings.hpp"
#include "process.hpp"
#include "report/listing.hpp"
#include "report/report.hpp"
#include "report/writer_json.hpp"
#include "report/writer_junit.hpp"
#include "report/writer_pretty.hpp"
#include "report/writer_terse.hpp"
#include "run/authoring/registry.hpp"
#include "run/capture/capture.hpp"
#include "run/context/thread_name.hpp"
#include "run/faults/crash.hpp"
#include "run/faults/failure_report.hpp"
#include "run/faults/interruption.hpp"
#include "run/interpose/interpose.hpp"
#include "run/isolation/supervisor.hpp"
#include "run/threads/run_loop.hpp"
#include "select/selection.hpp"
#include "select/shard.hpp"
#include "terminal/terminal.hpp"
#include "testrun/main.hpp"

namespace testrun {
namespace {

bool use_color_for(const RunConfig& config) {
    switch (config.color) {
        case ColorMode::Always: return true;
        case ColorMode::Never: return false;
        case ColorMode::Auto: break;
    }
    return !config.no_capture && ::isatty(1) == 1;
}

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

IoResult<std::optional<FileOutput>> open_log(const RunConfig& config) {
    if (!config.logfile.has_value()) {
        return std::optional<FileOutput>();
    }
    IoResult<FileOutput> created = FileOutput::create(*config.logfile);
    if (!created) {
        return Unexpected(created.error());
    }
    return std::optional<FileOutput>(std::move(created.value()));
}

// A report file and the writer that writes it.
struct OpenReportFile {
    ReplacingFile file;
    std::unique_ptr<ReportWriter> writer;
};

// Creates each report file and gives it a writer of every event of `report`.
// A deque, because the outputs refer to the files where they stand.
Result<std::deque<OpenReportFile>, ErrorLine> open_report_files(std::span<const ReportFile> files,
                                                                const RunConfig& config, ReportOutputs& outputs,
                                                                Report& report) {
    std::deque<OpenReportFile> opened;
    for (const ReportFile& file : files) {
        IoResult<ReplacingFile> created = ReplacingFile::create(file.path);
        if (!created) {
            return Unexpected(
                ErrorLine{"cannot create the report file " + file.path + ": " + created.error().diagnostic()});
        }
        OpenReportFile& open = opened.emplace_back(OpenReportFile{std::move(created.value()), nullptr});
        StickyOutput& out = outputs.add_file(open.file);
        open.writer = file.format == ReportFile::Format::Junit ? make_junit_writer(out, config.show_output)
                                                               : make_json_writer(out, config.show_output);
        report.add_writer(*open.writer);
    }
    return opened;
}

// Puts the report files in place, once their reports are complete.
Result<void, ErrorLine> commit_report_files(std::deque<OpenReportFile>& files) {
    for (OpenReportFile& open : files) {
        if (IoResult<> status = open.file.commit(); !status) {
            return Unexpected(ErrorLine{"cannot put the report file " + open.file.path() +
                                        " in place: " + status.error().diagnostic()});
        }
    }
    return {};
}

ProgramOutcome list(const RunConfig& config, std::span<const TestDescriptor* const> tests, const Environment& env) {
    FdOutput out(1);
    // Listings are never coloured; JUnit has no listing form of its own.
    const ReportFormat format = config.format == ReportFormat::Junit ? ReportFormat::Pretty : config.format;
    IoResult<std::optional<FileOutput>> log = open_log(config);
    if (!log) {
        return Unexpected(OutputFailure{log.error()});
    }
    std::optional<FileOutput>& log_file = log.value();
    ReportOutputs outputs(out, log_file ? &*log_file : nullptr);
    std::unique_ptr<ReportWriter> writer = make_writer(config, format, outputs.out(), false, false, env);
    if (IoResult<> status = list_tests(config, tests, *writer, outputs); !status) {
        return Unexpected(OutputFailure{status.error()});
    }
    return ProgramEnd{kExitSuccess};
}

// A worker runs the cases its supervisor orders and reports nothing itself:
// the events go to the supervisor, and so does a crash's report. `prepared`
// is the supervisor's own run when the worker is forked from it.
ProgramOutcome work(const supervision::WorkerLink& link, const RunConfig& config, const PreparedRun& prepared,
                    RunLoopSettings settings, const Environment& env) {
    capture::install_routing();
    if (!config.no_capture) {
        capture::install_inheritance_and_terminate_hook();
    }
    crash::install_handlers();
    interruption::install_handlers(kExitFailure, interruption::Role::Worker);
    // The supervisor started the worker with both blocked, so that neither
    // could end it before it could cut the run short.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    settings.stack_size = resolve_stack_size(env);
    const bool left_running = supervision::run_worker(link, config, prepared, settings);
    return ProgramEnd{kExitSuccess, left_running};
}

// A worker started anew, as the program with the supervisor's arguments.
ProgramOutcome run_as_worker(const supervision::WorkerLink& link, const RunConfig& config,
                             std::span<const TestDescriptor* const> tests, const std::optional<Shard>& shard,
                             RunLoopSettings settings, const Environment& env) {
    PreparedRun prepared = prepare_run(config, tests);
    if (shard.has_value()) {
        apply_shard(prepared, *shard);
    }
    return work(link, config, prepared, settings, env);
}

// The settings are resolved as the run reaches them, so that the order of
// their checks, and what has happened before one fails, stays fixed.
ProgramOutcome run(const RunConfig& config, std::span<const TestDescriptor* const> tests, const Environment& env,
                   const std::optional<supervision::WorkerLink>& worker, const std::vector<std::string>& args,
                   const EntryRequest& request) {
    const std::span<const ReportFile> asked_files = request.report_files;
    const Result<std::optional<Shard>, std::string> shard = resolve_shard(env);
    if (!shard) {
        return Unexpected(ErrorLine{shard.error()});
    }
    const std::optional<Shard>& this_shard = shard.value();
    if (this_shard.has_value() && !worker.has_value()) {
        if (IoResult<> status = touch_status_file(*this_shard); !status) {
            return Unexpected(ErrorLine{"cannot create the shard status file " + *this_shard->status_file + ": " +
                                        status.error().diagnostic()});
        }
    }
    const Result<std::size_t, std::string> thread_count = resolve_thread_count(config, env);
    if (!thread_count) {
        return Unexpected(MainThreadFailure(thread_count.error()));
    }
    RunLoopSettings settings;
    settings.thread_count = thread_count.value();
    if (worker.has_value()) {
        return run_as_worker(*worker, config, tests, this_shard, settings, env);
    }
    const bool isolated = resolve_crash_isolation(env);
    const bool again_alone = resolve_run_again_alone(env);
    const Result<std::optional<std::uint64_t>, std::string> kill_after = resolve_kill_after(env);
    if (!kill_after) {
        return Unexpected(ErrorLine{kill_after.error()});
    }
    const Result<std::optional<std::size_t>, std::string> workers = resolve_worker_count(env);
    if (!workers) {
        return Unexpected(ErrorLine{workers.error()});
    }
    const Result<std::vector<ReportFile>, std::string> report_files = resolve_report_files(env, asked_files);
    if (!report_files) {
        return Unexpected(ErrorLine{report_files.error()});
    }
    // It stays when the run ends before its report does: a test bridge then
    // knows that the program did not finish.
    const std::optional<std::string> premature_exit_file = resolve_premature_exit_file(env);
    if (premature_exit_file.has_value()) {
        if (IoResult<> status = touch_file(*premature_exit_file); !status) {
            return Unexpected(ErrorLine{"cannot create the premature exit file " + *premature_exit_file + ": " +
                                        status.error().diagnostic()});
        }
    }

    FdOutput out(1);
    IoResult<std::optional<FileOutput>> log = open_log(config);
    if (!log) {
        return Unexpected(OutputFailure{log.error()});
    }
    std::optional<FileOutput>& log_file = log.value();
    ReportOutputs outputs(out, log_file ? &*log_file : nullptr);
    std::unique_ptr<ReportWriter> writer =
        make_writer(config, config.format, outputs.out(), settings.thread_count > 1, use_color_for(config), env);
    const auto started = std::chrono::steady_clock::now();

    PreparedRun prepared = prepare_run(config, tests);
    if (this_shard.has_value()) {
        apply_shard(prepared, *this_shard);
    }
    Report report(*writer, outputs, config.show_output);
    Result<std::deque<OpenReportFile>, ErrorLine> files =
        open_report_files(report_files.value(), config, outputs, report);
    if (!files) {
        return Unexpected(files.error());
    }

    // The cases run in this process: what a crash ends is the run.
    const auto prepare_to_run_here = [&] {
        capture::install_routing();
        if (!config.no_capture) {
            capture::install_inheritance_and_terminate_hook();
        }
        // After the capture's terminate hook, which the crash report's goes in front of.
        crash::install_handlers(writer->crash_notice());
    };
    if (!isolated) {
        prepare_to_run_here();
    }
    interruption::install_handlers(kExitFailure);
    const Result<std::optional<std::uint64_t>, std::string> seed = resolve_shuffle_seed(config);
    if (!seed) {
        return Unexpected(MainThreadFailure(seed.error()));
    }
    settings.shuffle_seed = seed.value();
    settings.stack_size = resolve_stack_size(env);

    Result<RunSummary, RunFailure> summary = RunSummary{};
    bool a_worker_ended_badly = false;
    if (isolated) {
        supervision::SupervisorSettings supervised;
        supervised.thread_count = settings.thread_count;
        supervised.shuffle_seed = settings.shuffle_seed;
        supervised.kill_after_ms = kill_after.value();
        supervised.worker_count = workers.value();
        supervised.run_failures_again_alone = again_alone;
        supervised.args = request.restart_args.empty() ? args : request.restart_args;
        supervised.become_worker = [&](const supervision::WorkerLink& link) {
            exit_process(work(link, config, prepared, settings, env));
        };
        Result<supervision::SupervisedSummary, supervision::SupervisedFailure> outcome =
            supervision::supervise_run(config, prepared, report, supervised);
        if (!outcome) {
            if (auto* failure = std::get_if<supervision::WorkerFailure>(&outcome.error())) {
                if (!failure->program_cannot_start_again) {
                    return Unexpected(ErrorLine{failure->message});
                }
                // A program that starts only once at a time (its start-up
                // takes what a second process cannot have) runs as it would
                // without a worker, rather than not at all.
                (void)FdOutput(2).write("note: " + failure->message +
                                        "; the cases run in this process instead, where a crash ends the run\n");
                prepare_to_run_here();
                settings.run_failures_again_alone = again_alone;
                settings.already_announced = true;
                summary = execute_run(config, prepared, report, settings);
            } else {
                summary = Unexpected(std::get<RunFailure>(std::move(outcome).error()));
            }
        } else {
            summary = outcome->run;
            a_worker_ended_badly = outcome->a_worker_ended_badly;
        }
    } else {
        settings.run_failures_again_alone = again_alone;
        summary = execute_run(config, prepared, report, settings);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!summary) {
        return Unexpected(stop_for(summary.error()));
    }
    Result<bool, FinishError> passed = report.finish(Duration::from_chrono(elapsed), summary->stopped_early);
    if (!passed) {
        if (const auto* fault = std::get_if<CountsDoNotAddUp>(&passed.error())) {
            return Unexpected(MainThreadFailure(fault->message, fault->found_at));
        }
        return Unexpected(OutputFailure{std::get<IoError>(passed.error()), summary->cases_left_running});
    }
    if (Result<void, ErrorLine> committed = commit_report_files(files.value()); !committed) {
        return Unexpected(committed.error());
    }
    if (premature_exit_file.has_value() && !summary->cut_short.has_value()) {
        if (IoResult<> status = remove_file(*premature_exit_file); !status) {
            return Unexpected(ErrorLine{"cannot remove the premature exit file " + *premature_exit_file + ": " +
                                        status.error().diagnostic()});
        }
    }
    return ProgramEnd{passed.value() && !a_worker_ended_badly ? kExitSuccess : kExitFailure,
                      summary->cases_left_running, summary->cut_short};
}

// Does nothing: a write to a closed pipe then fails with EPIPE, an I/O error
// to report. Caught rather than ignored, because an ignored SIGPIPE survives
// exec: the programs a case starts would inherit it.
void on_broken_pipe(int) {}

ProgramOutcome test_main(int argc, char** argv, std::span<const TestDescriptor* const> tests,
                         const EntryRequest& request) {
    // Before anything reads the environment: a worker's link is its own.
    const std::optional<supervision::WorkerLink> worker = supervision::take_worker_link(argc > 0 ? argv[0] : nullptr);
    interpose::install();
    // A closed pipe on standard output is an I/O error to report, not a
    // reason to die silently.
    struct sigaction broken_pipe {};
    broken_pipe.sa_handler = on_broken_pipe;
    broken_pipe.sa_flags = SA_RESTART;
    sigemptyset(&broken_pipe.sa_mask);
    ::sigaction(SIGPIPE, &broken_pipe, nullptr);
    set_thread_name("main");
    // A program whose cases share a name runs nothing, whatever it is asked.
    if (std::optional<std::string> duplicate = duplicate_name_error(tests)) {
        return Unexpected(ErrorLine{*duplicate});
    }
    Environment env = Environment::from_process();
    for (const auto& [name, value] : request.settings) {
        env.set(name, value);
    }
    const auto backtrace = env.raw(setting::kBacktrace.name);
    configure_failure_reports(backtrace.has_value() && *backtrace != "0");

    const std::vector<std::string> args(argv, argv + argc);
    CliOutcome outcome = parse_command_line(args, env);
    if (const auto* error = std::get_if<CliError>(&outcome)) {
        return Unexpected(ErrorLine{error->message});
    }
    if (const auto* help = std::get_if<HelpRequested>(&outcome)) {
        FdOutput out(1);
        if (IoResult<> status = out.write(help->text); !status) {
            return Unexpected(OutputFailure{status.error()});
        }
        return ProgramEnd{kExitSuccess};
    }
    if (const auto* fatal = std::get_if<FatalStop>(&outcome)) {
        return Unexpected(MainThreadFailure(fatal->message));
    }
    const ParsedConfig& parsed = std::get<ParsedConfig>(outcome);
    if (parsed.stderr_notice.has_value() && !worker.has_value()) {
        // A notice, not a stop: a failure to write it changes nothing.
        (void)FdOutput(2).write(*parsed.stderr_notice);
    }
    if (parsed.config.list) {
        return list(parsed.config, tests, env);
    }
    return run(parsed.config, tests, env, worker, args, request);
}

}  // namespace

void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests) {
    exit_process(test_main(argc, argv, tests, EntryRequest{}));
}

void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests,
                      std::span<const ReportFile> report_files) {
    EntryRequest request;
    request.report_files.assign(report_files.begin(), report_files.end());
    exit_process(test_main(argc, argv, tests, request));
}

void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests,
                      const EntryRequest& request) {
    exit_process(test_main(argc, argv, tests, request));
}

}  // namespace testrun
