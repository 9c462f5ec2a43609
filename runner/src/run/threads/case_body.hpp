#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "cli/run_config.hpp"
#include "run/capture/capture.hpp"
#include "run/model/completion_channel.hpp"
#include "run/model/outcome.hpp"
#include "run/threads/case_groups.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

enum class CaseMode : std::uint8_t { Test, Benchmark };

// Everything a case thread needs, owned by the thread: a run stopped by
// fail-fast does not wait for it.
struct CaseJob {
    std::size_t sequence_number = 0;
    TestDescriptor descriptor;
    CaseMode mode = CaseMode::Test;
    bool run_entry = true;
    bool capture_output = true;
    // The buffer to capture into, when the run loop keeps one to show what a
    // case cut short had written; else run_case makes its own.
    std::shared_ptr<capture::CaptureBuffer> output;
    std::optional<TimeOptions> time_options;
    std::shared_ptr<CompletionChannel> channel;
    std::span<char> alternate_stack;  // for crash reports; part of the runner's stack
    GroupParts groups;                // its groups' set-ups and tear-downs, when it runs them
};

// Runs the case on the calling thread (with its output captured when the job
// says so) and tells how it ended: its groups' set-ups, the entry unless a
// set-up failed, then its groups' tear-downs, whose failures are the case's.
// A job that does not run its entry ends ignored.
TestCompletion run_case(const CaseJob& job);

// The start routine of a case thread; it takes ownership of a heap-allocated
// CaseJob. The thread carries the case's name, posts its completion to the
// job's channel (also when the case ends the thread itself) and returns what
// apply_join_rule expects.
void* case_thread(void* job);

// Once a case thread has been joined: a case whose thread failed in its
// clean-up after it had posted a pass fails after all.
void apply_join_rule(void* returned, TestCompletion& completion);

}  // namespace testrun
