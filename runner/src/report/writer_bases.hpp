#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "report/report_writer.hpp"

namespace testrun {

// The calls that both bases below leave empty unless a writer overrides
// them: the listing, and everything before a case's result.
class WriterDefaults : public ReportWriter {
public:
    void list_start() override {}
    void list_entry(const TestDescriptor&, ListKind) override {}
    void list_finish(const ListCounts&) override {}

    void run_start(std::size_t, std::optional<std::uint64_t>) override {}
    void test_start(const TestDescriptor&) override {}
    void test_timeout(const TestDescriptor&) override {}
};

// A writer that writes as calls arrive. Every call does nothing unless the
// writer overrides it.
class StreamingWriter : public WriterDefaults {
public:
    void test_result(const TestCompletion&, const RunTally&) override {}
    void run_finish(const RunTally&) override {}
};

}  // namespace testrun
