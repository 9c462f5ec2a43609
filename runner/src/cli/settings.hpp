#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "cli/run_config.hpp"
#include "testrun/main.hpp"

namespace testrun {

// One environment setting the runner reads, and what it does.
struct Setting {
    std::string_view name;
    std::string_view meaning;
};

// Every name the runner looks up in its environment. Code takes its names
// from here, so that this table, the help text and the README's settings
// table can be checked against each other.
namespace setting {

inline constexpr Setting kExperimental{"TESTRUN_EXPERIMENTAL",
                                       "present (any value): `-Z unstable-options` is accepted"};
inline constexpr Setting kNoCapture{"TESTRUN_NOCAPTURE", "any value but `0`: as `--no-capture`"};
inline constexpr Setting kThreads{"TESTRUN_THREADS",
                                  "cases at once when `--test-threads` is not given (default: the processors "
                                  "available)"};
inline constexpr Setting kMinStack{"TESTRUN_MIN_STACK",
                                   "stack size of case threads in bytes (default 2 MiB; never below 128 KiB plus "
                                   "the thread-local storage)"};
inline constexpr Setting kBacktrace{"TESTRUN_BACKTRACE",
                                    "any value but `0`: failure reports carry a backtrace instead of the note"};
inline constexpr Setting kShuffle{"TESTRUN_SHUFFLE", "with `-Z unstable-options`, any value but `0`: as `--shuffle`"};
inline constexpr Setting kShuffleSeed{"TESTRUN_SHUFFLE_SEED", "with `-Z unstable-options`: as `--shuffle-seed`"};
inline constexpr Setting kUnitTime{"TESTRUN_TIME_UNIT", "WARN,CRITICAL milliseconds for unit tests (default 50,100)"};
inline constexpr Setting kIntegrationTime{"TESTRUN_TIME_INTEGRATION",
                                          "WARN,CRITICAL milliseconds for integration tests (default 500,1000)"};
inline constexpr Setting kDocTime{"TESTRUN_TIME_DOCTEST",
                                  "WARN,CRITICAL milliseconds for documentation tests (default 500,1000)"};
inline constexpr Setting kCrashIsolation{"TESTRUN_CRASH_ISOLATION",
                                         "`0`: the cases run in the process the user started instead of a worker "
                                         "process whose crash fails only the case that caused it"};
inline constexpr Setting kKillAfter{"TESTRUN_KILL_AFTER",
                                    "milliseconds: a case still running after that long is stopped with its worker "
                                    "process and fails (default: never)"};
inline constexpr Setting kWorkers{"TESTRUN_WORKERS",
                                  "worker processes that share a supervised run's cases and threads (default: "
                                  "one for a small run, more for a large one on many threads)"};
inline constexpr Setting kRunAgainAlone{"TESTRUN_RUN_AGAIN_ALONE",
                                        "any value but `0`: a case that fails while others run beside it runs again "
                                        "alone, and still fails, with a note when it passed then (default: on in "
                                        "GoogleTest programs)"};
inline constexpr Setting kTotalShards{"TEST_TOTAL_SHARDS", "the number of machines a run is split across"};
inline constexpr Setting kShardIndex{"TEST_SHARD_INDEX",
                                     "this machine's share: the cases at positions congruent to it modulo the total"};
inline constexpr Setting kShardStatusFile{"TEST_SHARD_STATUS_FILE",
                                          "with the two above: created (or touched) at the start of a run"};
inline constexpr Setting kOutput{"TESTRUN_OUTPUT",
                                 "report files beside the console's report: `junit:PATH` or `json:PATH`, "
                                 "comma-separated"};
inline constexpr Setting kXmlOutputFile{"XML_OUTPUT_FILE", "the JUnit document is also written to this file"};
inline constexpr Setting kTestOnly{"TESTBRIDGE_TEST_ONLY", "a filter, when the command line gives none"};
inline constexpr Setting kPrematureExitFile{"TEST_PREMATURE_EXIT_FILE",
                                            "created when a run starts and removed when it ends normally"};
inline constexpr Setting kTestTmpdir{"TEST_TMPDIR", "where captured output beyond 4 MiB goes, before `TMPDIR`"};
inline constexpr Setting kTmpdir{"TMPDIR", "where captured output beyond 4 MiB goes, else `/tmp`"};
inline constexpr Setting kTerm{"TERM", "the terminal type whose description gives the colours"};
inline constexpr Setting kTerminfo{"TERMINFO", "the first directory searched for terminal descriptions"};
inline constexpr Setting kTerminfoDirs{"TERMINFO_DIRS",
                                       "colon-separated directories searched instead of the default list"};
inline constexpr Setting kHome{"HOME", "its `.terminfo` directory is searched for terminal descriptions"};
inline constexpr Setting kMsyscon{"MSYSCON", "`mintty.exe`: a built-in 8-colour description when none is found"};

}  // namespace setting

inline constexpr std::array kSettings = {
    setting::kExperimental,
    setting::kNoCapture,
    setting::kThreads,
    setting::kMinStack,
    setting::kBacktrace,
    setting::kShuffle,
    setting::kShuffleSeed,
    setting::kUnitTime,
    setting::kIntegrationTime,
    setting::kDocTime,
    setting::kCrashIsolation,
    setting::kKillAfter,
    setting::kWorkers,
    setting::kRunAgainAlone,
    setting::kTotalShards,
    setting::kShardIndex,
    setting::kShardStatusFile,
    setting::kOutput,
    setting::kXmlOutputFile,
    setting::kTestOnly,
    setting::kPrematureExitFile,
    setting::kTestTmpdir,
    setting::kTmpdir,
    setting::kTerm,
    setting::kTerminfo,
    setting::kTerminfoDirs,
    setting::kHome,
    setting::kMsyscon,
};

// The stack size of case threads when TESTRUN_MIN_STACK does not give one.
inline constexpr std::size_t kDefaultStackSize = 2 * 1024 * 1024;

// The room on a case thread's stack that ordinary code needs at least:
// formatted output through an unbuffered stream (8 KiB of buffer on the stack
// alone), a failure report with its backtrace, a sanitizer's larger frames.
// Sanitizer runtimes use the same figure for their own threads.
inline constexpr std::size_t kStackRoomFloor = 128 * 1024;

// One machine's part of a suite split across several: the cases whose
// position in the selected list is `index` modulo `total`.
struct Shard {
    std::size_t total = 1;
    std::size_t index = 0;
    std::optional<std::string> status_file;
};

// The report files of a run: those of TESTRUN_OUTPUT, in its order, then
// XML_OUTPUT_FILE's, then `asked` (the entry's own); a file named twice for
// the same format is written once. An item of TESTRUN_OUTPUT that is not
// FORMAT:PATH, or one path named for two formats, is an error.
Result<std::vector<ReportFile>, std::string> resolve_report_files(const Environment& env,
                                                                  std::span<const ReportFile> asked);

// TEST_PREMATURE_EXIT_FILE, when it names a file.
std::optional<std::string> resolve_premature_exit_file(const Environment& env);

// The settings of a run that the command line leaves to the environment or
// the system. Each is resolved by itself, when the run needs it, so that a
// listing never sees a malformed thread count and the checks keep their
// order. Errors are the messages to report.

// From TEST_TOTAL_SHARDS, TEST_SHARD_INDEX and TEST_SHARD_STATUS_FILE: no
// shard when neither number is set.
Result<std::optional<Shard>, std::string> resolve_shard(const Environment& env);

// The number of cases that may run at once: --test-threads, else
// TESTRUN_THREADS, else the processors available to the process.
Result<std::size_t, std::string> resolve_thread_count(const RunConfig& config, const Environment& env);

// The least stack size of case threads: kStackRoomFloor beyond the static
// thread-local storage, which the C library carves from the top of every
// thread's stack (most of a megabyte under ThreadSanitizer).
std::size_t stack_size_floor();

// The stack size of case threads: TESTRUN_MIN_STACK bytes, else
// kDefaultStackSize, and never below stack_size_floor() or the system's minimum.
std::size_t resolve_stack_size(const Environment& env);

// Whether a run's cases run in a worker process under supervision: unless
// TESTRUN_CRASH_ISOLATION is `0`.
bool resolve_crash_isolation(const Environment& env);

// Whether a case that fails beside others runs again alone: when
// TESTRUN_RUN_AGAIN_ALONE is set and not `0`.
bool resolve_run_again_alone(const Environment& env);

// TESTRUN_KILL_AFTER: a positive number of milliseconds, or none when it is
// not set.
Result<std::optional<std::uint64_t>, std::string> resolve_kill_after(const Environment& env);

// TESTRUN_WORKERS: a positive number of worker processes, or none when it is
// not set (the supervisor then chooses).
Result<std::optional<std::size_t>, std::string> resolve_worker_count(const Environment& env);

// The seed of a shuffled run: --shuffle-seed (or its setting), else the
// system clock when shuffling, else none. A clock before 1970 is an error.
Result<std::optional<std::uint64_t>, std::string> resolve_shuffle_seed(const RunConfig& config);

}  // namespace testrun
