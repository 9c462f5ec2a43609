// Captured output beyond the memory limit lives in an unlinked file and is
// read back in pieces: everything made from it must be what the same bytes
// in memory make.
#include "run/model/captured_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/escape.hpp"
#include "base/utf8.hpp"
#include "report/writer_json.hpp"
#include "report/writer_junit.hpp"
#include "report/writer_pretty.hpp"
#include "report/writer_terse.hpp"
#include "report_test_support.hpp"
#include "run/capture/capture.hpp"

namespace testrun {
namespace {

// Text that is hard to cut: multi-byte characters, invalid and truncated
// sequences, the patterns CDATA and JSON escape, controls, in a fixed
// pseudo-random mix of `pieces` times `piece_size` bytes and `extra` more.
// The file is read a piece's size at a time: across the first boundaries
// stand a character or a pattern, cut in each place it can be; after that
// the mix cuts what it happens to.
std::string awkward_text(std::size_t pieces, std::size_t piece_size, std::size_t extra) {
    static const std::string_view kParts[] = {
        "plain text ", "line\n",       "\xc3\xa9",    "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "\xff",        "\xe2\x82",     "\xf0\x9f",    "]]>",          "]]",
        "]",           "<?",           "<",           "\"\\",         "\x01",
        "\r\n",        "\xef\xbf\xbe", "\xed\xa0\x80"};
    static const std::pair<std::size_t, std::string_view> kAcross[] = {
        {1, "\xf0\x9f\x98\x80"},
        {2, "\xf0\x9f\x98\x80"},
        {3, "\xf0\x9f\x98\x80"},
        {1, "\xe2\x82\xac"},
        {2, "\xe2\x82\xac"},
        {1, "\xc3\xa9"},
        {1, "]]>"},
        {2, "]]>"},
        {1, "<?"},
    };
    const std::size_t size = pieces * piece_size + extra;
    std::string text;
    std::uint32_t state = 2024;
    while (text.size() < size) {
        state = state * 1103515245 + 12345;
        text += kParts[(state >> 16) % std::size(kParts)];
    }
    text.resize(size);
    for (std::size_t boundary = 1; boundary < pieces && boundary <= std::size(kAcross); ++boundary) {
        const auto& [before, bytes] = kAcross[boundary - 1];
        text.replace(boundary * piece_size - before, bytes.size(), bytes);
    }
    return text;
}

CapturedOutput in_file(std::string_view bytes, std::string_view after) {
    auto created = SpillFile::create(std::filesystem::temp_directory_path().string());
    EXPECT_TRUE(created.has_value());
    const std::shared_ptr<SpillFile> file = created.value();
    EXPECT_FALSE(file->append(bytes).error.has_value());
    CapturedOutput output(file, bytes.size());
    output += after;
    return output;
}

TEST(CapturedOutput, PiecesFromAFileDecodeAndEscapeAsTheWholeDoes) {
    for (const std::size_t piece_size : {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{1000}}) {
        const std::string text = awkward_text(40, piece_size, 7);
        for (const std::string_view after : {std::string_view(), std::string_view("\xe2\x82\xac after\n")}) {
            const std::string whole = text + std::string(after);
            const CapturedOutput output = in_file(text, after);
            EXPECT_TRUE(output.in_file());
            EXPECT_EQ(output.size(), whole.size());
            std::string joined;
            std::string decoded;
            std::string json;
            std::string xml;
            CdataEncoder encoder;
            output.for_each_piece(
                [&](std::string_view piece) {
                    EXPECT_LE(piece.size(), piece_size + std::max(after.size(), std::size_t{3}));
                    joined += piece;
                    append_utf8_lossy(decoded, piece);
                    append_json_escaped(json, utf8_lossy(piece));
                    encoder.append(xml, piece);
                },
                piece_size);
            encoder.finish(xml);
            EXPECT_EQ(joined, whole) << piece_size;
            EXPECT_EQ(decoded, utf8_lossy(whole)) << piece_size;
            EXPECT_EQ(json, json_escaped(utf8_lossy(whole))) << piece_size;
            EXPECT_EQ(xml, cdata(whole)) << piece_size;
        }
    }
}

// Every format, with the output of a failed and of a passed case shown.
TEST(CapturedOutput, EveryReportReadsTheSameFromAFile) {
    // In the pieces the writers read: across one boundary, and a tail.
    const std::string failed_text = awkward_text(2, CapturedOutput::kPieceSize, 99);
    const std::string passed_text = awkward_text(1, CapturedOutput::kPieceSize, 7);
    const TestDescriptor failing = fakes::test_case("spilled::failing", TestKind::Unit);
    const TestDescriptor passing = fakes::test_case("spilled::passing", TestKind::Unit);
    const auto script = [&](bool spilled) {
        fakes::Script run;
        TestCompletion failed = fakes::completion(failing, TestOutcome::failed_with_message("kept going"));
        TestCompletion passed = fakes::completion(passing, TestOutcome::passed());
        failed.captured_output = spilled ? in_file(failed_text, "end\n") : CapturedOutput(failed_text + "end\n");
        passed.captured_output = spilled ? in_file(passed_text, "") : CapturedOutput(passed_text);
        run.run(std::move(failed)).run(std::move(passed));
        return run;
    };
    using MakeWriter = std::function<std::unique_ptr<ReportWriter>(StickyOutput&)>;
    const std::pair<std::string, MakeWriter> formats[] = {
        {"pretty", [](StickyOutput& out) { return make_pretty_writer(fakes::console(out, true), false, {}); }},
        {"terse", [](StickyOutput& out) { return make_terse_writer(fakes::console(out, false)); }},
        {"json", [](StickyOutput& out) { return make_json_writer(out, true); }},
        {"junit", [](StickyOutput& out) { return make_junit_writer(out, true); }},
    };
    for (const auto& [name, make_writer] : formats) {
        std::string texts[2];
        for (const bool spilled : {false, true}) {
            StringOutput text;
            ReportOutputs outputs(text, nullptr);
            auto writer = make_writer(outputs.out());
            EXPECT_TRUE(fakes::play(script(spilled), *writer, outputs, true).status.has_value()) << name;
            texts[spilled] = text.text();
        }
        EXPECT_GT(texts[0].size(), failed_text.size()) << name;
        EXPECT_TRUE(texts[0] == texts[1]) << name;
    }
}

// A capture buffer keeps what it is given up to its memory limit, and the
// rest in a file; every byte comes back in order.
TEST(CapturedOutput, ACaptureBufferMovesToAFileBeyondItsLimit) {
    capture::CaptureBuffer buffer;
    std::string expected;
    for (int i = 0; expected.size() < 2 * capture::CaptureBuffer::kMemoryLimit + 12345; ++i) {
        const std::string line = "line " + std::to_string(i) + " \xe2\x82\xac\n";
        if (i % 1000 == 999) {
            const std::string big(3 * 1024 * 1024 + static_cast<std::size_t>(i), 'b');
            buffer.append(big, line);
            expected += big + line;
        } else {
            buffer.append(line);
            expected += line;
        }
    }
    const CapturedOutput output = buffer.take();
    EXPECT_TRUE(output.in_file());
    EXPECT_TRUE(output.text() == expected);
    EXPECT_EQ(buffer.loss(), std::nullopt);
    // Taken: the buffer starts again, in memory.
    buffer.append("again\n");
    const CapturedOutput again = buffer.take();
    EXPECT_FALSE(again.in_file());
    EXPECT_EQ(again.text(), "again\n");
}

}  // namespace
}  // namespace testrun
