#include "report/listing.hpp"

#include <string>

#include "select/selection.hpp"

namespace testrun {

IoResult<> list_tests(const RunConfig& config, std::span<const TestDescriptor* const> registered, ReportWriter& writer,
                  Output* log) {
    if (auto status = writer.list_start(); !status) {
        return status;
    }
    ListCounts counts;
    for (const TestDescriptor& descriptor : select_tests(config, registered)) {
        // A listing converts nothing: a benchmark function is listed as one.
        const ListKind kind = descriptor.is_benchmark() ? ListKind::Benchmark : ListKind::Test;
        ++(kind == ListKind::Test ? counts.tests : counts.benchmarks);
        if (descriptor.ignore) {
            ++counts.ignored;
        }
        if (auto status = writer.list_entry(descriptor, kind); !status) {
            return status;
        }
        if (log != nullptr) {
            std::string line(kind_word(kind));
            line += ' ';
            line += descriptor.name;
            line += '\n';
            if (auto status = log->write(line); !status) {
                return status;
            }
        }
    }
    return writer.list_finish(counts);
}

}  // namespace testrun
