#include "run/threads/case_body.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <typeinfo>
#include <utility>
#include <variant>

#include "run/capture/capture.hpp"
#include "run/context/case_context.hpp"
#include "run/context/thread_name.hpp"
#include "run/faults/crash.hpp"
#include "run/faults/failure_report.hpp"
#include "run/model/timing.hpp"
#include "testrun/bench.hpp"
#include "testrun/check.hpp"

namespace testrun {
namespace {

using Clock = std::chrono::steady_clock;

// Returned by a case thread whose clean-up failed after it had posted its
// completion.
void* const kPanickedAfterPosting = reinterpret_cast<void*>(1);

std::string thrown_type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Runs the entry function and tells how it ended. A failed check has written
// its own report already; anything else thrown gets one here, at the case.
EntryEnd call_entry(const CaseJob& job, std::optional<BenchSamples>& measured) {
    const TestDescriptor& descriptor = job.descriptor;
    auto report = [&](const std::string& message) {
        write_failure_report(message, descriptor.source_path, descriptor.start_line, descriptor.start_col);
    };
    try {
        TestResult result = TestResult::success();
        if (const auto* test = std::get_if<TestFn>(&descriptor.entry_fn)) {
            result = (*test)();
        } else if (const auto* bound = std::get_if<BoundFn>(&descriptor.entry_fn)) {
            result = bound->call(bound->context);
        } else {
            Bencher bencher(job.mode == CaseMode::Benchmark ? Bencher::Mode::Measure : Bencher::Mode::Single);
            result = std::get<BenchFn>(descriptor.entry_fn)(bencher);
            if (job.mode == CaseMode::Benchmark) {
                measured = bencher.samples();
            }
        }
        if (result.is_success()) {
            return EntryEnd{};
        }
        report(*result.failure_text());
        return EntryEnd{true, *result.failure_text(), nullptr};
    } catch (const CheckFailure& failure) {
        return EntryEnd{true, failure.message(), nullptr};
    } catch (const std::exception& error) {
        report("threw " + thrown_type_name(typeid(error)) + ": " + error.what());
        return EntryEnd{true, std::string(error.what()), nullptr};
    } catch (const std::string& text) {
        report(text);
        return EntryEnd{true, text, nullptr};
    } catch (const char* text) {
        report(text != nullptr ? text : "");
        return EntryEnd{true, std::string(text != nullptr ? text : ""), nullptr};
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) {
            // Not a C++ exception: the unwinding of pthread_exit or of a
            // cancellation, which must go on; case_thread reports the case.
            throw;
        }
        report("threw an exception of type " + thrown_type_name(*type));
        return EntryEnd{true, std::nullopt, type};
    }
}

// A group's set-up or tear-down, run as the case's entry is run: its
// failures are reported and end it in the same way.
EntryEnd call_group_part(const CaseJob& job, void (*part)(const void*), const void* context) {
    struct Part {
        void (*run)(const void*);
        const void* context;
    } const bound{part, context};
    CaseJob as_entry = job;
    as_entry.mode = CaseMode::Test;
    as_entry.descriptor.entry_fn = BoundFn{[](const void* raw) {
                                               const Part& bound_part = *static_cast<const Part*>(raw);
                                               bound_part.run(bound_part.context);
                                               return TestResult::success();
                                           },
                                           &bound};
    std::optional<BenchSamples> unused;
    return call_entry(as_entry, unused);
}

void name_own_thread(std::string_view name) {
    // The system keeps 15 bytes of a thread's name; the runner keeps all of it.
    char short_name[16] = {};
    std::memcpy(short_name, name.data(), std::min<std::size_t>(name.size(), 15));
    ::prctl(PR_SET_NAME, short_name, 0, 0, 0);
    set_thread_name(name);
}

// A case that ends its own thread (pthread_exit) never returns to run_case;
// its completion is posted on the way out, so the run does not wait forever.
struct PostIfThreadEnds {
    const CaseJob& job;
    bool posted = false;

    ~PostIfThreadEnds() {
        if (posted) return;
        TestCompletion completion;
        completion.sequence_number = job.sequence_number;
        completion.descriptor = job.descriptor;
        completion.outcome = TestOutcome::failed_with_message(
            "the case ended its thread before it returned (pthread_exit or cancellation)");
        if (const auto& buffer = capture::thread_capture()) {
            capture::commit_pending();
            completion.captured_output = buffer->take();
        }
        crash::leave_case();
        job.channel->post(std::move(completion));
    }
};

}  // namespace

TestCompletion run_case(const CaseJob& job) {
    TestCompletion completion;
    completion.sequence_number = job.sequence_number;
    completion.descriptor = job.descriptor;
    if (!job.run_entry) {
        completion.outcome = TestOutcome::ignored();
        return completion;
    }
    const auto record = std::make_shared<CaseRecord>(job.sequence_number, job.descriptor.name);
    set_thread_case(record);
    std::shared_ptr<capture::CaptureBuffer> buffer;
    if (job.capture_output) {
        buffer = job.output ? job.output : std::make_shared<capture::CaptureBuffer>(std::string(job.descriptor.name));
        capture::set_thread_capture(buffer);
    }
    crash::enter_case(job.descriptor.name, job.alternate_stack);
    const bool timed = job.time_options.has_value();
    const Clock::time_point started = timed ? Clock::now() : Clock::time_point{};
    std::optional<BenchSamples> measured;
    EntryEnd end;
    for (const CaseGroup* group : job.groups.set_ups) {
        end = call_group_part(job, group->set_up, group->context);
        if (end.panicked) break;
    }
    if (!end.panicked) {
        end = call_entry(job, measured);
    }
    for (const CaseGroup* group : job.groups.tear_downs) {
        EntryEnd torn_down = call_group_part(job, group->tear_down, group->context);
        if (!end.panicked) end = std::move(torn_down);
    }
    // A failed check fails its case even when the case caught its unwinding
    // or the check was on another of its threads; the first failure speaks.
    if (std::optional<std::string> first = record->first_failure()) {
        end = EntryEnd{true, std::move(first), nullptr};
    }
    set_thread_case(nullptr);
    if (timed) {
        completion.run_time = Duration::from_chrono(Clock::now() - started);
    }
    crash::leave_case();
    // Also without capture: the case's last lines go out before its result.
    capture::commit_pending();
    if (buffer) {
        capture::set_thread_capture(nullptr);
    }
    completion.outcome =
        overrun_outcome(outcome_for(job.descriptor, end), job.descriptor, completion.run_time, job.time_options);
    // A case that skipped itself and returned is ignored, with its reason.
    if (std::optional<std::string> reason = record->skip_reason(); reason && !end.panicked) {
        completion.outcome = TestOutcome::ignored();
        if (!reason->empty()) {
            completion.ignore_reason = std::make_shared<const std::string>(std::move(*reason));
            completion.descriptor.ignore_message = *completion.ignore_reason;
        }
    }
    if (buffer) {
        completion.captured_output = buffer->take();
        // Output that could not be kept fails the case, which says so.
        if (std::optional<std::string> lost = buffer->loss()) {
            completion.outcome = TestOutcome::failed_with_message(std::move(*lost));
        }
    }
    if (!end.panicked) {
        completion.bench = measured;
    }
    return completion;
}

void* case_thread(void* raw) {
    std::unique_ptr<CaseJob> job(static_cast<CaseJob*>(raw));
    name_own_thread(job->descriptor.name);
    std::shared_ptr<CompletionChannel> channel = job->channel;
    {
        PostIfThreadEnds guard{*job};
        TestCompletion completion = run_case(*job);
        guard.posted = true;
        channel->post(std::move(completion));
    }
    try {
        job.reset();
        channel.reset();
    } catch (...) {
        return kPanickedAfterPosting;
    }
    return nullptr;
}

void apply_join_rule(void* returned, TestCompletion& completion) {
    if (returned == kPanickedAfterPosting && completion.outcome.kind() == TestOutcome::Kind::Passed) {
        completion.outcome = TestOutcome::failed_with_message("panicked after reporting success");
    }
}

}  // namespace testrun
