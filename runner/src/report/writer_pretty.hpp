#pragma once

#include <memory>
#include <optional>

#include "report/report_writer.hpp"
#include "cli/run_config.hpp"

namespace testrun {

// One line per case. With one thread a line's head goes out when the case
// starts; with several, whole lines go out as cases finish.
class PrettyWriter final : public ReportWriter {
public:
    PrettyWriter(ConsoleOut out, bool multithreaded, std::optional<TimeOptions> time_options);

    Status list_start() override;
    Status list_entry(const TestDescriptor& descriptor, ListKind kind) override;
    Status list_finish(const ListCounts& counts) override;

    Status run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override;
    Status test_start(const TestDescriptor& descriptor) override;
    Status test_timeout(const TestDescriptor& descriptor) override;
    Status test_result(const TestCompletion& completion, const RunTally& tally) override;
    Result<bool> run_finish(const RunTally& tally) override;

private:
    Status write_line_head(const TestDescriptor& descriptor);
    Status write_time_part(const TestCompletion& completion);

    ConsoleOut out_;
    bool multithreaded_;
    std::optional<TimeOptions> time_options_;
};

std::unique_ptr<ReportWriter> make_pretty_writer(ConsoleOut out, bool multithreaded,
                                                 std::optional<TimeOptions> time_options);

}  // namespace testrun
