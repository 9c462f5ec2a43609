/*
 * Walks the cases that select_tests returns, in that order, tallies them by kind and passes each
 * to the writer and the log. The totals go to the writer's list_finish, which is not reached when
 * a write error stops the loop.
 */
#include "report/listing.hpp"

#include <string>

#include "select/selection.hpp"

namespace testrun {

IoResult<> list_tests(const RunConfig& config, std::span<const TestDescriptor* const> registered, ReportWriter& writer,
                      ReportOutputs& outputs) {
    writer.list_start();
    ListCounts counts;
    const Selection selected = select_tests(config, registered);
    for (const TestDescriptor* listed : selected.cases) {
        const TestDescriptor& descriptor = *listed;
        // Asked before a case is counted or written. An error on the last case is caught by the
        // final return instead.
        if (outputs.failed()) {
            return outputs.result();
        }
        // A listing converts nothing: a benchmark function is listed as one.
        const ListKind kind = descriptor.is_benchmark() ? ListKind::Benchmark : ListKind::Test;
        ++(kind == ListKind::Test ? counts.tests : counts.benchmarks);
        // Ignored cases are counted under their kind as well, so the three counts can overlap.
        if (descriptor.ignore) {
            ++counts.ignored;
        }
        writer.list_entry(descriptor, kind);
        if (StickyOutput* log = outputs.log()) {
            std::string line(kind_word(kind));
            line += ' ';
            line += descriptor.name;
            line += '\n';
            log->write(line);
        }
    }
    writer.list_finish(counts);
    return outputs.result();
}

}  // namespace testrun
