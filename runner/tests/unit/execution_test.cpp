#include "run/execution.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <thread>

#include "run/capture.hpp"
#include "run/panic.hpp"
#include "testrun/check.hpp"

#include "std_regex.hpp"

namespace testrun {
namespace {

using namespace std::chrono_literals;

// Records the events as short texts, and keeps every completion.
class RecordingSink final : public RunEventSink {
public:
    IoResult<> on_event(RunEvent event) override {
        if (auto* e = std::get_if<FilteredOut>(&event)) {
            log.push_back("filtered " + std::to_string(e->count));
        } else if (auto* e = std::get_if<RunStarted>(&event)) {
            log.push_back("run " + std::to_string(e->count) +
                          (e->shuffle_seed ? " seed " + std::to_string(*e->shuffle_seed) : ""));
        } else if (auto* e = std::get_if<TestStarted>(&event)) {
            log.push_back("start " + std::string(e->descriptor.name));
        } else if (auto* e = std::get_if<TestTimeout>(&event)) {
            log.push_back("timeout " + std::string(e->descriptor.name));
        } else if (auto* e = std::get_if<TestFinished>(&event)) {
            log.push_back("finish " + std::string(e->completion.descriptor.name));
            completions[std::string(e->completion.descriptor.name)] = e->completion;
        }
        return IoResult<>{};
    }
    std::vector<std::string> log;
    std::map<std::string, TestCompletion> completions;
};

TestResult passes() { return TestResult::success(); }
TestResult fails() {
    CHECK(1 == 2);
    return TestResult::success();
}
TestResult returns_failure() { return TestResult::failure("returned text"); }
TestResult sleeps_300ms() {
    std::this_thread::sleep_for(300ms);
    return TestResult::success();
}
TestResult prints_tagged() {
    const std::string tag(thread_name());
    std::cout << "cout " << tag << '\n';
    std::printf("printf %s\n", tag.c_str());
    std::cerr << "cerr " << tag << '\n';
    std::thread child([&] { std::cout << "child " << tag << '\n'; });
    child.join();
    return TestResult::success();
}

Environment env_with(std::string name, std::string value) {
    Environment env;
    env.set(std::move(name), std::move(value));
    return env;
}

TestDescriptor describe(std::string_view name, TestFn fn, ShouldPanic should_panic = ShouldPanic::no()) {
    TestDescriptor descriptor;
    descriptor.name = name;
    descriptor.source_path = "src/cases.cpp";
    descriptor.start_line = 10;
    descriptor.start_col = 4;
    descriptor.should_panic = should_panic;
    descriptor.entry_fn = fn;
    return descriptor;
}

RecordingSink run_cases(const RunConfig& config, std::vector<TestDescriptor> tests, ExecutionSettings settings) {
    PreparedRun prepared;
    prepared.tests = std::move(tests);
    RecordingSink sink;
    IoResult<RunSummary> result = execute_run(config, prepared, sink, settings);
    EXPECT_TRUE(result.has_value());
    return sink;
}

TEST(Outcome, EveryShouldPanicRow) {
    const EntryEnd normal{};
    const EntryEnd text_panic{true, std::string("the \"quoted\"\ttext"), nullptr};
    const EntryEnd typed_panic{true, std::nullopt, &typeid(int)};
    const ShouldPanic no = ShouldPanic::no();
    const ShouldPanic yes = ShouldPanic::yes();
    const ShouldPanic matching = ShouldPanic::with_expected("quoted");
    const ShouldPanic other = ShouldPanic::with_expected("missing");
    const std::string type_id = type_identity(typeid(int));

    EXPECT_EQ(outcome_for(describe("a", passes, no), normal), TestOutcome::passed());
    EXPECT_EQ(outcome_for(describe("a", passes, no), text_panic), TestOutcome::failed());
    EXPECT_EQ(outcome_for(describe("a", passes, yes), text_panic), TestOutcome::passed());
    EXPECT_EQ(outcome_for(describe("a", passes, yes), typed_panic), TestOutcome::passed());
    EXPECT_EQ(outcome_for(describe("a", passes, matching), text_panic), TestOutcome::passed());
    EXPECT_EQ(outcome_for(describe("a", passes, other), text_panic),
              TestOutcome::failed_with_message("panic did not contain expected string\n"
                                               "      panic message: \"the \\\"quoted\\\"\\ttext\"\n"
                                               " expected substring: \"missing\""));
    EXPECT_EQ(outcome_for(describe("a", passes, other), typed_panic),
              TestOutcome::failed_with_message("expected panic with string value,\n"
                                               " found non-string value: `" + type_id + "`\n"
                                               "     expected substring: \"missing\""));
    EXPECT_EQ(outcome_for(describe("a", passes, yes), normal),
              TestOutcome::failed_with_message("test did not panic as expected at src/cases.cpp:10:4"));
    TestDescriptor no_path = describe("a", passes, matching);
    no_path.source_path = "";
    EXPECT_EQ(outcome_for(no_path, normal), TestOutcome::failed_with_message("test did not panic as expected"));
}

TEST(Outcome, TypeIdentityIsStableAndDistinguishesTypes) {
    EXPECT_TRUE(std::regex_match(type_identity(typeid(int)), std::regex("TypeId\\(0x[0-9a-f]{32}\\)")));
    EXPECT_EQ(type_identity(typeid(int)), type_identity(typeid(int)));
    EXPECT_NE(type_identity(typeid(int)), type_identity(typeid(long)));
}

TEST(Execution, SequentialEventsAlternateInListOrder) {
    RunConfig config;
    ExecutionSettings settings;
    settings.thread_count = 1;
    auto sink = run_cases(config, {describe("a", passes), describe("b", fails), describe("c", passes)}, settings);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"filtered 0", "run 3", "start a", "finish a", "start b", "finish b",
                                                  "start c", "finish c"}));
    EXPECT_EQ(sink.completions["b"].outcome, TestOutcome::failed());
    EXPECT_EQ(sink.completions["a"].outcome, TestOutcome::passed());
}

TEST(Execution, ParallelStartsAllBeforeTheFirstFinishWhenThreadsSuffice) {
    RunConfig config;
    ExecutionSettings settings;
    settings.thread_count = 4;
    auto sink = run_cases(config, {describe("a", sleeps_300ms), describe("b", sleeps_300ms), describe("c", passes)},
                          settings);
    ASSERT_EQ(sink.log.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(sink.log.begin(), sink.log.begin() + 5),
              (std::vector<std::string>{"filtered 0", "run 3", "start a", "start b", "start c"}));
    EXPECT_EQ(sink.log[5], "finish c");
}

TEST(Execution, IgnoredAndBenchOnlyCasesAreReportedIgnoredWithoutRunning) {
    RunConfig config;
    ExecutionSettings settings;
    TestDescriptor ignored = describe("ignored", fails);
    ignored.ignore = true;
    auto sink = run_cases(config, {ignored}, settings);
    EXPECT_EQ(sink.completions["ignored"].outcome, TestOutcome::ignored());
    EXPECT_EQ(sink.completions["ignored"].captured_output, "");

    config.run_tests = false;
    sink = run_cases(config, {describe("failing", fails)}, settings);
    EXPECT_EQ(sink.completions["failing"].outcome, TestOutcome::ignored());
}

TEST(Execution, FailFastStopsAfterTheFirstFailureInBothModes) {
    RunConfig config;
    config.fail_fast = true;
    for (std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
        ExecutionSettings settings;
        settings.thread_count = threads;
        PreparedRun prepared;
        prepared.tests = {describe("a", fails), describe("b", sleeps_300ms), describe("c", passes),
                          describe("d", passes)};
        RecordingSink sink;
        IoResult<RunSummary> summary = execute_run(config, prepared, sink, settings);
        ASSERT_TRUE(summary.has_value());
        EXPECT_TRUE(summary.value().stopped_early);
        EXPECT_EQ(sink.log.back(), "finish a") << threads;
        EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "start c"), 0) << threads;
    }
    std::this_thread::sleep_for(400ms);  // let the case left running end before the fixture goes
}

TEST(Execution, LongRunningNoticeOnceForACaseStillRunningInParallelOnly) {
    RunConfig config;
    ExecutionSettings settings;
    settings.long_running_after = 100ms;
    settings.thread_count = 2;
    auto sink = run_cases(config, {describe("slow", sleeps_300ms), describe("fast", passes)}, settings);
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "timeout slow"), 1);
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "timeout fast"), 0);
    const auto timeout = std::find(sink.log.begin(), sink.log.end(), "timeout slow");
    const auto finish = std::find(sink.log.begin(), sink.log.end(), "finish slow");
    EXPECT_LT(timeout, finish);

    settings.thread_count = 1;
    sink = run_cases(config, {describe("slow", sleeps_300ms)}, settings);
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "timeout slow"), 0);
}

std::atomic<int> g_refusals{0};
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    ++g_refusals;
    return EAGAIN;
}
int fail_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EPERM; }

TEST(Execution, AThreadLimitRunsTheCaseOnTheCallingThread) {
    capture::install_routing();
    RunConfig config;
    ExecutionSettings settings;
    settings.thread_count = 2;
    settings.spawn = refuse_thread;
    auto sink = run_cases(config, {describe("limited", prints_tagged), describe("failing", fails)}, settings);
    EXPECT_GE(g_refusals.load(), 2);
    EXPECT_EQ(sink.completions["limited"].outcome, TestOutcome::passed());
    EXPECT_EQ(sink.completions["failing"].outcome, TestOutcome::failed());
    EXPECT_NE(sink.completions["limited"].captured_output.find("cout limited\n"), std::string::npos);
    EXPECT_NE(sink.completions["failing"].captured_output.find("thread 'failing' ("), std::string::npos);
    EXPECT_EQ(thread_name(), "<unnamed>");  // the calling thread's own name is back
}

TEST(ExecutionDeathTest, AnyOtherThreadCreationFailureIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunConfig config;
    ExecutionSettings settings;
    settings.spawn = fail_thread;
    EXPECT_EXIT(run_cases(config, {describe("a", passes)}, settings), ::testing::ExitedWithCode(101),
                "panicked at .*\nfailed to spawn thread to run test: Operation not permitted\n");
}

TEST(Execution, CaptureKeepsEachCasesOutputApartIncludingChildThreads) {
    capture::install_routing();
    capture::install_inheritance_and_terminate_hook();
    RunConfig config;
    ExecutionSettings settings;
    settings.thread_count = 4;
    std::vector<TestDescriptor> tests;
    const std::vector<std::string> names = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
    for (const auto& name : names) tests.push_back(describe(name, prints_tagged));
    auto sink = run_cases(config, tests, settings);
    for (const auto& name : names) {
        EXPECT_EQ(sink.completions[name].captured_output,
                  "cout " + name + "\nprintf " + name + "\ncerr " + name + "\nchild " + name + "\n");
    }
}

TEST(Execution, FailureReportAndReturnedTextLandInTheCapture) {
    capture::install_routing();
    RunConfig config;
    ExecutionSettings settings;
    auto sink = run_cases(config, {describe("checked", fails), describe("returned", returns_failure)}, settings);
    const std::regex report(
        "\nthread 'checked' \\([0-9]+\\) panicked at runner/tests/unit/execution_test.cpp:[0-9]+:5:\n"
        "assertion failed: 1 == 2\n(note: .*\n)?");
    EXPECT_TRUE(std::regex_match(sink.completions["checked"].captured_output, report))
        << sink.completions["checked"].captured_output;
    EXPECT_EQ(sink.completions["returned"].outcome, TestOutcome::failed());
    EXPECT_NE(sink.completions["returned"].captured_output.find("panicked at src/cases.cpp:10:4:\nreturned text\n"),
              std::string::npos);
}

TEST(Execution, ShuffleIsReproducibleAndReported) {
    RunConfig config;
    ExecutionSettings settings;
    settings.shuffle_seed = 0;
    std::vector<TestDescriptor> tests;
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (const auto& name : names) tests.push_back(describe(name, passes));
    auto first = run_cases(config, tests, settings);
    auto second = run_cases(config, tests, settings);
    EXPECT_EQ(first.log, second.log);
    EXPECT_EQ(first.log[1], "run 8 seed 0");
    std::vector<std::string> starts;
    for (const auto& line : first.log)
        if (line.rfind("start ", 0) == 0) starts.push_back(line.substr(6));
    EXPECT_NE(starts, names);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, names);
}

TEST(Execution, ThreadCountResolution) {
    RunConfig config;
    config.test_threads = 2;
    Environment env = env_with("TESTRUN_THREADS", "4");
    EXPECT_EQ(std::get<std::size_t>(resolve_thread_count(config, env)), 2u);
    config.test_threads.reset();
    EXPECT_EQ(std::get<std::size_t>(resolve_thread_count(config, env)), 4u);
    EXPECT_EQ(std::get<std::size_t>(resolve_thread_count(config, env_with("TESTRUN_THREADS", "+3"))), 3u);
    for (const char* bad : {"0", "", "-1", "four", "99999999999999999999999"}) {
        EXPECT_EQ(std::get<std::string>(resolve_thread_count(config, env_with("TESTRUN_THREADS", bad))),
                  std::string("TESTRUN_THREADS is `") + bad + "`, should be a positive integer.");
    }
    // A value that is not valid text is as good as absent.
    EXPECT_GE(std::get<std::size_t>(resolve_thread_count(config, env_with("TESTRUN_THREADS", "\xff"))), 1u);
}

TEST(Execution, StackSizeSetting) {
    EXPECT_EQ(resolve_stack_size(Environment()), 2u * 1024 * 1024);
    EXPECT_EQ(resolve_stack_size(env_with("TESTRUN_MIN_STACK", "+4194304")), 4u * 1024 * 1024);
    EXPECT_EQ(resolve_stack_size(env_with("TESTRUN_MIN_STACK", "lots")), 2u * 1024 * 1024);
    EXPECT_GE(resolve_stack_size(env_with("TESTRUN_MIN_STACK", "1")), 16u * 1024);
}

}  // namespace
}  // namespace testrun
