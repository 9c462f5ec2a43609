#include "report/writer_junit.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/duration.hpp"
#include "base/escape.hpp"
#include "report/writer_bases.hpp"

namespace testrun {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// A listing in this format is written by the pretty writer instead, so the
// listing calls keep the base's empty defaults. The document carries the
// counts before the cases, so it is written when the run ends; each case's
// part is made as the case finishes, so that little is left to do then, and
// a case with a large output is kept as it is and its part made at the end,
// a piece at a time: an output of any size is never held whole twice.
class JunitWriter final : public WriterDefaults {
public:
    JunitWriter(StickyOutput& out, bool show_output) : out_(out), show_output_(show_output) {}

    void run_start(std::size_t, std::optional<std::uint64_t>) override {
        out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    }

    void test_result(const TestCompletion& completion, const RunTally&) override {
        if (completion.captured_output.in_file() || completion.captured_output.size() > kOutputWriteStep) {
            kept_.emplace_back(parts_.size(), completion);
        } else {
            append_result(parts_, completion, false);
        }
    }

    void run_finish(const RunTally& tally) override {
        std::string document = "<testsuites>";
        document += "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"";
        document += std::to_string(tally.failed);
        document += "\" tests=\"";
        document += std::to_string(tally.total);
        document += "\" skipped=\"";
        document += std::to_string(tally.ignored);
        document += "\" >";
        std::size_t written = 0;
        const auto write_parts_until = [&](std::size_t end) {
            for (; written < end; written += kOutputWriteStep) {
                document.append(parts_, written, std::min(kOutputWriteStep, end - written));
                write_if_large(document);
            }
            written = end;
        };
        for (const auto& [at, completion] : kept_) {
            write_parts_until(at);
            append_result(document, completion, true);
            write_if_large(document);
        }
        write_parts_until(parts_.size());
        document += "<system-out/><system-err/></testsuite></testsuites>\n";
        out_.write(document);
        parts_.clear();
        kept_.clear();
    }

private:
    // The document goes out in parts once it is large: a case's output of
    // any size is never held whole.
    void write_if_large(std::string& document) {
        if (document.size() >= kOutputWriteStep) {
            out_.write(document);
            document.clear();
        }
    }

    // With `stream`, the document goes out as it grows.
    void append_result(std::string& document, const TestCompletion& completion, bool stream) {
        using Kind = TestOutcome::Kind;
        const Kind kind = completion.outcome.kind();
        if (kind == Kind::Ignored) {
            return;
        }
        const JunitNames names = junit_names(completion.descriptor.test_kind, completion.descriptor.name);
        document += "<testcase classname=\"";
        document += xml_attribute(names.class_name);
        document += "\" name=\"";
        document += xml_attribute(names.case_name);
        document += "\" time=\"";
        document += seconds_shortest(completion.run_time.value_or(Duration{}));
        document += '"';
        const auto append_output = [&](std::string_view open) {
            document += open;
            CdataEncoder encoder;
            completion.captured_output.for_each_piece([&](std::string_view piece) {
                encoder.append(document, piece);
                if (stream) write_if_large(document);
            });
            encoder.finish(document);
            document += "</system-out>";
        };
        switch (kind) {
            case Kind::Passed:
                if (!completion.captured_output.empty() && show_output_) {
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
                    document += xml_attribute(completion.outcome.message());
                    document += "\" type=\"assert\"/>";
                }
                if (!completion.captured_output.empty()) {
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

    StickyOutput& out_;
    bool show_output_;
    std::string parts_;  // the parts made so far, in the order the cases finished
    // The cases whose parts are made at the end, each with where in parts_ it goes.
    std::vector<std::pair<std::size_t, TestCompletion>> kept_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(StickyOutput& out, bool show_output) {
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
            constexpr std::string_view kSeparator = " - ";
            const std::size_t last = name.rfind(kSeparator);
            if (last == std::string_view::npos) {
                return {"doctest", std::string(trim(name))};
            }
            return {std::string(trim(name.substr(0, last))), std::string(trim(name.substr(last + kSeparator.size())))};
        }
        case TestKind::Unknown: break;
    }
    return {"unknown", std::string(name)};
}

}  // namespace testrun
