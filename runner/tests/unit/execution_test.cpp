#include "run/threads/run_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sched.h>
#include <sys/prctl.h>
#include <thread>

#include "process.hpp"
#include "run/capture/capture.hpp"
#include "run/context/thread_name.hpp"
#include "run/interpose/interpose.hpp"
#include "run/model/outcome.hpp"
#include "testrun/check.hpp"

#include "std_regex.hpp"

namespace testrun {
namespace {

using namespace std::chrono_literals;

// Records the events as short texts, and keeps every completion. A test may
// act on each text as it is recorded, on the run loop's thread.
class RecordingSink final : public RunEventSink {
public:
    // The callback runs after the line is stored and before the sink returns, so a callback that
    // sleeps holds up whoever delivers the event. Reporting success each time means that the sink
    // itself never ends a run.
    IoResult<> on_event(RunEvent event) override {
        record(event);
        if (on_record) on_record(log.back());
        return IoResult<>{};
    }
    std::vector<std::string> log;
    // Keyed by case name, so the cases of one run need distinct names or the later completion
    // replaces the earlier. Looking up a name that never finished with operator[] adds a default
    // completion rather than failing.
    std::map<std::string, TestCompletion> completions;
    std::function<void(const std::string&)> on_record;

private:
    void record(RunEvent& event) {
        if (auto* e = std::get_if<FilteredOut>(&event)) {
            log.push_back("filtered " + std::to_string(e->count));
        } else if (auto* e = std::get_if<RunStarted>(&event)) {
            // The seed is tested for presence, not for being nonzero, so a seed of 0 still shows,
            // as in "run 8 seed 0".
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
    }
};

// Cases wait at a gate until the test opens it, so that which case ends
// first is fixed by the test and not by how fast a loaded machine is. A case
// waits at most kGateLimit, so that a fault fails the test instead of
// hanging it.
constexpr auto kGateLimit = 20s;

// A flag that threads can wait on. Once open it stays open until close(), so a case that arrives
// late passes straight through, and any number of cases can pass.
class Gate {
public:
    void open() {
        {
            // The inner scope releases the mutex before the notify, so that a woken waiter does
            // not run straight into a lock still held here.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Whether it opened within kGateLimit.
    bool wait() {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping and after each wakeup. An open gate therefore
        // returns true at once, a spurious wakeup goes back to waiting, and a timeout with the
        // gate still closed returns false.
        return opened_.wait_for(lock, kGateLimit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Never destroyed: a run stopped by fail-fast leaves gated cases running,
// and they may still touch a gate while the test program exits.
Gate& g_release = *new Gate;   // what gated cases wait for
Gate& g_returned = *new Gate;  // opened by a gated case as it returns

TestResult passes() { return TestResult::success(); }
TestResult fails() {
    // The text and the column of this check are matched by
    // FailureReportAndReturnedTextLandInTheCapture, which expects "assertion failed: 1 == 2" at
    // column 5. Changing the condition or the indentation breaks that test.
    CHECK(1 == 2);
    return TestResult::success();
}
// Fails by its return value, without a failed check, so that the report has to take its position
// from the descriptor.
TestResult returns_failure() { return TestResult::failure("returned text"); }

// The long-running notice's delay in the tests that shorten it.
constexpr auto kNoticeAfter = 50ms;

TestResult sleeps_past_the_notice() {
    // Three times the delay, 150 ms, so the case is certainly still running when a notice would be
    // due.
    std::this_thread::sleep_for(3 * kNoticeAfter);
    return TestResult::success();
}
TestResult waits_for_release() {
    const bool released = g_release.wait();
    // Opened after the last use of g_release and whether or not the wait succeeded. A test that
    // has waited for g_returned can then reuse g_release without this case still waiting on it.
    g_returned.open();
    return released ? TestResult::success() : TestResult::failure("never released");
}
TestResult prints_tagged() {
    // The name is taken on the case's own thread and copied, so the child thread prints the case's
    // name and not its own.
    const std::string tag(thread_name());
    std::cout << "cout " << tag << '\n';
    std::printf("printf %s\n", tag.c_str());
    std::cerr << "cerr " << tag << '\n';
    std::thread child([&] { std::cout << "child " << tag << '\n'; });
    // Joining before the return puts the child's line inside the case, and after the other three,
    // which the capture test compares in exact order.
    child.join();
    return TestResult::success();
}

// The CPUs a case thread, and a thread it starts, may run on; a case fails
// when the two differ.
TestResult reports_its_cpus() {
    cpu_set_t own;
    cpu_set_t child;
    ::sched_getaffinity(0, sizeof own, &own);
    std::thread([&] { ::sched_getaffinity(0, sizeof child, &child); }).join();
    if (!CPU_EQUAL(&own, &child)) return TestResult::failure("a thread it started runs on other CPUs");
    // The count is returned as a failure because a failure's text lands in the captured output,
    // where the test can read it. A failed outcome is thus the expected one for this case.
    return TestResult::failure(std::to_string(CPU_COUNT(&own)) + " CPUs");
}

// Builds a descriptor with a fixed, made-up source position. Expected messages in the tests repeat
// it as src/cases.cpp:10:4, so the two must change together.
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

// A prepared run refers to descriptors that outlive it, as a program's do.
std::vector<const TestDescriptor*> refer_to(const std::vector<TestDescriptor>& tests) {
    std::vector<const TestDescriptor*> cases;
    // The loop variable has to be a reference: the pointers must lead to the vector's own
    // elements, and they hold only while that vector lives and is not resized.
    for (const TestDescriptor& descriptor : tests) cases.push_back(&descriptor);
    return cases;
}

// Runs the cases to the end and returns the sink with all that was recorded. A run that fails is
// reported with EXPECT, since ASSERT cannot be used in a function that returns a value. Tests that
// need the summary or the failure call execute_run themselves.
RecordingSink run_cases(const RunConfig& config, const std::vector<TestDescriptor>& tests,
                        const RunLoopSettings& settings, std::function<void(const std::string&)> on_record = {}) {
    PreparedRun prepared;
    prepared.tests = refer_to(tests);
    RecordingSink sink;
    sink.on_record = std::move(on_record);
    Result<RunSummary, RunFailure> result = execute_run(config, prepared, sink, settings);
    EXPECT_TRUE(result.has_value());
    return sink;
}

// A line that is not in the log gives log.size(), which sorts after every line that is.
std::ptrdiff_t position_of(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) - log.begin();
}

// Judges ready-made ends of a case directly, so the entry function in each descriptor is never
// called. The three ends are a normal return, a panic with text and a panic with a value of
// another type, here int.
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
    // Both strings appear quoted with their special characters escaped: the quotes and the tab in
    // the panic text become \" and \t in the message.
    EXPECT_EQ(outcome_for(describe("a", passes, other), text_panic),
              TestOutcome::failed_with_message("panic did not contain expected string\n"
                                               "      panic message: \"the \\\"quoted\\\"\\ttext\"\n"
                                               " expected substring: \"missing\""));
    EXPECT_EQ(outcome_for(describe("a", passes, other), typed_panic),
              TestOutcome::failed_with_message("expected panic with string value,\n"
                                               " found non-string value: `" +
                                               type_id +
                                               "`\n"
                                               "     expected substring: \"missing\""));
    EXPECT_EQ(outcome_for(describe("a", passes, yes), normal),
              TestOutcome::failed_with_message("test did not panic as expected at src/cases.cpp:10:4"));
    // Without a source path there is no position to name, so the message ends before " at".
    TestDescriptor no_path = describe("a", passes, matching);
    no_path.source_path = "";
    EXPECT_EQ(outcome_for(no_path, normal), TestOutcome::failed_with_message("test did not panic as expected"));
}

TEST(Outcome, TypeIdentityIsStableAndDistinguishesTypes) {
    // regex_match has to cover the whole text: the wrapper plus exactly 32 lower-case hex digits
    // after 0x.
    EXPECT_TRUE(std::regex_match(type_identity(typeid(int)), std::regex("TypeId\\(0x[0-9a-f]{32}\\)")));
    EXPECT_EQ(type_identity(typeid(int)), type_identity(typeid(int)));
    EXPECT_NE(type_identity(typeid(int)), type_identity(typeid(long)));
}

TEST(Execution, SequentialEventsAlternateInListOrder) {
    RunConfig config;
    RunLoopSettings settings;
    settings.thread_count = 1;
    auto sink = run_cases(config, {describe("a", passes), describe("b", fails), describe("c", passes)}, settings);
    // With one thread, each case finishes before the next starts. The failure of b does not keep c
    // from running, as fail_fast is not set here.
    EXPECT_EQ(sink.log, (std::vector<std::string>{"filtered 0", "run 3", "start a", "finish a", "start b", "finish b",
                                                  "start c", "finish c"}));
    EXPECT_EQ(sink.completions["b"].outcome, TestOutcome::failed());
    EXPECT_EQ(sink.completions["a"].outcome, TestOutcome::passed());
}

TEST(Execution, ParallelStartsAllBeforeTheFirstFinishWhenThreadsSuffice) {
    g_release.close();
    RunConfig config;
    RunLoopSettings settings;
    settings.thread_count = 4;
    // a and b end only once c has been received.
    auto sink =
        run_cases(config, {describe("a", waits_for_release), describe("b", waits_for_release), describe("c", passes)},
                  settings, [](const std::string& line) {
                      // This runs while the finish of c is being recorded, so neither a nor b can
                      // finish earlier, however the threads are scheduled.
                      if (line == "finish c") g_release.open();
                  });
    // Two opening lines, three starts and three finishes. ASSERT guards the iterator range and the
    // index used below.
    ASSERT_EQ(sink.log.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(sink.log.begin(), sink.log.begin() + 5),
              (std::vector<std::string>{"filtered 0", "run 3", "start a", "start b", "start c"}));
    EXPECT_EQ(sink.log[5], "finish c");
    EXPECT_EQ(sink.completions["a"].outcome, TestOutcome::passed());
}

TEST(Execution, IgnoredAndBenchOnlyCasesAreReportedIgnoredWithoutRunning) {
    RunConfig config;
    RunLoopSettings settings;
    // The body would fail if it ran, so an ignored outcome with no output shows that it was not
    // entered.
    TestDescriptor ignored = describe("ignored", fails);
    ignored.ignore = true;
    auto sink = run_cases(config, {ignored}, settings);
    EXPECT_EQ(sink.completions["ignored"].outcome, TestOutcome::ignored());
    EXPECT_EQ(sink.completions["ignored"].captured_output.text(), "");

    // With run_tests off, even a case not marked as ignored is reported so.
    config.run_tests = false;
    sink = run_cases(config, {describe("failing", fails)}, settings);
    EXPECT_EQ(sink.completions["failing"].outcome, TestOutcome::ignored());
}

TEST(Execution, FailFastStopsAfterTheFirstFailureInBothModes) {
    RunConfig config;
    config.fail_fast = true;
    for (std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
        // Both gates were opened in the previous round or by an earlier test. Left open, b could
        // end before a is received, and the wait at the end would prove nothing.
        g_release.close();
        g_returned.close();
        RunLoopSettings settings;
        settings.thread_count = threads;
        // b, started beside a in parallel, cannot end before a has been received.
        const std::vector<TestDescriptor> tests = {describe("a", fails), describe("b", waits_for_release),
                                                   describe("c", passes), describe("d", passes)};
        PreparedRun prepared;
        prepared.tests = refer_to(tests);
        RecordingSink sink;
        sink.on_record = [](const std::string& line) {
            if (line == "finish a") g_release.open();
        };
        Result<RunSummary, RunFailure> summary = execute_run(config, prepared, sink, settings);
        ASSERT_TRUE(summary.has_value());
        EXPECT_TRUE(summary->stopped_early);
        // With two threads, b is still held at the gate when a fails. With one, b was never
        // started, so nothing can be left behind.
        EXPECT_EQ(summary->cases_left_running, threads > 1) << threads;
        // Nothing may be recorded after the failure, not even the finish of b, which is released
        // at that very moment.
        EXPECT_EQ(sink.log.back(), "finish a") << threads;
        EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "start c"), 0) << threads;
        if (threads > 1) {
            // b was left running; it must be done with the gates before they are reused.
            EXPECT_TRUE(g_returned.wait());
        }
    }
}

TEST(Execution, LongRunningNoticeOnceForACaseStillRunningInParallelOnly) {
    g_release.close();
    RunConfig config;
    RunLoopSettings settings;
    settings.long_running_after = kNoticeAfter;
    settings.thread_count = 2;
    // "slow" runs until its notice has been given, so it is always given. Once
    // "fast" has been received, the run loop is held past fast's deadline, so
    // that a notice for a case no longer running would show.
    auto sink = run_cases(config, {describe("slow", waits_for_release), describe("fast", passes)}, settings,
                          [](const std::string& line) {
                              if (line == "timeout slow") g_release.open();
                              if (line == "finish fast") std::this_thread::sleep_for(2 * kNoticeAfter);
                          });
    ASSERT_EQ(sink.completions.size(), 2u);
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "timeout slow"), 1);
    EXPECT_LT(position_of(sink.log, "timeout slow"), position_of(sink.log, "finish slow"));
    EXPECT_EQ(sink.completions["slow"].outcome, TestOutcome::passed());
    // On a loaded machine "fast" may still be running at its deadline; its
    // notice then comes once, before it finishes, and never after.
    EXPECT_LE(std::count(sink.log.begin(), sink.log.end(), "timeout fast"), 1);
    // Searches only from the finish of fast onwards, so a notice given before it does not count
    // here.
    EXPECT_EQ(std::find(sink.log.begin() + position_of(sink.log, "finish fast"), sink.log.end(), "timeout fast"),
              sink.log.end());

    // One at a time, the case outlasts the delay threefold and still gets no notice.
    settings.thread_count = 1;
    sink = run_cases(config, {describe("sleeps", sleeps_past_the_notice)}, settings);
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "timeout sleeps"), 0);

    // A parallel run of a single case starts it as one at a time does, and
    // still gives its notice, once, before the case finishes.
    settings.thread_count = 2;
    // The first run opened the gate. Unless it is closed again, the case could finish before its
    // notice is due.
    g_release.close();
    sink = run_cases(config, {describe("alone", waits_for_release)}, settings, [](const std::string& line) {
        if (line == "timeout alone") g_release.open();
    });
    EXPECT_EQ(sink.completions["alone"].outcome, TestOutcome::passed());
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "timeout alone"), 1);
    EXPECT_LT(position_of(sink.log, "timeout alone"), position_of(sink.log, "finish alone"));
}

std::atomic<int> g_refusals{0};
// Stands in for pthread_create and reports EAGAIN, its error for a lack of resources or a thread
// limit. No thread is made, and the calls are counted.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    ++g_refusals;
    return EAGAIN;
}
// Reports an error other than EAGAIN, which the run must treat as fatal instead of falling back to
// the calling thread.
int fail_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EPERM; }

TEST(Execution, AThreadLimitRunsTheCaseOnTheCallingThread) {
    interpose::install();
    capture::install_routing();
    RunConfig config;
    RunLoopSettings settings;
    settings.thread_count = 2;
    settings.spawn = refuse_thread;
    auto sink = run_cases(config, {describe("limited", prints_tagged), describe("failing", fails)}, settings);
    EXPECT_GE(g_refusals.load(), 2);
    EXPECT_EQ(sink.completions["limited"].outcome, TestOutcome::passed());
    EXPECT_EQ(sink.completions["failing"].outcome, TestOutcome::failed());
    EXPECT_NE(sink.completions["limited"].captured_output.text().find("cout limited\n"), std::string::npos);
    EXPECT_NE(sink.completions["failing"].captured_output.text().find("thread 'failing' ("), std::string::npos);
    EXPECT_EQ(thread_name(), "<unnamed>");  // the calling thread's own name is back
}

TEST(ExecutionDeathTest, AnyOtherThreadCreationFailureIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunConfig config;
    const std::vector<TestDescriptor> tests = {describe("a", passes), describe("b", passes)};
    PreparedRun prepared;
    prepared.tests = refer_to(tests);
    for (std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
        RunLoopSettings settings;
        settings.thread_count = threads;
        settings.spawn = fail_thread;
        RecordingSink sink;
        Result<RunSummary, RunFailure> result = execute_run(config, prepared, sink, settings);
        ASSERT_FALSE(result.has_value());
        // The run ends at the first case, which started but never finished.
        EXPECT_EQ(sink.log.back(), "start a") << threads;
        const auto* spawn = std::get_if<SpawnFailure>(&result.error().error);
        ASSERT_NE(spawn, nullptr);
        EXPECT_EQ(spawn->error_number, EPERM);
        EXPECT_EXIT(exit_process(Unexpected(stop_for(result.error()))), ::testing::ExitedWithCode(kExitFailure),
                    "^\nthread '<unnamed>' \\([0-9]+\\) panicked at runner/src/run/threads/run_loop.cpp:[0-9]+:[0-9]+:\n"
                    "failed to spawn thread to run test: Operation not permitted\n");
    }
}

TEST(Execution, CasesRunOnTheCpusOfTheThreadThatRunsTheLoop) {
    // The loop may keep its own threads on one CPU to wake them cheaply; a
    // case, and every thread it starts, still sees the CPUs it would have had.
    cpu_set_t own;
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    const std::string expected = std::to_string(CPU_COUNT(&own)) + " CPUs";
    RunConfig config;
    // One at a time, many at once, and a parallel run of a single case.
    const std::pair<std::size_t, std::vector<std::string>> runs[] = {
        {1, {"c0", "c1", "c2", "c3", "c4", "c5"}}, {3, {"c0", "c1", "c2", "c3", "c4", "c5"}}, {3, {"alone"}}};
    for (const auto& [threads, names] : runs) {
        RunLoopSettings settings;
        settings.thread_count = threads;
        settings.always_make_ahead = true;  // one at a time: threads made ahead wait on CPUs of their own
        std::vector<TestDescriptor> tests;
        for (const auto& name : names) tests.push_back(describe(name, reports_its_cpus));
        auto sink = run_cases(config, tests, settings);
        for (const auto& name : names) {
            EXPECT_EQ(sink.completions[name].outcome, TestOutcome::failed()) << name;
            EXPECT_NE(sink.completions[name].captured_output.text().find("\n" + expected + "\n"), std::string::npos)
                << threads << " " << name << ": " << sink.completions[name].captured_output.text();
        }
        cpu_set_t after;
        ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
        EXPECT_TRUE(CPU_EQUAL(&own, &after)) << "the loop's own thread is back on its CPUs";
    }
}

TEST(Execution, CaptureKeepsEachCasesOutputApartIncludingChildThreads) {
    interpose::install();
    capture::install_routing();
    capture::install_inheritance_and_terminate_hook();
    RunConfig config;
    RunLoopSettings settings;
    settings.thread_count = 4;
    std::vector<TestDescriptor> tests;
    const std::vector<std::string> names = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
    for (const auto& name : names) tests.push_back(describe(name, prints_tagged));
    auto sink = run_cases(config, tests, settings);
    for (const auto& name : names) {
        EXPECT_EQ(sink.completions[name].captured_output.text(),
                  "cout " + name + "\nprintf " + name + "\ncerr " + name + "\nchild " + name + "\n");
    }
}

TEST(Execution, FailureReportAndReturnedTextLandInTheCapture) {
    interpose::install();
    capture::install_routing();
    RunConfig config;
    RunLoopSettings settings;
    auto sink = run_cases(config, {describe("checked", fails), describe("returned", returns_failure)}, settings);
    const std::regex report(
        "\nthread 'checked' \\([0-9]+\\) panicked at runner/tests/unit/execution_test.cpp:[0-9]+:5:\n"
        "assertion failed: 1 == 2\n(note: .*\n)?");
    EXPECT_TRUE(std::regex_match(sink.completions["checked"].captured_output.text(), report))
        << sink.completions["checked"].captured_output.text();
    EXPECT_EQ(sink.completions["returned"].outcome, TestOutcome::failed());
    EXPECT_NE(
        sink.completions["returned"].captured_output.text().find("panicked at src/cases.cpp:10:4:\nreturned text\n"),
        std::string::npos);
}

TEST(Execution, ShuffleIsReproducibleAndReported) {
    RunConfig config;
    RunLoopSettings settings;
    // Zero is a seed like any other and must not be taken as no shuffling.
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
    // The order must differ from the list, and sorting must bring the list back. Together these
    // show a true reordering, with no case lost or run twice; names has to be in sorted order for
    // this.
    EXPECT_NE(starts, names);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, names);
}

// One at a time: what each case saw, in the order it happened. Every thread
// of a one-at-a-time run is made before its case is known; a case must still
// start only after the one before has ended, its groups' set-ups only as it
// starts, and it must run under its own name, capture and record.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> entered{0};

    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
};
Journal& g_journal = *new Journal;

TestResult journals() {
    if (g_journal.running.fetch_add(1) != 0) ++g_journal.overlaps;
    ++g_journal.entered;
    const std::string name(thread_name());
    char os_name[16] = {};
    ::prctl(PR_GET_NAME, os_name, 0, 0, 0);
    g_journal.add("enter " + name + (name.substr(0, 15) == os_name ? "" : " under the name " + std::string(os_name)));
    std::cout << "out " << name << '\n';
    g_journal.add("leave " + name);
    g_journal.running.fetch_sub(1);
    return TestResult::success();
}

TestResult journals_and_fails() {
    (void)journals();
    return TestResult::failure("failed on purpose");
}

void journal_set_up(const void*) {
    if (g_journal.running.load() != 0) ++g_journal.overlaps;
    g_journal.add("set-up");
}
void journal_tear_down(const void*) { g_journal.add("tear-down"); }

std::size_t threads_of_this_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The process's threads before a run. A thread is started and joined first,
// so that helpers that start with the first thread (a sanitizer's) are
// counted; if it is still listed, the count is only higher.
std::size_t threads_before_a_run() {
    std::thread([] {}).join();
    return threads_of_this_process();
}

// Whether the process is down to `count` threads within kGateLimit: a thread
// just joined may still be listed for a moment, one left waiting stays.
bool threads_drop_to(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + kGateLimit;
    while (threads_of_this_process() > count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Execution, OneAtATimeRunsEachCaseAfterTheLastUnderItsOwnNameGroupsAndCapture) {
    capture::install_routing();
    RunConfig config;
    RunLoopSettings settings;
    settings.thread_count = 1;
    settings.always_make_ahead = true;
    CaseGroup group;
    group.set_up = journal_set_up;
    group.tear_down = journal_tear_down;
    // Names of the limit's length and beyond it; a group in the middle, with
    // an ignored case in it and a case of no group before and after it.
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back((i % 2 == 0 ? "c" : "a_name_longer_than_fifteen_") + std::to_string(i));
    }
    std::vector<TestDescriptor> tests;
    for (std::size_t i = 0; i < names.size(); ++i) {
        tests.push_back(describe(names[i], journals));
        if (i >= 10 && i < 20) tests.back().group = &group;
        if (i == 15) tests.back().ignore = true;
    }
    g_journal.lines.clear();
    g_journal.overlaps = 0;
    const std::size_t threads_before = threads_before_a_run();
    auto sink = run_cases(config, tests, settings);
    // Threads that earlier tests left running may end meanwhile, never start.
    EXPECT_TRUE(threads_drop_to(threads_before)) << "every thread of the run has ended";

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == 10) expected.push_back("set-up");
        if (i != 15) {
            expected.push_back("enter " + names[i]);
            expected.push_back("leave " + names[i]);
        }
        if (i == 19) expected.push_back("tear-down");
    }
    EXPECT_EQ(g_journal.lines, expected);
    EXPECT_EQ(g_journal.overlaps.load(), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const TestCompletion& completion = sink.completions[names[i]];
        EXPECT_EQ(completion.outcome, i == 15 ? TestOutcome::ignored() : TestOutcome::passed()) << names[i];
        EXPECT_EQ(completion.captured_output.text(), i == 15 ? "" : "out " + names[i] + "\n") << names[i];
    }
}

TEST(Execution, FailFastOneAtATimeRunsNothingPastTheFailure) {
    // The thread made ahead for the case after the failure ends without it.
    RunConfig config;
    config.fail_fast = true;
    RunLoopSettings settings;
    settings.thread_count = 1;
    settings.always_make_ahead = true;
    const std::vector<TestDescriptor> tests = {describe("a", journals), describe("b", journals_and_fails),
                                               describe("c", journals), describe("d", journals)};
    PreparedRun prepared;
    prepared.tests = refer_to(tests);
    g_journal.entered = 0;
    const std::size_t threads_before = threads_before_a_run();
    RecordingSink sink;
    Result<RunSummary, RunFailure> summary = execute_run(config, prepared, sink, settings);
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(summary->stopped_early);
    EXPECT_FALSE(summary->cases_left_running);
    EXPECT_EQ(sink.log.back(), "finish b");
    EXPECT_EQ(g_journal.entered.load(), 2);
    EXPECT_TRUE(threads_drop_to(threads_before));
}

}  // namespace
}  // namespace testrun
