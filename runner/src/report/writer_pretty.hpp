#pragma once

#include <memory>
#include <optional>

#include "cli/run_config.hpp"
#include "report/writer_bases.hpp"
#include "terminal/console_out.hpp"

namespace testrun {

// One line per case. With one thread a line's head goes out when the case
// starts; with several, whole lines go out as cases finish.
class PrettyWriter final : public StreamingWriter {
public:
    PrettyWriter(ConsoleOut out, bool multithreaded, std::optional<TimeOptions> time_options);

    void list_entry(const TestDescriptor& descriptor, ListKind kind) override;
    void list_finish(const ListCounts& counts) override;

    void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_start(const TestDescriptor& descriptor) override;
    void test_timeout(const TestDescriptor& descriptor) override;
    void test_result(const TestCompletion& completion, const RunTally& tally) override;
    void run_finish(const RunTally& tally) override;

private:
    bool shows_time(const TestCompletion& completion) const;
    // The time part coloured by the limits of the case's kind.
    void write_colored_time_part(const TestCompletion& completion);

    ConsoleOut out_;
    bool multithreaded_;
    std::optional<TimeOptions> time_options_;
};

std::unique_ptr<ReportWriter> make_pretty_writer(ConsoleOut out, bool multithreaded,
                                                 std::optional<TimeOptions> time_options);

}  // namespace testrun
