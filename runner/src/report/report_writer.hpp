#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.hpp"
#include "run/faults/crash.hpp"
#include "run/model/outcome.hpp"

namespace testrun {

struct TallyEntry {
    TestDescriptor descriptor;
    CapturedOutput captured_output;
    // What the descriptor's ignore_message refers to, for a case that
    // ignored itself as it ran (see TestCompletion).
    std::shared_ptr<const std::string> ignore_reason;
};

// The counters and result lists of one run's report.
struct RunTally {
    std::size_t total = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    std::vector<TallyEntry> successes;
    std::vector<TallyEntry> failures;
    std::vector<TallyEntry> time_failures;
    std::vector<TallyEntry> ignores;
    Duration elapsed;
    bool show_output = false;
};

// What a listed entry is: a test (also a benchmark run as a test) or a benchmark.
enum class ListKind : std::uint8_t { Test, Benchmark };

constexpr std::string_view kind_word(ListKind kind) { return kind == ListKind::Test ? "test" : "benchmark"; }

struct ListCounts {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// Writers that show captured output decode and escape it a piece at a time
// (CapturedOutput::for_each_piece) and write whenever this much is gathered:
// output of any size is never held whole, and small reports still go out
// in one write.
inline constexpr std::size_t kOutputWriteStep = 1024 * 1024;

// The run time as a finished case's line ends with it, on the console and in
// the log: " <0.004s>".
inline std::string run_time_part(Duration run_time) { return " <" + seconds_fixed(run_time, 3) + "s>"; }

// One report format, writing to a sticky output handed to it when it is made:
// a call returns nothing, and the caller asks the output once per event
// whether everything went out. Streaming writers write as calls arrive; a
// cumulative writer collects and writes in run_finish. Writers derive from
// one of the two bases in writer_bases.hpp and override only what they use.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;

    virtual void list_start() = 0;
    virtual void list_entry(const TestDescriptor& descriptor, ListKind kind) = 0;
    virtual void list_finish(const ListCounts& counts) = 0;

    virtual void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) = 0;
    virtual void test_start(const TestDescriptor& descriptor) = 0;
    virtual void test_timeout(const TestDescriptor& descriptor) = 0;
    // Called before the tally counts this completion.
    virtual void test_result(const TestCompletion& completion, const RunTally& tally) = 0;
    virtual void run_finish(const RunTally& tally) = 0;

    // What the format writes when a case crashes in a run that has no
    // supervisor to report it: nothing, unless the format must stay whole.
    virtual crash::CrashNotice crash_notice() const { return {}; }
};

}  // namespace testrun
