#include "run/isolation/worker.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "run/capture/shared_copy.hpp"
#include "run/faults/crash.hpp"
#include "run/faults/failure_report.hpp"
#include "run/isolation/worker_link.hpp"
#include "run/schedule/run_plan.hpp"

namespace testrun::supervision {
namespace {

bool parse_descriptor(std::string_view& text, int& fd) {
    int value = 0;
    std::size_t used = 0;
    while (used < text.size() && text[used] >= '0' && text[used] <= '9' && value < 1'000'000) {
        value = value * 10 + (text[used] - '0');
        ++used;
    }
    if (used == 0) return false;
    fd = value;
    text.remove_prefix(used);
    if (!text.empty() && text.front() == ',') text.remove_prefix(1);
    return true;
}

// A case may close descriptors it does not own, the link's among them. Its
// ends are then opened again from the supervisor's, through /proc, onto the
// same numbers: only while those are still free, and only when what opens is
// the same pipe or file, so that nothing of the case's is touched.
class LinkRepair {
public:
    LinkRepair(const WorkerLink& link, const worker_link::Orders& orders) : supervisor_(::getppid()) {
        ends_[0] = End{link.events, orders.supervisor_events, O_WRONLY};
        ends_[1] = End{link.orders, orders.supervisor_orders, O_RDONLY};
        ends_[2] = End{link.records, link.records, O_RDWR};
        ends_[3] = End{link.notes, link.notes, O_RDWR};
        ends_[4] = End{link.output, orders.supervisor_output, O_WRONLY};
        for (End& end : ends_) {
            struct stat status {};
            if (end.fd < 0 || end.source < 0 || ::fstat(end.fd, &status) != 0) continue;
            end.device = status.st_dev;
            end.inode = status.st_ino;
            end.known = true;
        }
    }

    // True when every end is open now.
    bool reopen() {
        bool all = true;
        for (const End& end : ends_) {
            if (!end.known || ::fcntl(end.fd, F_GETFD) >= 0) continue;
            all = errno == EBADF && reopen(end) && all;
        }
        return all;
    }

private:
    struct End {
        int fd = -1;
        int source = -1;  // the supervisor's descriptor of the same pipe or file
        int flags = 0;
        dev_t device = 0;
        ino_t inode = 0;
        bool known = false;
    };

    bool reopen(const End& end) const {
        const std::string path = "/proc/" + std::to_string(supervisor_) + "/fd/" + std::to_string(end.source);
        // Without waiting for the other end: the supervisor holds it.
        const int fd = ::open(path.c_str(), end.flags | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat status {};
        const bool same = ::fstat(fd, &status) == 0 && status.st_dev == end.device && status.st_ino == end.inode;
        const bool placed = same && (fd == end.fd || ::dup3(fd, end.fd, O_CLOEXEC) == end.fd);
        if (fd != end.fd) ::close(fd);
        return placed && ::fcntl(end.fd, F_SETFL, 0) == 0;
    }

    pid_t supervisor_;
    End ends_[5];
};

}  // namespace

std::optional<WorkerLink> take_worker_link(const char* program) {
    const char* value = std::getenv(kWorkerVariable);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    WorkerLink link;
    const bool parsed = parse_descriptor(text, link.events) && parse_descriptor(text, link.orders) &&
                        parse_descriptor(text, link.records) && parse_descriptor(text, link.notes);
    if (parsed && !text.empty() && !(parse_descriptor(text, link.output) && parse_descriptor(text, link.copies))) {
        link.output = -1;
        link.copies = -1;
    }
    ::unsetenv(kWorkerVariable);
    if (!parsed) return std::nullopt;
    for (int fd : {link.events, link.orders, link.records, link.notes, link.output, link.copies}) {
        if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (program != nullptr) {
        const char* slash = std::strrchr(program, '/');
        ::prctl(PR_SET_NAME, slash != nullptr ? slash + 1 : program, 0, 0, 0);
    }
    return link;
}

bool run_worker(const WorkerLink& link, const RunConfig& config, const PreparedRun& prepared,
                RunLoopSettings settings) {
    Result<worker_link::Orders, std::string> orders =
        link.orders_given != nullptr ? *link.orders_given : worker_link::read_orders(link.notes);
    if (!orders) return false;
    // Read: from now on the notes hold only what the worker writes as it
    // ends. Emptied now, while no case can have closed them.
    if (link.orders_given == nullptr) (void)::ftruncate(link.notes, 0);
    settings.thread_count = orders->thread_count;
    settings.shuffle_seed = orders->shuffle_seed;
    if (orders->first_launcher_cpu) settings.first_launcher_cpu = static_cast<std::size_t>(*orders->first_launcher_cpu);
    // The supervisor runs failures again alone, in batches of their own.
    settings.run_failures_again_alone = false;
    PreparedRun part;
    const PreparedRun* to_run = &prepared;
    if (orders->cases) {
        // The cases named, in the order given: the order is the supervisor's.
        // They refer to the descriptors `prepared` refers to or keeps, which
        // outlive the part.
        const RunPlan plan(prepared, std::nullopt, config.fail_fast);
        part.filtered_out = prepared.filtered_out;
        for (std::size_t id : *orders->cases) {
            if (id >= plan.size()) continue;
            (plan.is_test(id) ? part.tests : part.benchmarks).push_back(&plan.at(id));
        }
        settings.shuffle_seed = std::nullopt;
        to_run = &part;
    }
    if (orders->first_report_written) mark_first_failure_report_written();
    crash::report_to_supervisor(link.records);
    LinkRepair repair(link, *orders);
    worker_link::EventEncoder encoder(link.events, orders->key, config.show_output,
                                      orders->acknowledge ? std::optional<int>(link.orders) : std::nullopt,
                                      [&repair] { return repair.reopen(); });
    if (link.output >= 0) encoder.mark_finishes_on(link.output);
    if (link.copies >= 0) (void)capture::SharedCopies::share_in(link.copies);
    const Result<RunSummary, RunFailure> summary = execute_run(config, *to_run, encoder, settings);
    if (!summary) {
        if (const auto* spawn = std::get_if<SpawnFailure>(&summary.error().error)) {
            (void)encoder.send_spawn_failure(worker_link::WorkerSpawnFailure{spawn->error_number, spawn->where.file,
                                                                             spawn->where.line, spawn->where.column});
        }
        return summary.error().cases_left_running;
    }
    (void)encoder.send_end(worker_link::WorkerEnd{summary->stopped_early, summary->cut_short});
    // What the process writes to standard error from now on, as it ends,
    // goes into the notes, where the supervisor finds it: the one place to
    // look when the ending fails the run. A case that closed descriptors
    // may have closed the notes after the events were last opened again:
    // only then are the ends opened again.
    bool at_start = ::lseek(link.notes, 0, SEEK_SET) == 0;
    if (!at_start && errno == EBADF) {
        (void)repair.reopen();
        at_start = ::lseek(link.notes, 0, SEEK_SET) == 0;
    }
    if (at_start) ::dup2(link.notes, 2);
    // Wakes a supervisor that waits for more events: there are none.
    ::close(link.orders);
    return summary->cases_left_running;
}

}  // namespace testrun::supervision
