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
#include "cli/settings.hpp"
#include "run/run_event.hpp"
#include "select/selection.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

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
    std::size_t stack_size = kDefaultStackSize;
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
