// The layer's entry. InitGoogleTest takes GoogleTest's flags out of the
// command line, as GoogleTest does; RUN_ALL_TESTS then lists the cases as
// GoogleTest lists them, repeats the run, or hands the runner the run the
// flags ask for, told in the runner's own options and settings.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/environment.hpp"
#include "cli/cli.hpp"
#include "cli/options.hpp"
#include "flags.hpp"
#include "layer.hpp"
#include "testrun/gtest.hpp"
#include "testrun/main.hpp"
#include "testrun/registry.hpp"

extern char** environ;

namespace testing::internal {
namespace {

// The command line RUN_ALL_TESTS reads: InitGoogleTest's (read again then,
// since a program's main may take more of its own out of it), or the
// process's own when InitGoogleTest was not called with one.
struct CommandLine {
    int* argc = nullptr;
    char** argv = nullptr;
    int read_argc = 0;
    std::vector<std::string> read;
    std::vector<char*> pointers;
    std::optional<GoogleTestFlags> flags;
};

CommandLine& command_line() {
    static CommandLine instance;
    return instance;
}


void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A command line the layer cannot run ends as the runner's does.
[[noreturn]] void stop(const std::string& message) {
    write_all(2, "error: " + message + "\n");
    std::exit(101);
}

void warn(const std::string& message) { write_all(2, "warning: " + message + "\n"); }

// Takes GoogleTest's flags out of argv[1..argc), keeping the rest in order.
void take_flags(int* argc, char** argv) {
    const std::vector<std::string> arguments(argv + std::min(*argc, 1), argv + *argc);
    testrun::Result<ReadFlags, std::string> read = read_flags(arguments, testrun::Environment::from_process());
    if (!read) {
        stop(read.error());
    }
    CommandLine& line = command_line();
    line.flags = read->flags;
    if (read->flags.death_test_style) {
        FLAGS_gtest_death_test_style = *read->flags.death_test_style;
    }
    // The arguments kept are argv's own, in place and in order.
    int kept = std::min(*argc, 1);
    std::size_t next_rest = 0;
    for (int index = kept; index < *argc; ++index) {
        if (next_rest < read->rest.size() && read->rest[next_rest] == argv[index]) {
            argv[kept++] = argv[index];
            ++next_rest;
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
    line.argc = argc;
    line.argv = argv;
}

// GoogleTest's seed for a --gtest_random_seed value: the value itself, or
// for 0 the clock's milliseconds, brought between 1 and 99999.
constexpr int kMostSeed = 99999;

int random_seed_from(int flag) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    const unsigned raw = flag == 0 ? static_cast<unsigned>(milliseconds.count()) : static_cast<unsigned>(flag);
    return static_cast<int>((raw - 1U) % kMostSeed + 1);
}

// The runner's own selection on its command line: its filters and skips.
struct RunnerSelection {
    std::vector<std::string> filters;
    std::vector<std::string> skips;
    bool exact = false;

    bool selects(std::string_view name) const {
        auto matches = [&](const std::string& text) {
            return exact ? name == text : name.find(text) != std::string_view::npos;
        };
        return (filters.empty() || std::any_of(filters.begin(), filters.end(), matches)) &&
               std::none_of(skips.begin(), skips.end(), matches);
    }
};

// A case as GoogleTest's listing shows it: its suite and name, and its
// parameters' texts; none for a case GoogleTest's names cannot hold.
struct Listed {
    std::string suite;
    std::string name;
    const char* type_param = nullptr;
    const char* value_param = nullptr;
};

std::optional<Listed> listed(const testrun::TestDescriptor& descriptor) {
    if (const TestInfo* info = test_info_of(descriptor)) {
        return Listed{info->test_suite_name(), info->name(), info->type_param(), info->value_param()};
    }
    const std::size_t separator = descriptor.name.find("::");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    return Listed{std::string(descriptor.name.substr(0, separator)),
                  std::string(descriptor.name.substr(separator + 2))};
}

// --gtest_list_tests: the selected cases by suite, as GoogleTest writes them.
[[noreturn]] void list_cases(const GoogleTestFlags& flags, const RunnerSelection& selection,
                             std::span<const testrun::TestDescriptor* const> tests) {
    std::string text;
    std::optional<std::string> suite;
    for (const testrun::TestDescriptor* descriptor : tests) {
        const std::optional<Listed> entry = listed(*descriptor);
        if (!entry || !selection.selects(descriptor->name) ||
            (flags.filter && !filter_matches(*flags.filter, entry->suite + "." + entry->name))) {
            continue;
        }
        if (suite != entry->suite) {
            suite = entry->suite;
            text += entry->suite + ".";
            if (entry->type_param != nullptr) {
                text += std::string("  # TypeParam = ") + entry->type_param;
            }
            text += "\n";
        }
        text += "  " + entry->name;
        if (entry->value_param != nullptr) {
            text += std::string("  # GetParam() = ") + entry->value_param;
        }
        text += "\n";
    }
    std::fflush(stdout);
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t written = ::write(1, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            stop("io error when listing tests: " + std::generic_category().message(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    std::exit(0);
}

// --gtest_repeat=N: the program run N times over (forever when N < 0), each
// time as it was started but for the repeat, as GoogleTest's iterations;
// each shuffled run takes the next seed. It ends as the first run that a
// signal of a user ended, else failed when any failed.
[[noreturn]] void repeat_runs(const GoogleTestFlags& flags, int seed) {
    std::vector<std::string> arguments;
    for (std::string& argument : process_arguments()) {
        if (!argument.starts_with("--gtest_repeat=")) {
            arguments.push_back(std::move(argument));
        }
    }
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("GTEST_REPEAT=")) {
            variables.emplace_back(*entry);
        }
    }
    variables.emplace_back("GTEST_REPEAT=1");
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);

    // This process waits out a Ctrl-C with its run, which reports first.
    sigset_t defaults;
    sigemptyset(&defaults);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction before {};
        ::sigaction(signal, &ignore, &before);
        if (before.sa_handler != SIG_IGN) {
            sigaddset(&defaults, signal);
        }
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    bool failed = false;
    for (int iteration = 1; flags.repeat < 0 || iteration <= flags.repeat; ++iteration) {
        if (!flags.brief) {
            write_all(1, "\nRepeating all tests (iteration " + std::to_string(iteration) + ") . . .\n\n");
        }
        std::vector<std::string> run = arguments;
        if (flags.shuffle) {
            run.push_back("--gtest_random_seed=" + std::to_string(seed));
            seed = seed % kMostSeed + 1;
        }
        std::vector<char*> argv;
        for (std::string& argument : run) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t child = -1;
        if (const int error =
                posix_spawn(&child, "/proc/self/exe", nullptr, &attributes, argv.data(), environment.data());
            error != 0) {
            stop("cannot start the program again for --gtest_repeat: " + std::generic_category().message(error));
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM)) {
            std::signal(WTERMSIG(status), SIG_DFL);
            std::raise(WTERMSIG(status));
        }
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    std::exit(failed ? 101 : 0);
}

// The runner's command line, one option's occurrences at a time, as the
// runner's own parser read it; written back out after the changes.
class RunnerOptions {
public:
    explicit RunnerOptions(const testrun::ParsedOptions& parsed)
        : occurrences_(parsed.occurrences()), free_(parsed.free_arguments()) {}

    std::vector<testrun::OptionOccurrence>& operator[](std::string_view name) {
        const std::span<const testrun::OptionDefinition> definitions = testrun::runner_options();
        for (std::size_t index = 0; index < definitions.size(); ++index) {
            if (definitions[index].long_name == name ||
                (name.size() == 1 && definitions[index].short_name == name[0])) {
                return occurrences_[index];
            }
        }
        static std::vector<testrun::OptionOccurrence> none;
        return none;
    }
    bool given(std::string_view name) { return !(*this)[name].empty(); }
    void set(std::string_view name, std::optional<std::string> value = std::nullopt) {
        (*this)[name] = {testrun::OptionOccurrence{std::move(value)}};
    }
    std::vector<std::string>& free_arguments() { return free_; }

    std::vector<std::string> arguments() const {
        std::vector<std::string> arguments;
        const std::span<const testrun::OptionDefinition> definitions = testrun::runner_options();
        for (std::size_t index = 0; index < definitions.size(); ++index) {
            for (const testrun::OptionOccurrence& occurrence : occurrences_[index]) {
                arguments.push_back(definitions[index].long_name ? "--" + std::string(*definitions[index].long_name)
                                                                 : std::string("-") + *definitions[index].short_name);
                if (occurrence.value) {
                    arguments.push_back(*occurrence.value);
                }
            }
        }
        if (!free_.empty()) {
            arguments.emplace_back("--");
            arguments.insert(arguments.end(), free_.begin(), free_.end());
        }
        return arguments;
    }

private:
    std::vector<std::vector<testrun::OptionOccurrence>> occurrences_;
    std::vector<std::string> free_;
};

// GoogleTest's filter as the runner's selection: the matching cases by their
// whole names (or, when fewer, the others left out by theirs).
std::vector<std::string> select_by_filter(RunnerOptions& options, const std::string& filter,
                                          std::span<const testrun::TestDescriptor* const> tests) {
    std::vector<std::string> matching;
    std::vector<testrun::OptionOccurrence> others;
    for (const testrun::TestDescriptor* descriptor : tests) {
        if (filter_matches(filter, googletest_name(descriptor->name))) {
            matching.emplace_back(descriptor->name);
        } else {
            others.push_back(testrun::OptionOccurrence{std::string(descriptor->name)});
        }
    }
    options.set("exact");
    if (matching.size() <= others.size()) {
        // An exact filter that no name equals selects nothing.
        options.free_arguments() = matching.empty() ? std::vector<std::string>{""} : matching;
    } else {
        options["skip"] = std::move(others);
    }
    return matching;
}

// A case that CTest runs alone with --gtest_filter (as gtest_discover_tests
// does) and that skips itself shows it as GoogleTest does, in a line
// "[  SKIPPED ] Suite.Name" after the run's report, which is where CTest's
// discovery looks for it; the report itself is the runner's. Whether the
// case was skipped is read from the run's JSON report, written to a
// directory of its own, when the process that ran the report ends.
struct SkipNotice {
    std::string name;
    std::string directory;
    std::string report;
    pid_t process = 0;
};

std::optional<SkipNotice>& skip_notice() {
    static std::optional<SkipNotice> notice;
    return notice;
}

void write_skip_notice() {
    const std::optional<SkipNotice>& notice = skip_notice();
    if (!notice || ::getpid() != notice->process) {
        return;
    }
    std::ifstream in(notice->report, std::ios::binary);
    const std::string events((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (events.find("\"event\": \"ignored\"") != std::string::npos) {
        write_all(1, "[  SKIPPED ] " + notice->name + "\n");
    }
    std::error_code ignored;
    std::filesystem::remove_all(notice->directory, ignored);
}

// The report file for it, when the directory can be made; none else.
std::optional<testrun::ReportFile> notice_skip_of(std::string name) {
    std::string directory = testing::TempDir() + "testrun-gtest-skip-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) {
        return std::nullopt;
    }
    std::string report = directory + "/events.json";
    skip_notice() = SkipNotice{std::move(name), std::move(directory), report, ::getpid()};
    std::atexit(write_skip_notice);
    return testrun::ReportFile{testrun::ReportFile::Format::Json, std::move(report)};
}

// The run GoogleTest's flags ask for, told in the runner's options and
// settings; the runner's own options on the command line outweigh them.
struct RunnerRun {
    std::vector<std::string> arguments;
    testrun::EntryRequest request;
};

RunnerRun runner_run(const GoogleTestFlags& flags, const std::string& program, const std::vector<std::string>& rest,
                     const testrun::Result<testrun::ParsedOptions, testrun::OptionError>& parsed,
                     std::span<const testrun::TestDescriptor* const> tests, int seed, const testrun::Environment& env) {
    RunnerRun run;
    run.arguments.push_back(program);
    if (!parsed) {
        // The runner says what is wrong with its part.
        run.arguments.insert(run.arguments.end(), rest.begin(), rest.end());
        return run;
    }
    RunnerOptions options(*parsed);
    bool experimental = false;
    if (flags.filter) {
        const bool runner_selects =
            !options.free_arguments().empty() || options.given("skip") || options.given("exact");
        if (runner_selects && flags.filter_on_command_line) {
            stop(
                "--gtest_filter and the runner's own filters (FILTER..., --skip, --exact) select cases each in "
                "their own way: give one of them");
        }
        if (!runner_selects) {
            const std::vector<std::string> matching = select_by_filter(options, *flags.filter, tests);
            if (matching.size() == 1 && flags.filter_on_command_line && !flags.list_tests && flags.repeat == 1) {
                if (std::optional<testrun::ReportFile> file = notice_skip_of(googletest_name(matching.front()))) {
                    run.request.report_files.push_back(std::move(*file));
                }
            }
        }
    }
    if (flags.also_run_disabled_tests && !options.given("ignored") && !options.given("include-ignored")) {
        options.set("include-ignored");
    }
    if (flags.brief && !options.given("format") && !options.given("quiet")) {
        options.set("quiet");
    }
    if (flags.color && !options.given("color")) {
        std::string word;
        std::transform(flags.color->begin(), flags.color->end(), std::back_inserter(word),
                       [](char character) { return static_cast<char>(std::tolower(character)); });
        const bool yes = word == "yes" || word == "true" || word == "t" || word == "1";
        options.set("color", word == "auto" ? "auto" : yes ? "always" : "never");
    }
    if (flags.fail_fast && !options.given("fail-fast")) {
        options.set("fail-fast");
        experimental = true;
    }
    if (flags.shuffle && !options.given("shuffle") && !options.given("shuffle-seed")) {
        // A seed alone shuffles, and the run is GoogleTest's seed's.
        options.set("shuffle-seed", std::to_string(seed));
        experimental = true;
    }
    if (experimental) {
        if (!options.given("Z")) {
            options.set("Z", "unstable-options");
        }
        run.request.settings.emplace_back("TESTRUN_EXPERIMENTAL", "1");
    }
    if (flags.output) {
        std::string warning;
        if (const std::optional<OutputFile> file = output_file(*flags.output, program, warning)) {
            std::error_code error;
            const std::filesystem::path parent = std::filesystem::path(file->path).parent_path();
            if (!parent.empty()) {
                std::filesystem::create_directories(parent, error);
            }
            run.request.report_files.push_back(testrun::ReportFile{
                file->json ? testrun::ReportFile::Format::Json : testrun::ReportFile::Format::Junit, file->path});
        } else {
            warn(warning);
        }
    }
    // One case at a time, as GoogleTest runs them, unless the suite says its
    // cases are independent or the run is told how many.
    if (!cases_are_independent() && !env.contains("TESTRUN_THREADS")) {
        run.request.settings.emplace_back("TESTRUN_THREADS", "1");
    }
    // Suites written for GoogleTest lean on one case at a time: when they run
    // in parallel, a case that fails beside others runs again alone, so that
    // the report tells shared state from a fault of the case's own.
    if (!env.contains("TESTRUN_RUN_AGAIN_ALONE")) {
        run.request.settings.emplace_back("TESTRUN_RUN_AGAIN_ALONE", "1");
    }
    // GoogleTest's sharding settings, where the runner's are not set.
    const std::pair<std::string_view, std::string_view> shards[] = {
        {"GTEST_TOTAL_SHARDS", "TEST_TOTAL_SHARDS"},
        {"GTEST_SHARD_INDEX", "TEST_SHARD_INDEX"},
        {"GTEST_SHARD_STATUS_FILE", "TEST_SHARD_STATUS_FILE"},
    };
    for (const auto& [googletest, runner] : shards) {
        if (const std::optional<std::string_view> value = env.raw(googletest); value && !env.contains(runner)) {
            run.request.settings.emplace_back(std::string(runner), std::string(*value));
        }
    }
    const std::vector<std::string> arguments = options.arguments();
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    // A worker that starts anew translates the same command line into the
    // same run, and draws no seed of its own.
    run.request.restart_args = process_arguments();
    if (flags.random_seed == 0) {
        run.request.restart_args.push_back("--gtest_random_seed=" + std::to_string(seed));
    }
    return run;
}

}  // namespace

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    if (arguments.empty()) {
        arguments.emplace_back("tests");
    }
    return arguments;
}

}  // namespace testing::internal

namespace testing {

void InitGoogleTest(int* argc, char** argv) { internal::take_flags(argc, argv); }

void InitGoogleTest() {
    internal::CommandLine& line = internal::command_line();
    line.read = internal::process_arguments();
    line.pointers.clear();
    for (std::string& argument : line.read) {
        line.pointers.push_back(argument.data());
    }
    line.pointers.push_back(nullptr);
    line.read_argc = static_cast<int>(line.read.size());
    internal::take_flags(&line.read_argc, line.pointers.data());
}

}  // namespace testing

int RUN_ALL_TESTS() {
    using namespace testing::internal;
    CommandLine& line = command_line();
    if (!line.flags) {
        testing::InitGoogleTest();
    }
    const GoogleTestFlags& flags = *line.flags;
    const std::string program = *line.argc > 0 ? line.argv[0] : "tests";
    const std::vector<std::string> rest(line.argv + std::min(*line.argc, 1), line.argv + *line.argc);
    const testrun::Environment env = testrun::Environment::from_process();
    const std::span<const testrun::TestDescriptor* const> tests = testrun::registered_tests();

    const int seed = random_seed_from(flags.random_seed);
    std::error_code cwd_error;
    set_run_facts(seed, std::filesystem::current_path(cwd_error).string());

    run_death_test_child(tests);
    const auto parsed = testrun::parse_options(testrun::runner_options(), rest);
    if (flags.list_tests) {
        RunnerSelection selection;
        if (parsed) {
            selection = RunnerSelection{parsed->free_arguments(), parsed->values("skip"), parsed->occurred("exact")};
        }
        list_cases(flags, selection, in_googletest_order(tests));
    }
    if (flags.repeat != 1) {
        repeat_runs(flags, seed);
    }
    // In GoogleTest's order, for suites whose cases lean on the ones before.
    const std::vector<const testrun::TestDescriptor*> ordered = in_googletest_order(tests);
    RunnerRun run = runner_run(flags, program, rest, parsed, ordered, seed, env);
    std::vector<char*> argv;
    for (std::string& argument : run.arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    testrun::test_main_static(static_cast<int>(argv.size()) - 1, argv.data(), ordered, run.request);
}
