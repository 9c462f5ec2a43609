// Death tests. The parent (the case's thread) starts a child for the
// statement, reads what the child writes to its standard output and error
// and a byte on a third pipe that says how the statement ended when it did
// not end the child ('L' it returned, 'T' it threw), then waits for the
// child's exit status. The "threadsafe" child is the program started anew,
// which runs the one case up to that death test only (see
// run_death_test_child); the "fast" child is a fork of the case's thread.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <regex.h>
#include <span>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "layer.hpp"
#include "run/capture/capture.hpp"
#include "testrun/gtest.hpp"

extern char** environ;

namespace testing {

std::string FLAGS_gtest_death_test_style = "threadsafe";

bool ExitedWithCode::operator()(int exit_status) const {
    return WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == exit_code_;
}

bool KilledBySignal::operator()(int exit_status) const {
    return WIFSIGNALED(exit_status) && WTERMSIG(exit_status) == signum_;
}

namespace internal {
namespace {

// The setting that tells a program started anew that it is a death test's
// child: "<index>|<status descriptor>|<case name>".
constexpr const char* kChildVariable = "TESTRUN_GTEST_DEATH_TEST";
// The child's end of the status pipe, after its standard streams.
constexpr int kChildStatusFd = 3;

// In a child started anew: which death test of the case it runs, and where
// it says how the statement ended.
struct ChildRole {
    std::size_t index = 0;
    int status_fd = -1;
};
std::optional<ChildRole> g_child_role;

// In a forked child, whose exit would have the leak checker (under
// AddressSanitizer) report what the parent's other threads own.
bool g_forked_child = false;

// The death tests the calling thread's case has reached so far.
thread_local std::size_t t_death_tests = 0;

void write_all(int fd, std::string_view text) { (void)::testrun::capture::write_all_raw(fd, text); }

// The child's side: the statement, then a word of how it ended, unless it
// ended the process. Standard output is flushed as the process would flush
// it at its end.
[[noreturn]] void execute_in_child(void (*call)(void*), void* statement, ::testrun::SourcePosition where,
                                   int status_fd) {
    char ending = 'L';
    try {
        call(statement);
    } catch (const std::exception& error) {
        ending = 'T';
        std::fflush(stdout);
        write_all(2, "\n" + std::string(where.file) + ":" + std::to_string(where.line) +
                         ":: Caught std::exception-derived exception escaping the death test statement. Exception "
                         "message: " +
                         error.what() + "\n");
    } catch (...) {
        ending = 'T';
        std::fflush(stdout);
        write_all(2, "\n" + std::string(where.file) + ":" + std::to_string(where.line) +
                         ":: Caught unknown exception escaping the death test statement.\n");
    }
    std::fflush(stdout);
    write_all(status_fd, std::string_view(&ending, 1));
    std::_Exit(1);
}

struct Pipe {
    int read = -1;
    int write = -1;

    bool open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read = ends[0];
        write = ends[1];
        return true;
    }
    void close_read() {
        if (read >= 0) {
            ::close(read);
            read = -1;
        }
    }
    void close_write() {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
};

struct ChildPipes {
    Pipe out;
    Pipe err;
    Pipe status;

    ~ChildPipes() {
        for (Pipe* pipe : {&out, &err, &status}) {
            pipe->close_read();
            pipe->close_write();
        }
    }
    bool open() { return out.open() && err.open() && status.open(); }
    void close_child_ends() {
        out.close_write();
        err.close_write();
        status.close_write();
    }
};

[[noreturn]] void cannot_start(const char* what, ::testrun::SourcePosition where) {
    ::testrun::fail(std::string("the death test's child could not be started: ") + what + ": " + std::strerror(errno),
                    where);
}

// The program anew, told which death test of which case to run; its own
// streams are the pipes.
pid_t spawn_child(ChildPipes& pipes, std::size_t index) {
    const TestInfo* info = UnitTest::GetInstance()->current_test_info();
    const std::string case_name =
        info != nullptr ? std::string(info->test_suite_name()) + "::" + info->name() : std::string();
    std::vector<std::string> arguments = process_arguments();
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with(std::string(kChildVariable) + "=")) {
            variables.emplace_back(*entry);
        }
    }
    variables.push_back(std::string(kChildVariable) + "=" + std::to_string(index) + "|" +
                        std::to_string(kChildStatusFd) + "|" + case_name);
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.err.write, 2);
    posix_spawn_file_actions_adddup2(&actions, pipes.status.write, kChildStatusFd);
    // The child starts with every signal at its default and none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int error =
        posix_spawn(&child, "/proc/self/exe", &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return child;
}

// The case's thread forked: the child writes to the pipes itself, past the
// case's capture, with the signals the runner handles at their defaults.
pid_t fork_child(ChildPipes& pipes, void (*call)(void*), void* statement, ::testrun::SourcePosition where) {
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
            current.sa_handler != SIG_DFL) {
            ::sigaction(signal, &fallback, nullptr);
        }
    }
    g_forked_child = true;
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::testrun::capture::set_thread_capture(nullptr);
    ::dup2(pipes.out.write, 1);
    ::dup2(pipes.err.write, 2);
    execute_in_child(call, statement, where, pipes.status.write);
}

// Everything the child writes, until it closes its ends.
void read_child(ChildPipes& pipes, std::string& out, std::string& err, std::string& status) {
    struct Source {
        int fd;
        std::string* text;
    };
    std::vector<Source> open{{pipes.out.read, &out}, {pipes.err.read, &err}, {pipes.status.read, &status}};
    while (!open.empty()) {
        std::vector<pollfd> watched;
        for (const Source& source : open) {
            watched.push_back(pollfd{source.fd, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (std::size_t index = watched.size(); index-- > 0;) {
            if (watched[index].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(watched[index].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(index));
            } else {
                open[index].text->append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
}

// The child's standard error as GoogleTest shows it: each line marked.
std::string marked_output(std::string_view output) {
    std::string text = "[  DEATH   ] ";
    for (const char character : output) {
        text += character;
        if (character == '\n') {
            text += "[  DEATH   ] ";
        }
    }
    return text;
}

std::string exit_summary(int status) {
    if (WIFEXITED(status)) {
        return "Exited with exit status " + std::to_string(WEXITSTATUS(status));
    }
    std::string text = "Terminated by signal " + std::to_string(WTERMSIG(status));
    if (WCOREDUMP(status)) {
        text += " (core dumped)";
    }
    return text;
}

// Whether the pattern is found in the text; none when it is no regular
// expression.
std::optional<bool> found(std::string_view pattern, const std::string& text) {
    regex_t compiled;
    if (::regcomp(&compiled, std::string(pattern).c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        return std::nullopt;
    }
    const bool matched = ::regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    ::regfree(&compiled);
    return matched;
}

}  // namespace

bool exited_unsuccessfully(int exit_status) { return !(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0); }

DeathRun run_death_test(void (*call)(void*), void* statement, ::testrun::SourcePosition where) {
    const std::size_t index = ++t_death_tests;
    if (g_child_role) {
        if (index == g_child_role->index) {
            execute_in_child(call, statement, where, g_child_role->status_fd);
        }
        return DeathRun{};
    }
    const std::string style = FLAGS_gtest_death_test_style;
    if (style != "threadsafe" && style != "fast") {
        ::testrun::fail("Unknown death test style \"" + style + "\" encountered", where);
    }
    ChildPipes pipes;
    if (!pipes.open()) {
        cannot_start("pipe", where);
    }
    // What the case wrote so far comes before what the child writes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = style == "fast" ? fork_child(pipes, call, statement, where) : spawn_child(pipes, index);
    if (child < 0) {
        cannot_start(style == "fast" ? "fork" : "posix_spawn", where);
    }
    pipes.close_child_ends();
    DeathRun run;
    std::string out;
    std::string ending;
    read_child(pipes, out, run.error_output, ending);
    while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {}
    if (!out.empty()) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    run.ending = ending == "L"   ? DeathRun::Ending::Lived
                 : ending == "T" ? DeathRun::Ending::Threw
                                 : DeathRun::Ending::Died;
    return run;
}

std::optional<std::string> death_test_failure(const char* written, const DeathRun& run, bool status_holds,
                                              std::string_view pattern) {
    const std::string heading = std::string("Death test: ") + written + "\n";
    switch (run.ending) {
        case DeathRun::Ending::Skipped: return std::nullopt;
        case DeathRun::Ending::Lived:
            return heading + "    Result: failed to die.\n Error msg:\n" + marked_output(run.error_output);
        case DeathRun::Ending::Threw:
            return heading + "    Result: threw an exception.\n Error msg:\n" + marked_output(run.error_output);
        case DeathRun::Ending::Died: break;
    }
    if (!status_holds) {
        return heading + "    Result: died but not with expected exit code:\n            " +
               exit_summary(run.status) + "\nActual msg:\n" + marked_output(run.error_output);
    }
    const std::optional<bool> matched = found(pattern, run.error_output);
    if (matched.value_or(false)) {
        return std::nullopt;
    }
    return heading + "    Result: died but not with expected error.\n  Expected: " +
           (matched ? "contains regular expression " : "contains regular expression (which is invalid) ") +
           string_form(pattern) + "\nActual msg:\n" + marked_output(run.error_output);
}

void start_case_death_tests() { t_death_tests = 0; }

void run_death_test_child(std::span<const ::testrun::TestDescriptor* const> tests) {
    const char* value = std::getenv(kChildVariable);
    if (value == nullptr) {
        return;
    }
    const std::string role(value);
    ::unsetenv(kChildVariable);
    const std::size_t first = role.find('|');
    const std::size_t second = first == std::string::npos ? std::string::npos : role.find('|', first + 1);
    if (second == std::string::npos) {
        return;
    }
    g_child_role = ChildRole{std::stoul(role.substr(0, first)),
                             std::stoi(role.substr(first + 1, second - first - 1))};
    const std::string case_name = role.substr(second + 1);
    const auto found_case = std::find_if(tests.begin(), tests.end(),
                                         [&](const ::testrun::TestDescriptor* test) { return test->name == case_name; });
    const auto* bound =
        found_case == tests.end() ? nullptr : std::get_if<::testrun::BoundFn>(&(*found_case)->entry_fn);
    if (bound != nullptr) {
        // Its groups are set up as for the run: the global environments and
        // the suite's shared fixture, outermost first.
        std::vector<const ::testrun::CaseGroup*> groups;
        for (const ::testrun::CaseGroup* group = (*found_case)->group; group != nullptr; group = group->outer) {
            groups.push_back(group);
        }
        try {
            for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
                if ((*group)->set_up != nullptr) {
                    (*group)->set_up((*group)->context);
                }
            }
            (void)bound->call(bound->context);
        } catch (...) {
        }
    }
    // The case ended without reaching its death test: the statement lived.
    std::fflush(stdout);
    write_all(g_child_role->status_fd, "L");
    std::_Exit(1);
}

}  // namespace internal
}  // namespace testing

// Asked by the leak checker, where there is one, before it checks.
extern "C" int __lsan_is_turned_off() { return testing::internal::g_forked_child ? 1 : 0; }
