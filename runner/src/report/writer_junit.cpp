#include "report/writer_junit.hpp"

#include <vector>

#include "base/duration.hpp"
#include "base/escape.hpp"

namespace testrun {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view white_space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(white_space);
    return text.substr(first, last - first + 1);
}

struct CollectedResult {
    TestDescriptor descriptor;
    TestOutcome outcome;
    Duration duration;
    std::string output;
};

class JunitWriter final : public ReportWriter {
public:
    JunitWriter(Output& out, bool show_output) : out_(out), show_output_(show_output) {}

    // A listing in this format is written by the pretty writer instead.
    IoResult<> list_start() override { return IoResult<>{}; }
    IoResult<> list_entry(const TestDescriptor&, ListKind) override { return IoResult<>{}; }
    IoResult<> list_finish(const ListCounts&) override { return IoResult<>{}; }

    IoResult<> run_start(std::size_t, std::optional<std::uint64_t>) override {
        return out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    }
    IoResult<> test_start(const TestDescriptor&) override { return IoResult<>{}; }
    IoResult<> test_timeout(const TestDescriptor&) override { return IoResult<>{}; }

    IoResult<> test_result(const TestCompletion& completion, const RunTally&) override {
        results_.push_back(CollectedResult{completion.descriptor, completion.outcome,
                                           completion.run_time.value_or(Duration{}), completion.captured_output});
        return IoResult<>{};
    }

    IoResult<bool> run_finish(const RunTally& tally) override {
        std::string document = "<testsuites>";
        document += "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"";
        document += std::to_string(tally.failed);
        document += "\" tests=\"";
        document += std::to_string(tally.total);
        document += "\" skipped=\"";
        document += std::to_string(tally.ignored);
        document += "\" >";
        for (const CollectedResult& result : results_) {
            append_result(document, result);
        }
        results_.clear();
        document += "<system-out/><system-err/></testsuite></testsuites>\n";
        if (auto status = out_.write(document); !status) {
            return Unexpected(status.error());
        }
        return tally.failed == 0;
    }

private:
    void append_result(std::string& document, const CollectedResult& result) const {
        using Kind = TestOutcome::Kind;
        const Kind kind = result.outcome.kind();
        if (kind == Kind::Ignored) {
            return;
        }
        const JunitNames names = junit_names(result.descriptor.test_kind, result.descriptor.name);
        document += "<testcase classname=\"";
        document += xml_attribute(names.class_name);
        document += "\" name=\"";
        document += xml_attribute(names.case_name);
        document += "\" time=\"";
        document += seconds_shortest(result.duration);
        document += '"';
        const auto append_output = [&](std::string_view open) {
            document += open;
            document += cdata(result.output);
            document += "</system-out>";
        };
        switch (kind) {
            case Kind::Passed:
                if (!result.output.empty() && show_output_) {
                    append_output("><system-out>");
                    document += "</testcase>";
                } else {
                    document += "/>";
                }
                return;
            case Kind::Failed:
            case Kind::FailedWithMessage:
                document += '>';
                if (kind == Kind::Failed) {
                    document += "<failure type=\"assert\"/>";
                } else {
                    document += "<failure message=\"";
                    document += xml_attribute(result.outcome.message());
                    document += "\" type=\"assert\"/>";
                }
                if (!result.output.empty()) {
                    append_output("<system-out>");
                }
                document += "</testcase>";
                return;
            case Kind::TimeLimitExceeded:
                // The output is never shown for a time-limit failure.
                document += "><failure type=\"timeout\"/></testcase>";
                return;
            case Kind::Ignored: return;
        }
    }

    Output& out_;
    bool show_output_;
    std::vector<CollectedResult> results_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(Output& out, bool show_output) {
    return std::make_unique<JunitWriter>(out, show_output);
}

// A documentation test is named "<file path> - <item> (line N)". The item
// part never holds " - ", a path may, so the name is split at its last " - ".
// A name without one gets the class "doctest" and the whole name as the case.
JunitNames junit_names(TestKind kind, std::string_view name) {
    switch (kind) {
        case TestKind::Unit: {
            const std::size_t last = name.rfind("::");
            if (last == std::string_view::npos) {
                return {"crate", std::string(name)};
            }
            return {std::string(name.substr(0, last)), std::string(name.substr(last + 2))};
        }
        case TestKind::Integration: return {"integration", std::string(name)};
        case TestKind::Documentation: {
            constexpr std::string_view separator = " - ";
            const std::size_t last = name.rfind(separator);
            if (last == std::string_view::npos) {
                return {"doctest", std::string(trim(name))};
            }
            return {std::string(trim(name.substr(0, last))), std::string(trim(name.substr(last + separator.size())))};
        }
        case TestKind::Unknown: break;
    }
    return {"unknown", std::string(name)};
}

}  // namespace testrun
