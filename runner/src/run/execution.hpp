#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <string>
#include <typeinfo>
#include <variant>

#include "base/environment.hpp"
#include "base/io.hpp"
#include "run/outcome.hpp"
#include "cli/run_config.hpp"
#include "run/run_event.hpp"
#include "select/selection.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

// The number of cases that may run at once: --test-threads, else
// TESTRUN_THREADS, else the processors available to the process. A malformed
// TESTRUN_THREADS gives the fatal message instead.
std::variant<std::size_t, std::string> resolve_thread_count(const RunConfig& config, const Environment& env);

// The stack size of case threads: TESTRUN_MIN_STACK bytes, else 2 MiB.
std::size_t resolve_stack_size(const Environment& env);

// The seed of a shuffled run: --shuffle-seed (or its setting), else the
// system clock when shuffling, else none. A clock before 1970 is fatal.
std::variant<std::optional<std::uint64_t>, std::string> resolve_shuffle_seed(const RunConfig& config);

// How a case ended, before should_panic and time limits are applied.
struct EntryEnd {
    bool panicked = false;
    std::optional<std::string> text;        // the failure's text, when it has one
    const std::type_info* type = nullptr;   // the thrown type, when it is not text
};

TestOutcome outcome_for(const TestDescriptor& descriptor, const EntryEnd& end);

// "TypeId(0x" + 32 hex digits + ")", stable for a type across runs.
std::string type_identity(const std::type_info& type);

using SpawnThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct ExecutionSettings {
    std::size_t thread_count = 1;
    std::size_t stack_size = 2 * 1024 * 1024;
    std::optional<std::uint64_t> shuffle_seed;
    // Fixed at 60 seconds for users; tests shorten it.
    std::chrono::nanoseconds long_running_after = std::chrono::seconds(60);
    SpawnThread spawn = &::pthread_create;
};

struct RunSummary {
    bool stopped_early = false;   // fail-fast ended the run
    bool cases_left_running = false;
};

// Runs the prepared cases and delivers the run's events to the sink, from
// FilteredOut to the last TestFinished. The first sink error ends the run.
// A thread creation failure other than a thread limit is fatal.
IoResult<RunSummary> execute_run(const RunConfig& config, const PreparedRun& prepared, RunEventSink& sink,
                               const ExecutionSettings& settings);

}  // namespace testrun
