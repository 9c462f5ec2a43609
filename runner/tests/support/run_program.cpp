#include "run_program.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

bool is_scrubbed(const std::string& name) {
    return name.rfind("TESTRUN_", 0) == 0 || name == "TERM" || name == "TERMINFO" || name == "TERMINFO_DIRS" ||
           name == "MSYSCON" || name.rfind("TEST_SHARD", 0) == 0 || name == "TEST_TOTAL_SHARDS" ||
           name == "TEST_TMPDIR" || name == "TEST_PREMATURE_EXIT_FILE" || name == "XML_OUTPUT_FILE" ||
           name == "TESTBRIDGE_TEST_ONLY";
}

std::vector<std::string> build_environment(const ProgramRun& run) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;
        std::string name(*entry, static_cast<std::size_t>(equals - *entry));
        if (!is_scrubbed(name)) values.emplace(name, equals + 1);
    }
    // The end-to-end suite runs once as it is and once with every program in
    // one process (the CTest variant ".in_process"): the same expectations
    // hold for both, unless a test sets the setting itself.
    if (const char* isolation = std::getenv("TESTSUPPORT_CRASH_ISOLATION")) {
        values["TESTRUN_CRASH_ISOLATION"] = isolation;
    }
    // And, to try it by hand, with the supervised runs shared among so many
    // worker processes.
    if (const char* workers = std::getenv("TESTSUPPORT_WORKERS")) values["TESTRUN_WORKERS"] = workers;
    for (const auto& name : run.unset) values.erase(name);
    for (const auto& [name, value] : run.env) values[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : values) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

bool programs_run_in_one_process() {
    const char* isolation = std::getenv("TESTSUPPORT_CRASH_ISOLATION");
    return isolation != nullptr && std::string_view(isolation) == "0";
}

namespace {

// Does one read, to be called when poll reports the descriptor. End of file closes the stream, and
// so do errors other than EINTR and EAGAIN: on Linux a pty master gives EIO, not end of file, once
// its slave side is closed.
void drain(int fd, std::string& into, bool& open) {
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

}  // namespace

ProgramResult run_program(const ProgramRun& run) {
    std::vector<std::string> argv_text;
    argv_text.push_back(run.argv0.value_or(run.program));
    argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = build_environment(run);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int pty_master = -1;
    int pty_slave = -1;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (run.stdout_mode == StdoutMode::Pipe || run.stdout_mode == StdoutMode::ClosedPipe) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (run.stdout_mode == StdoutMode::ClosedPipe) {
            ::close(out_pipe[0]);
            out_pipe[0] = -1;
        }
    } else if (run.stdout_mode == StdoutMode::Pty) {
        struct winsize size {};
        size.ws_row = 50;
        size.ws_col = 200;
        if (::openpty(&pty_master, &pty_slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
        struct termios mode {};
        ::tcgetattr(pty_slave, &mode);
        ::cfmakeraw(&mode);  // no LF to CR LF translation: bytes arrive as written
        ::tcsetattr(pty_slave, TCSANOW, &mode);
        ::fcntl(pty_master, F_SETFD, FD_CLOEXEC);
    }
    int side_pipe[2] = {-1, -1};
    if (run.signal_when && ::pipe2(side_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int devnull_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int devfull = run.stdout_mode == StdoutMode::DevFull ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    // On both sides, so that the group is there before either goes on.
    if (run.signal_when && run.signal_when->to_group) ::setpgid(child, child);
    if (child == 0) {
        ::dup2(devnull_in, 0);
        switch (run.stdout_mode) {
            case StdoutMode::Pipe:
            case StdoutMode::ClosedPipe: ::dup2(out_pipe[1], 1); break;
            case StdoutMode::DevFull: ::dup2(devfull, 1); break;
            case StdoutMode::Pty: ::dup2(pty_slave, 1); break;
        }
        ::dup2(err_pipe[1], 2);
        if (run.working_directory && ::chdir(run.working_directory->c_str()) != 0) _exit(126);
        // Restore the default disposition the child would get from a shell.
        ::signal(SIGPIPE, SIG_DFL);
        if (run.signal_when) {
            if (side_pipe[1] == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(side_pipe[1], 3);
            }
            if (run.signal_when->to_group) ::setpgid(0, 0);
            ::signal(run.signal_when->signal, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, run.signal_when->signal);
            ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        }
        ::execve(run.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(devnull_in);
    if (devfull >= 0) ::close(devfull);
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pty_slave >= 0) ::close(pty_slave);
    if (side_pipe[1] >= 0) ::close(side_pipe[1]);

    ProgramResult result;
    std::string side;
    bool side_open = side_pipe[0] >= 0;
    int out_fd = run.stdout_mode == StdoutMode::Pty ? pty_master : out_pipe[0];
    bool out_open = out_fd >= 0;
    bool err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_seconds);
    while (out_open || err_open) {
        pollfd fds[3];
        nfds_t count = 0;
        if (out_open) fds[count++] = pollfd{out_fd, POLLIN, 0};
        if (err_open) fds[count++] = pollfd{err_pipe[0], POLLIN, 0};
        if (side_open) fds[count++] = pollfd{side_pipe[0], POLLIN, 0};
        const int ready = ::poll(fds, count, 1000);
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == out_fd)
                drain(out_fd, result.out, out_open);
            else if (fds[i].fd == err_pipe[0])
                drain(err_pipe[0], result.err, err_open);
            else
                drain(side_pipe[0], side, side_open);
        }
        const bool to_group = run.signal_when && run.signal_when->to_group;
        if (run.signal_when && !result.signal_sent && run.signal_when->when(result.out, side)) {
            ::kill(to_group ? -child : child, run.signal_when->signal);
            result.signal_sent = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(to_group ? -child : child, SIGKILL);
            result.err += "\n[run_program: killed after " + std::to_string(run.timeout_seconds) + " s]\n";
            break;
        }
    }
    if (out_fd >= 0) ::close(out_fd);
    ::close(err_pipe[0]);
    if (side_pipe[0] >= 0) ::close(side_pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines and columns count from 1, columns in bytes: a needle at the start of the third line gives
// "3:1". It is sought within single lines, so one holding a line break is not found. A file that
// cannot be opened also gives none.
std::optional<std::string> position_in_source(const std::string& needle, const std::string& source) {
    std::ifstream in(source_dir() + "/" + source);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto column = line.find(needle);
        if (column != std::string::npos) return std::to_string(number) + ":" + std::to_string(column + 1);
    }
    return std::nullopt;
}

std::string dashboard_program() { return TESTSUPPORT_DASHBOARD_PROGRAM; }
std::string fixture_program(const std::string& name) { return std::string(TESTSUPPORT_FIXTURE_DIR) + "/" + name; }
std::string source_dir() { return TESTSUPPORT_SOURCE_DIR; }

}  // namespace testsupport
