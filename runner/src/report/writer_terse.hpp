#pragma once

#include <cstddef>
#include <memory>

#include "report/report_writer.hpp"
#include "terminal/console_out.hpp"

namespace testrun {

// One mark per case, in lines of at most 87 marks that end with a progress
// count; a failed case gets a line of its own. Run times are never shown.
class TerseWriter final : public ReportWriter {
public:
    static constexpr std::size_t kMarksPerLine = 87;

    TerseWriter(ConsoleOut out, bool multithreaded);

    IoResult<> list_start() override;
    IoResult<> list_entry(const TestDescriptor& descriptor, ListKind kind) override;
    IoResult<> list_finish(const ListCounts& counts) override;

    IoResult<> run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override;
    IoResult<> test_start(const TestDescriptor& descriptor) override;
    IoResult<> test_timeout(const TestDescriptor& descriptor) override;
    IoResult<> test_result(const TestCompletion& completion, const RunTally& tally) override;
    IoResult<bool> run_finish(const RunTally& tally) override;

private:
    IoResult<> write_mark(std::string_view mark, std::optional<Color> color);
    IoResult<> write_progress();

    ConsoleOut out_;
    // Kept for parity with the pretty writer; marks look the same either way.
    [[maybe_unused]] bool multithreaded_;
    std::size_t done_count_ = 0;
    std::size_t column_ = 0;
    std::size_t total_count_ = 0;
};

std::unique_ptr<ReportWriter> make_terse_writer(ConsoleOut out, bool multithreaded);

}  // namespace testrun
