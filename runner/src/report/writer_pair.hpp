#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "report/report_writer.hpp"

namespace testrun {

// Two reports of one run, the first on standard output and the second beside
// it (in a file): each call goes to the first, then to the second. A crash in
// a run without a supervisor is told as the first tells it.
class WriterPair final : public ReportWriter {
public:
    WriterPair(std::unique_ptr<ReportWriter> first, std::unique_ptr<ReportWriter> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    void list_start() override {
        both([](ReportWriter& writer) { writer.list_start(); });
    }
    void list_entry(const TestDescriptor& descriptor, ListKind kind) override {
        both([&](ReportWriter& writer) { writer.list_entry(descriptor, kind); });
    }
    void list_finish(const ListCounts& counts) override {
        both([&](ReportWriter& writer) { writer.list_finish(counts); });
    }
    void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
        both([&](ReportWriter& writer) { writer.run_start(count, shuffle_seed); });
    }
    void test_start(const TestDescriptor& descriptor) override {
        both([&](ReportWriter& writer) { writer.test_start(descriptor); });
    }
    void test_timeout(const TestDescriptor& descriptor) override {
        both([&](ReportWriter& writer) { writer.test_timeout(descriptor); });
    }
    void test_result(const TestCompletion& completion, const RunTally& tally) override {
        both([&](ReportWriter& writer) { writer.test_result(completion, tally); });
    }
    void run_finish(const RunTally& tally) override {
        both([&](ReportWriter& writer) { writer.run_finish(tally); });
    }
    crash::CrashNotice crash_notice() const override { return first_->crash_notice(); }

private:
    template <class Call>
    void both(Call&& call) {
        call(*first_);
        call(*second_);
    }

    std::unique_ptr<ReportWriter> first_;
    std::unique_ptr<ReportWriter> second_;
};

}  // namespace testrun
