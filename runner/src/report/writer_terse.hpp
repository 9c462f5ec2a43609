#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "report/writer_bases.hpp"
#include "terminal/console_out.hpp"

namespace testrun {

// One mark per case, in lines of at most 87 marks that end with a progress
// count; a failed case gets a line of its own. Run times are never shown, and
// the marks look the same however many threads run the cases.
class TerseWriter final : public StreamingWriter {
public:
    static constexpr std::size_t kMarksPerLine = 87;

    explicit TerseWriter(ConsoleOut out);

    void list_entry(const TestDescriptor& descriptor, ListKind kind) override;

    void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_timeout(const TestDescriptor& descriptor) override;
    void test_result(const TestCompletion& completion, const RunTally& tally) override;
    void run_finish(const RunTally& tally) override;

private:
    void write_mark(std::string_view mark, std::optional<Color> color);
    void write_progress();

    ConsoleOut out_;
    std::size_t done_count_ = 0;
    std::size_t column_ = 0;
    std::size_t total_count_ = 0;
};

std::unique_ptr<ReportWriter> make_terse_writer(ConsoleOut out);

}  // namespace testrun
