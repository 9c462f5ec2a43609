// The cost floor of a thread per case and the runner's run loop, measured in
// one binary, plus the count of the main thread's wake-ups in runs of slow
// cases.
//
// Every measurement runs in a child process forked from this one, so that
// each starts from the same state (no cached stacks, no malloc arenas of
// earlier threads) and the runner's entry may end its process as it always
// does. The parent times fork to exit; the cost per case is the difference
// between a run of N cases and a run of none, divided by N, which removes
// process start, the runner's set-up and exit.
//
//   bench_loop [--cases N] [--reps R] [--threads T] [--wake-cases K]
//              [--wake-ms D] [--json]
//   bench_loop --only floor_seq_glibc|floor_seq_own|floor_seq_pinned|loop_seq|
//                     floor_par_glibc|floor_par_own|floor_creators_K|loop_par
//                     [--cases N] [--threads T]
//
// --only runs one measurement once in this process, for perf or strace.

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/environment.hpp"
#include "cli/run_config.hpp"
#include "cli/settings.hpp"
#include "floor.hpp"
#include "run/threads/run_loop.hpp"
#include "select/selection.hpp"
#include "suite.hpp"
#include "testrun/main.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::size_t cases = 10000;
    std::size_t reps = 5;
    std::size_t threads = 0;  // 0: the runner's default
    std::size_t wake_cases = 8;
    std::uint64_t wake_ms = 200;
    bool json = false;
    std::string only;  // one measurement, run once, for perf or strace
};

std::size_t parse_count(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "bench_loop: `%s` is not a number\n", text);
        std::exit(2);
    }
    return static_cast<std::size_t>(value);
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bench_loop: %s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--cases")
            options.cases = parse_count(value());
        else if (arg == "--reps")
            options.reps = std::max<std::size_t>(1, parse_count(value()));
        else if (arg == "--threads")
            options.threads = parse_count(value());
        else if (arg == "--wake-cases")
            options.wake_cases = std::max<std::size_t>(1, parse_count(value()));
        else if (arg == "--wake-ms")
            options.wake_ms = parse_count(value());
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--only")
            options.only = value();
        else {
            std::fprintf(stderr, "bench_loop: unknown argument %s\n", argv[i]);
            std::exit(2);
        }
    }
    return options;
}

// ---------------------------------------------------------------------------
// Children

struct ChildRun {
    double seconds = 0;
    long max_rss_kib = 0;
    bool ok = false;
};

// Runs `body` in a forked child and times it from fork to exit. The body
// either returns (the child then exits with 0) or ends the process itself.
ChildRun in_child(const std::function<void()>& body) {
    std::fflush(nullptr);
    const Clock::time_point started = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.max_rss_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Sends a fixed-size record from a child to the parent over a pipe.
template <class Record>
class RecordPipe {
public:
    RecordPipe() {
        if (::pipe(fds_.data()) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
    }
    ~RecordPipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    RecordPipe(const RecordPipe&) = delete;
    RecordPipe& operator=(const RecordPipe&) = delete;

    int write_fd() const { return fds_[1]; }
    static void send(int fd, const Record& record) { (void)!::write(fd, &record, sizeof record); }
    std::optional<Record> receive() {
        Record record{};
        if (::read(fds_[0], &record, sizeof record) != static_cast<ssize_t>(sizeof record)) return std::nullopt;
        return record;
    }

private:
    std::array<int, 2> fds_{};
};

// ---------------------------------------------------------------------------
// The runner, through its real entry, with the report going to a file.

[[noreturn]] void run_entry(std::span<const testrun::TestDescriptor* const> table, std::vector<std::string> args,
                            const std::string& output_path) {
    const int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) {
        std::perror(output_path.c_str());
        ::_exit(2);
    }
    ::close(fd);
    args.insert(args.begin(), "bench_loop");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    testrun::test_main_static(static_cast<int>(args.size()), argv.data(), table);
}

// ---------------------------------------------------------------------------
// Statistics

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Series {
    std::vector<double> per_case_us;
    std::vector<double> main_cpu_us;  // the main thread's CPU time per case
    std::vector<double> main_sleeps;  // the main thread's voluntary switches per case
    long max_rss_kib = 0;
};

// ---------------------------------------------------------------------------
// Wake-ups of the main thread

// The calling thread's own usage: its sleeps (voluntary context switches,
// each of which needs a wake-up) and its CPU time.
struct ThreadUsage {
    long voluntary = 0;
    long involuntary = 0;
    double cpu_us = 0;
};

ThreadUsage this_thread_usage() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto micros = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e6 + time.tv_usec; };
    return ThreadUsage{usage.ru_nvcsw, usage.ru_nivcsw, micros(usage.ru_utime) + micros(usage.ru_stime)};
}

// The pipe on which a child reports its main thread's usage: from an exit
// handler when the runner's entry ends the process, which it does on the main
// thread.
int g_usage_fd = -1;

void report_usage() { RecordPipe<ThreadUsage>::send(g_usage_fd, this_thread_usage()); }

// A child run and its main thread's usage at its end.
std::pair<ChildRun, std::optional<ThreadUsage>> in_child_with_usage(const std::function<void()>& body) {
    RecordPipe<ThreadUsage> pipe;
    const ChildRun run = in_child([&] {
        g_usage_fd = pipe.write_fd();
        std::atexit(report_usage);
        body();
        report_usage();
    });
    return {run, pipe.receive()};
}

// Counts the main thread's voluntary context switches (each one a sleep that
// needs a wake-up) over a whole run through the entry, from an exit handler:
// the entry ends the process on the main thread.
std::optional<long> entry_wakeups(std::span<const testrun::TestDescriptor* const> table,
                                  const std::vector<std::string>& args) {
    const auto [run, usage] = in_child_with_usage([&] { run_entry(table, args, "/dev/null"); });
    if (!run.ok || !usage) return std::nullopt;
    return usage->voluntary;
}

class CountingSink final : public testrun::RunEventSink {
public:
    testrun::IoResult<> on_event(testrun::RunEvent event) override {
        if (std::holds_alternative<testrun::TestTimeout>(event)) ++timeouts;
        if (std::holds_alternative<testrun::TestFinished>(event)) ++finished;
        return testrun::IoResult<>{};
    }
    long timeouts = 0;
    long finished = 0;
};

struct LoopWakeups {
    long voluntary = 0;
    long timeouts = 0;
    long finished = 0;
};

// The run loop itself, with a long-running deadline shorter than the cases,
// so that the timed wait on the channel is exercised too.
std::optional<LoopWakeups> loop_wakeups(std::span<const testrun::TestDescriptor* const> table, std::size_t threads,
                                        std::chrono::milliseconds deadline, std::size_t stack_size) {
    RecordPipe<LoopWakeups> pipe;
    const ChildRun run = in_child([&] {
        const testrun::RunConfig config;
        const testrun::PreparedRun prepared = testrun::prepare_run(config, table);
        testrun::RunLoopSettings settings;
        settings.thread_count = threads;
        settings.stack_size = stack_size;
        settings.long_running_after = deadline;
        CountingSink sink;
        const ThreadUsage before = this_thread_usage();
        const auto result = testrun::execute_run(config, prepared, sink, settings);
        const ThreadUsage after = this_thread_usage();
        if (!result) ::_exit(1);
        RecordPipe<LoopWakeups>::send(pipe.write_fd(),
                                      LoopWakeups{after.voluntary - before.voluntary, sink.timeouts, sink.finished});
    });
    const auto record = pipe.receive();
    if (!run.ok) return std::nullopt;
    return record;
}

// The run loop one case at a time, called directly (no report), with each
// case's thread made ahead whatever the system's load (`ahead`), or as the
// load allows: what making threads ahead saves where it is done.
void loop_one_at_a_time(std::span<const testrun::TestDescriptor* const> table, std::size_t stack_size, bool ahead) {
    const testrun::RunConfig config;
    const testrun::PreparedRun prepared = testrun::prepare_run(config, table);
    testrun::RunLoopSettings settings;
    settings.thread_count = 1;
    settings.stack_size = stack_size;
    settings.always_make_ahead = ahead;
    CountingSink sink;
    if (!testrun::execute_run(config, prepared, sink, settings)) ::_exit(1);
}

// ---------------------------------------------------------------------------
// Output

struct Row {
    std::string name;
    double measured;
    std::string unit;
    std::string target;  // empty: information only
    bool met;
};

void print_rows(const std::vector<Row>& rows, const std::map<std::string, double>& values, bool json) {
    if (json) {
        std::printf("{\n  \"values\": {");
        bool first = true;
        for (const auto& [key, value] : values) {
            std::printf("%s\n    \"%s\": %.6g", first ? "" : ",", key.c_str(), value);
            first = false;
        }
        std::printf("\n  },\n  \"rows\": [");
        first = true;
        for (const Row& row : rows) {
            std::printf(
                "%s\n    {\"name\": \"%s\", \"measured\": %.6g, \"unit\": \"%s\", \"target\": \"%s\", "
                "\"met\": %s}",
                first ? "" : ",", row.name.c_str(), row.measured, row.unit.c_str(), row.target.c_str(),
                row.target.empty() ? "null" : (row.met ? "true" : "false"));
            first = false;
        }
        std::printf("\n  ]\n}\n");
        return;
    }
    std::printf("%-62s %12s  %-10s %s\n", "measurement", "measured", "target", "met");
    for (const Row& row : rows) {
        char measured[64];
        std::snprintf(measured, sizeof measured, "%.3g %s", row.measured, row.unit.c_str());
        std::printf("%-62s %12s  %-10s %s\n", row.name.c_str(), measured, row.target.c_str(),
                    row.target.empty() ? "" : (row.met ? "yes" : "NO"));
    }
}

// The measured runs write their report into a file, in a directory of this
// run's own. The process that made it removes it as it ends (with --only,
// the runner's entry ends it), the children it forks for each run do not.
struct ReportFile {
    std::string directory;
    std::string path;
    pid_t owner = 0;
};
ReportFile g_report;

void remove_report_file() {
    if (::getpid() != g_report.owner) return;
    std::remove(g_report.path.c_str());
    ::rmdir(g_report.directory.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // The loop itself, in the process that measures it: a worker process
    // would start this program again with the runner's arguments, which are
    // not this program's. The supervised run is measured whole (bench_suite).
    ::setenv("TESTRUN_CRASH_ISOLATION", "0", 1);
    const Options options = parse_options(argc, argv);
    const testrun::Environment env = testrun::Environment::from_process();
    const std::size_t stack_size = testrun::resolve_stack_size(env);
    std::size_t threads = options.threads;
    if (threads == 0) {
        const testrun::RunConfig defaults;
        threads = testrun::resolve_thread_count(defaults, env).value_or(1);
    }
    const std::size_t parallel = std::max<std::size_t>(threads, 2);

    // Built before any fork, so every child inherits the same registration.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < options.cases; ++i) names.push_back(bench::case_name(i));
    const bench::SyntheticSuite trivial(bench::SuiteShape{options.cases, bench::Work{}});
    const bench::SyntheticSuite none(bench::SuiteShape{0, bench::Work{}});
    const std::vector<std::string> no_names;
    g_report.directory = (std::filesystem::temp_directory_path() / "bench_loop.XXXXXX").string();
    if (::mkdtemp(g_report.directory.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    g_report.path = g_report.directory + "/report";
    g_report.owner = ::getpid();
    std::atexit(remove_report_file);
    const std::string& report_path = g_report.path;

    using Measure = std::function<void(bool empty)>;
    const std::vector<std::string> sequential_args{"--test-threads", "1"};
    const std::vector<std::string> parallel_args{"--test-threads", std::to_string(parallel)};
    std::vector<std::pair<std::string, Measure>> measures{
        {"floor_seq_glibc", [&](bool empty) { bench::floor_run(empty ? no_names : names, stack_size, 1, false); }},
        {"floor_seq_own", [&](bool empty) { bench::floor_run(empty ? no_names : names, stack_size, 1, true); }},
        {"floor_seq_pinned", [&](bool empty) { bench::floor_pinned_sequential(empty ? no_names : names, stack_size); }},
        {"loop_seq",
         [&](bool empty) { run_entry(empty ? none.table() : trivial.table(), sequential_args, report_path); }},
        {"loop_seq_direct",
         [&](bool empty) { loop_one_at_a_time(empty ? none.table() : trivial.table(), stack_size, false); }},
        {"loop_seq_ahead",
         [&](bool empty) { loop_one_at_a_time(empty ? none.table() : trivial.table(), stack_size, true); }},
        {"floor_par_glibc",
         [&](bool empty) { bench::floor_run(empty ? no_names : names, stack_size, parallel, false); }},
        {"floor_par_own", [&](bool empty) { bench::floor_run(empty ? no_names : names, stack_size, parallel, true); }},
        {"loop_par",
         [&](bool empty) { run_entry(empty ? none.table() : trivial.table(), parallel_args, report_path); }},
    };
    // Pinned creators, as many as make sense here.
    std::vector<std::size_t> creator_counts;
    for (std::size_t creators : {2, 4, 8}) {
        if (creators <= std::max<std::size_t>(bench::usable_cpus().size(), 2)) creator_counts.push_back(creators);
    }
    for (std::size_t creators : creator_counts) {
        measures.emplace_back("floor_creators_" + std::to_string(creators), [&, creators](bool empty) {
            bench::floor_pinned_creators(empty ? no_names : names, stack_size, creators);
        });
    }

    if (!options.only.empty()) {
        for (const auto& [name, measure] : measures) {
            if (name != options.only) continue;
            const Clock::time_point started = Clock::now();
            measure(false);  // the runner's entry does not return
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            std::printf("%s: %.1f us per case\n", name.c_str(), seconds / static_cast<double>(options.cases) * 1e6);
            return 0;
        }
        std::fprintf(stderr, "bench_loop: no measurement named %s\n", options.only.c_str());
        return 2;
    }

    std::map<std::string, Series> series;
    for (std::size_t rep = 0; rep < options.reps; ++rep) {
        // Named references, not a structured binding: Clang 14 does not let
        // the lambdas below capture one.
        for (const auto& entry : measures) {
            const std::string& name = entry.first;
            const Measure& measure = entry.second;
            const auto [empty, empty_usage] = in_child_with_usage([&] { measure(true); });
            const auto [full, full_usage] = in_child_with_usage([&] { measure(false); });
            if (!empty.ok || !full.ok || !empty_usage || !full_usage) {
                std::fprintf(stderr, "bench_loop: the %s run failed\n", name.c_str());
                return 1;
            }
            const double cases = static_cast<double>(options.cases);
            series[name].per_case_us.push_back((full.seconds - empty.seconds) / cases * 1e6);
            series[name].main_cpu_us.push_back((full_usage->cpu_us - empty_usage->cpu_us) / cases);
            series[name].main_sleeps.push_back(static_cast<double>(full_usage->voluntary - empty_usage->voluntary) /
                                               cases);
            series[name].max_rss_kib = std::max(series[name].max_rss_kib, full.max_rss_kib);
        }
    }
    // Other work on the machine only ever adds time, so each cost is the least
    // over the repetitions, and the floor is the cheaper of the two ways to
    // supply stacks: what the machine can do.
    const auto least = [&](const std::string& name) {
        const auto& values = series[name].per_case_us;
        return *std::min_element(values.begin(), values.end());
    };
    // The floors that the run loop is held to: one thread after another on
    // one CPU, and the best that pinned creators reach at once.
    const double floor_seq = least("floor_seq_pinned");
    std::size_t best_creators = creator_counts.front();
    for (std::size_t creators : creator_counts) {
        if (least("floor_creators_" + std::to_string(creators)) <
            least("floor_creators_" + std::to_string(best_creators))) {
            best_creators = creators;
        }
    }
    const double floor_par = least("floor_creators_" + std::to_string(best_creators));
    const double ratio_seq = least("loop_seq") / floor_seq;
    const double ratio_par = least("loop_par") / floor_par;

    // Wake-ups: slow cases, all at once and one at a time, at two durations.
    // A loop that polled would wake in proportion to the duration.
    const std::uint64_t short_ms = options.wake_ms;
    const std::uint64_t long_ms = options.wake_ms * 5;
    const std::size_t k = options.wake_cases;
    std::map<std::string, double> values;
    const auto wake = [&](std::uint64_t ms, const std::vector<std::string>& args) -> double {
        const bench::SyntheticSuite slow(bench::SuiteShape{k, bench::Work{bench::WorkKind::Sleep, ms * 1000}});
        const auto full = entry_wakeups(slow.table(), args);
        const auto empty = entry_wakeups(none.table(), args);
        if (!full || !empty) {
            std::fprintf(stderr, "bench_loop: a wake-up run failed\n");
            std::exit(1);
        }
        return static_cast<double>(*full - *empty) / static_cast<double>(k);
    };
    const std::vector<std::string> all_at_once{"--test-threads", std::to_string(std::max<std::size_t>(k, 2))};
    values["wake_par_short"] = wake(short_ms, all_at_once);
    values["wake_par_long"] = wake(long_ms, all_at_once);
    values["wake_seq_short"] = wake(short_ms, sequential_args);
    values["wake_seq_long"] = wake(long_ms, sequential_args);
    {
        const bench::SyntheticSuite slow(bench::SuiteShape{k, bench::Work{bench::WorkKind::Sleep, long_ms * 1000}});
        const auto loop =
            loop_wakeups(slow.table(), std::max<std::size_t>(k, 2), std::chrono::milliseconds(long_ms / 4), stack_size);
        if (!loop || loop->finished != static_cast<long>(k)) {
            std::fprintf(stderr, "bench_loop: the run loop's wake-up run failed\n");
            return 1;
        }
        values["wake_deadline_per_case"] = static_cast<double>(loop->voluntary) / static_cast<double>(k);
        values["wake_deadline_timeouts"] = static_cast<double>(loop->timeouts);
    }

    for (const auto& [name, s] : series) {
        values[name + "_us"] = least(name);
        values[name + "_median_us"] = median(s.per_case_us);
        values[name + "_main_cpu_us"] = median(s.main_cpu_us);
        values[name + "_main_sleeps"] = median(s.main_sleeps);
        values[name + "_rss_kib"] = static_cast<double>(s.max_rss_kib);
    }
    values["ratio_seq"] = ratio_seq;
    values["ratio_par"] = ratio_par;
    values["floor_seq_us"] = floor_seq;
    values["floor_par_us"] = floor_par;
    values["floor_par_creators"] = static_cast<double>(best_creators);
    values["cases"] = static_cast<double>(options.cases);
    values["threads"] = static_cast<double>(parallel);
    values["stack_size"] = static_cast<double>(stack_size);

    std::vector<Row> rows;
    const auto info = [&](std::string name, double value, std::string unit) {
        rows.push_back(Row{std::move(name), value, std::move(unit), "", true});
    };
    const std::string n = std::to_string(options.cases);
    const std::string t = std::to_string(parallel);
    info("floor, sequential, glibc stacks (per thread, least of " + std::to_string(options.reps) + ")",
         values["floor_seq_glibc_us"], "us");
    info("floor, sequential, own stacks (per thread)", values["floor_seq_own_us"], "us");
    info("floor, sequential on one CPU (per thread)", values["floor_seq_pinned_us"], "us");
    info("run loop, --test-threads 1 (per case)", values["loop_seq_us"], "us");
    info("run loop, one at a time, no report, threads made ahead as the load allows (per case)",
         values["loop_seq_direct_us"], "us");
    info("run loop, one at a time, no report, threads made ahead always (per case)", values["loop_seq_ahead_us"], "us");
    info("main thread's CPU per case, one at a time, no report, threads made ahead always",
         values["loop_seq_ahead_main_cpu_us"], "us");
    info("floor, " + t + " alive, glibc stacks (per thread)", values["floor_par_glibc_us"], "us");
    info("floor, " + t + " alive, own stacks (per thread)", values["floor_par_own_us"], "us");
    for (std::size_t creators : creator_counts) {
        info("floor, " + std::to_string(creators) + " creators on CPUs of their own (per thread)",
             values["floor_creators_" + std::to_string(creators) + "_us"], "us");
    }
    info("run loop, --test-threads " + t + " (per case)", values["loop_par_us"], "us");
    info("main thread's CPU per thread, floor, sequential, glibc stacks", values["floor_seq_glibc_main_cpu_us"], "us");
    info("main thread's CPU per case, run loop, --test-threads 1", values["loop_seq_main_cpu_us"], "us");
    info("main thread's CPU per thread, floor, " + t + " alive, glibc stacks", values["floor_par_glibc_main_cpu_us"],
         "us");
    info("main thread's CPU per case, run loop, --test-threads " + t, values["loop_par_main_cpu_us"], "us");
    info("main thread's sleeps per thread, floor, " + t + " alive, glibc stacks", values["floor_par_glibc_main_sleeps"],
         "");
    info("main thread's sleeps per case, run loop, --test-threads " + t, values["loop_par_main_sleeps"], "");
    rows.push_back(Row{"run loop / floor on one CPU, sequential, " + n + " cases", values["ratio_seq"], "x", "<= 1.2",
                       values["ratio_seq"] <= 1.2});
    rows.push_back(
        Row{"run loop / floor of " + std::to_string(best_creators) + " creators, " + t + " threads, " + n + " cases",
            values["ratio_par"], "x", "<= 1.2", values["ratio_par"] <= 1.2});
    const std::string ks = std::to_string(k);
    const auto wake_row = [&](const std::string& label, double value) {
        rows.push_back(Row{label, value, "/case", "<= 3", value <= 3.0});
    };
    wake_row("main-thread wake-ups, " + ks + " cases of " + std::to_string(short_ms) + " ms at once",
             values["wake_par_short"]);
    wake_row("main-thread wake-ups, " + ks + " cases of " + std::to_string(long_ms) + " ms at once",
             values["wake_par_long"]);
    wake_row("main-thread wake-ups, " + ks + " cases of " + std::to_string(short_ms) + " ms, one at a time",
             values["wake_seq_short"]);
    wake_row("main-thread wake-ups, " + ks + " cases of " + std::to_string(long_ms) + " ms, one at a time",
             values["wake_seq_long"]);
    wake_row("main-thread wake-ups, " + ks + " cases of " + std::to_string(long_ms) + " ms, deadline at " +
                 std::to_string(long_ms / 4) + " ms",
             values["wake_deadline_per_case"]);
    info("long-running notices delivered in that run", values["wake_deadline_timeouts"], "");
    print_rows(rows, values, options.json);
    bool all_met = true;
    for (const Row& row : rows) all_met = all_met && (row.target.empty() || row.met);
    return all_met ? 0 : 3;
}
