#include "run/isolation/worker.hpp"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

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

}  // namespace

std::optional<WorkerLink> take_worker_link(const char* program) {
    const char* value = std::getenv(kWorkerVariable);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    WorkerLink link;
    const bool parsed = parse_descriptor(text, link.events) && parse_descriptor(text, link.orders) &&
                        parse_descriptor(text, link.records);
    ::unsetenv(kWorkerVariable);
    if (!parsed) return std::nullopt;
    for (int fd : {link.events, link.orders, link.records}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (program != nullptr) {
        const char* slash = std::strrchr(program, '/');
        ::prctl(PR_SET_NAME, slash != nullptr ? slash + 1 : program, 0, 0, 0);
    }
    return link;
}

bool run_worker(const WorkerLink& link, const RunConfig& config, const PreparedRun& prepared,
                RunLoopSettings settings) {
    Result<worker_link::Orders, std::string> orders = worker_link::read_orders(link.orders);
    if (!orders) return false;
    settings.thread_count = orders->thread_count;
    settings.shuffle_seed = orders->shuffle_seed;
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
    worker_link::EventEncoder encoder(link.events, config.show_output,
                                      orders->acknowledge ? std::optional<int>(link.orders) : std::nullopt);
    const Result<RunSummary, RunFailure> summary = execute_run(config, *to_run, encoder, settings);
    if (!summary) {
        if (const auto* spawn = std::get_if<SpawnFailure>(&summary.error().error)) {
            (void)encoder.send_spawn_failure(worker_link::WorkerSpawnFailure{spawn->error_number, spawn->where.file,
                                                                             spawn->where.line, spawn->where.column});
        }
        return summary.error().cases_left_running;
    }
    (void)encoder.send_end(worker_link::WorkerEnd{summary->stopped_early, summary->cut_short});
    // Wakes a supervisor that waits for more events: there are none.
    ::close(link.orders);
    return summary->cases_left_running;
}

}  // namespace testrun::supervision
