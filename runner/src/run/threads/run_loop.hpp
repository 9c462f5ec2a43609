#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <string>
#include <variant>

#include "base/io.hpp"
#include "base/result.hpp"
#include "cli/run_config.hpp"
#include "cli/settings.hpp"
#include "run/faults/interruption.hpp"
#include "run/model/run_event.hpp"
#include "run/threads/case_start.hpp"
#include "select/selection.hpp"
#include "testrun/source_position.hpp"

namespace testrun {

// How the run loop runs its cases, once the entry has resolved the settings.
struct RunLoopSettings {
    std::size_t thread_count = 1;
    std::size_t stack_size = kDefaultStackSize;
    std::optional<std::uint64_t> shuffle_seed;
    // Fixed at 60 seconds for users; tests shorten it.
    std::chrono::nanoseconds long_running_after = std::chrono::seconds(60);
    SpawnThread spawn = &::pthread_create;
    // Where the launchers' CPUs begin among those the process may use (see
    // CaseLaunchers::Settings::first_cpu); none: at the main thread's.
    std::optional<std::size_t> first_launcher_cpu;
    // One case at a time makes each case's thread ahead where the machine's
    // load and the cases' lengths make it pay (see CaseThreadMaker); tests
    // have it do so always.
    bool always_make_ahead = false;
    // A test that fails while others run beside it runs again alone once
    // they are over, and its report says when it then passed (see
    // RunPlan::runs_again_alone).
    bool run_failures_again_alone = false;
    // The run's plan has been announced already (by a supervisor whose
    // worker could not start): the loop goes straight to the cases.
    bool already_announced = false;
};

// How a run that went through its cases ended.
struct RunSummary {
    // Fail-fast, or a cut, ended the run before every case was reported.
    bool stopped_early = false;
    // Cases still running when the loop returned (fail-fast and a cut leave
    // them): nobody waits for them, and the process must not tear down
    // underneath them.
    bool cases_left_running = false;
    // What cut the run short, when something did: every case still running
    // then has been reported failed with the cut's message.
    std::optional<CutShort> cut_short = std::nullopt;
};

// A case thread that could not be created for a reason other than a thread
// limit (which runs the case on the calling thread instead).
struct SpawnFailure {
    int error_number = 0;
    SourcePosition where;  // where the run loop found it

    // "failed to spawn thread to run test: " and the system's description.
    std::string message() const;
};

using RunError = std::variant<IoError, SpawnFailure>;

// What ended a run before its end: the first sink error or a spawn failure.
struct RunFailure {
    RunError error;
    bool cases_left_running = false;
};

// Runs the prepared cases and delivers the run's events to the sink, from
// FilteredOut to the last TestFinished. The first sink error, or a case
// thread that cannot be created, ends the run and comes back as its failure;
// the loop itself prints nothing and ends nothing.
Result<RunSummary, RunFailure> execute_run(const RunConfig& config, const PreparedRun& prepared, RunEventSink& sink,
                                           const RunLoopSettings& settings);

}  // namespace testrun
