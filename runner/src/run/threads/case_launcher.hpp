#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "run/model/completion_channel.hpp"
#include "run/threads/case_body.hpp"
#include "run/threads/case_start.hpp"

namespace testrun {

// Starts the case threads of a run of many cases at once from launcher
// threads instead of the main thread. Creating and ending a thread takes
// locks of the whole process, so only a few can be under way at any time;
// but the waits around them (a new thread waking on another CPU, its end
// waking its creator) are long on a virtual machine and need not hold up the
// main thread. Each launcher stays on a CPU of its own and runs one case at
// a time: it creates the case's thread there, so the thread starts and ends
// beside its waiter, joins it, and posts the completion to the run's
// channel. A launcher with nothing to do watches a little for its next case
// before it sleeps, because waking a sleeping thread on another CPU costs
// its waker more than a short case takes. The main thread hands over cases
// and looks after the launchers: it wakes or adds one only for a case that a
// busy launcher did not take soon enough, and it adds more than a few only
// while the launchers take no case at all, that is while the cases are long.
class CaseLaunchers {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::size_t launchers = 1;  // at most; one per case that runs at once
        std::size_t stack_size = 0;
        SpawnThread spawn = nullptr;  // for launchers and case threads alike
        // The position, among the CPUs the process may use, of the first
        // launcher's CPU, the others' following; none: the main thread's
        // CPU. Workers side by side take CPUs of their own this way.
        std::optional<std::size_t> first_cpu;
    };

    CaseLaunchers(std::shared_ptr<CompletionChannel> channel, const Settings& settings);
    // Launchers finish the cases handed to them, then end; nobody waits for
    // them, so cases left running (fail-fast) keep running.
    ~CaseLaunchers();
    CaseLaunchers(const CaseLaunchers&) = delete;
    CaseLaunchers& operator=(const CaseLaunchers&) = delete;

    // Hands over a case to run; its completion comes on the channel once its
    // thread has ended. Returns 0, or the error number of creating the first
    // launcher, which is tried again on the next call (the job then stays
    // with the caller).
    int launch(std::unique_ptr<CaseJob>& job);

    // No more cases will come: a launcher that runs out of cases ends at
    // once instead of watching for the next one (beside the main thread,
    // which is writing the report by then). Cases handed over still run.
    void finish();

    // Looks after cases waiting for a launcher while every launcher is busy
    // (waking or creating one for a case that has waited long enough), and
    // tells when to look again, if at all: the main thread calls it before it
    // waits and waits no longer than that.
    std::optional<Clock::time_point> tend();

    // The error number of a case thread that a launcher could not create for
    // another reason than a thread limit; the channel is woken for it. That
    // case never finishes.
    std::optional<int> failure() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace testrun
