#pragma once

#include <memory>
#include <optional>

#include "cli/run_config.hpp"
#include "report/report_writer.hpp"
#include "terminal/console_out.hpp"

namespace testrun {

// One line per case. With one thread a line's head goes out when the case
// starts; with several, whole lines go out as cases finish.
class PrettyWriter final : public ReportWriter {
public:
    PrettyWriter(ConsoleOut out, bool multithreaded, std::optional<TimeOptions> time_options);

    IoResult<> list_start() override;
    IoResult<> list_entry(const TestDescriptor& descriptor, ListKind kind) override;
    IoResult<> list_finish(const ListCounts& counts) override;

    IoResult<> run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override;
    IoResult<> test_start(const TestDescriptor& descriptor) override;
    IoResult<> test_timeout(const TestDescriptor& descriptor) override;
    IoResult<> test_result(const TestCompletion& completion, const RunTally& tally) override;
    IoResult<bool> run_finish(const RunTally& tally) override;

private:
    IoResult<> write_line_head(const TestDescriptor& descriptor);
    IoResult<> write_time_part(const TestCompletion& completion);

    ConsoleOut out_;
    bool multithreaded_;
    std::optional<TimeOptions> time_options_;
};

std::unique_ptr<ReportWriter> make_pretty_writer(ConsoleOut out, bool multithreaded,
                                                 std::optional<TimeOptions> time_options);

}  // namespace testrun
