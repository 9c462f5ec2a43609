#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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

// A writer whose document needs the whole run, such as one that carries the
// counts before the cases: the base keeps every finished case in arrival
// order and hands them over with the final tally. The other calls do nothing
// unless the writer overrides them.
class CumulativeWriter : public WriterDefaults {
public:
    void test_result(const TestCompletion& completion, const RunTally& tally) final;
    void run_finish(const RunTally& tally) final;

protected:
    // Writes the document of the whole run.
    virtual void write_run(const RunTally& tally, const std::vector<TestCompletion>& completions) = 0;

private:
    std::vector<TestCompletion> completions_;
};

}  // namespace testrun
