// Marked cases record where their names stand, under GCC and Clang alike: the
// test reads this file at each recorded position and finds the name there,
// right after its marker, for markers on one line and over several, for
// fixture cases, tables (every row at the table's name) and suites (at the
// case's own name).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.hpp"
#include "testrun/markers.hpp"

TESTRUN_TEST(marked_on_one_line) {}
TESTRUN_TEST(marked_after_spaces, testrun::ignore("not run")) {}
TESTRUN_TEST(marked_over_lines, testrun::should_panic("not run"), testrun::integration_test) {}
/* a comment first */ TESTRUN_BENCH(marked_bench, bencher) {
    bencher.iter([] {});
}
TESTRUN_BENCH(marked_bench_over_lines, bencher) {
    bencher.iter([] {});
}

namespace {
struct Empty {};
const int kRows[] = {1, 2};
}  // namespace

TESTRUN_FIXTURE_TEST(marked_fixture, Empty, testrun::ignore) {}
TESTRUN_TABLE(marked_table, kRows, row, testrun::should_panic) { (void)row; }
TESTRUN_SUITE(marked_suite) {
    TESTRUN_TEST(inside) {}
}

namespace {

std::vector<std::string> lines_of(std::string_view relative_path) {
    std::ifstream in(testsupport::source_dir() + "/" + std::string(relative_path), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each registered case: its marker and the name as the source writes it.
struct Written {
    std::string marker;
    std::string name;
    bool operator==(const Written&) const = default;
};

void PrintTo(const Written& written, std::ostream* out) { *out << written.marker << written.name; }

TEST(Markers, RecordWhereTheNameStands) {
    const std::map<std::string_view, Written> expected = {
        {"marked_after_spaces", {"TESTRUN_TEST(", "marked_after_spaces"}},
        {"marked_bench", {"TESTRUN_BENCH(", "marked_bench"}},
        {"marked_bench_over_lines", {"TESTRUN_BENCH(", "marked_bench_over_lines"}},
        {"marked_fixture", {"TESTRUN_FIXTURE_TEST(", "marked_fixture"}},
        {"marked_on_one_line", {"TESTRUN_TEST(", "marked_on_one_line"}},
        {"marked_over_lines", {"TESTRUN_TEST(", "marked_over_lines"}},
        {"marked_suite::inside", {"TESTRUN_TEST(", "inside"}},
        {"marked_table::0", {"TESTRUN_TABLE(", "marked_table"}},
        {"marked_table::1", {"TESTRUN_TABLE(", "marked_table"}},
    };
    std::map<std::string_view, Written> found;
    for (const testrun::TestDescriptor* test : testrun::registered_tests()) {
        SCOPED_TRACE(std::string(test->name));
        EXPECT_EQ(test->source_path, "runner/tests/unit/markers_test.cpp");
        const std::vector<std::string> lines = lines_of(test->source_path);
        ASSERT_GE(lines.size(), test->start_line);
        const std::string& line = lines[test->start_line - 1];
        ASSERT_GE(test->start_col, 1u);
        ASSERT_EQ(test->end_line, test->start_line);
        ASSERT_GE(test->end_col, test->start_col);
        const std::size_t begin = test->start_col - 1;
        const std::size_t length = test->end_col - test->start_col;
        ASSERT_LE(begin + length, line.size()) << line;
        const std::size_t marker = line.rfind("TESTRUN_", begin);
        ASSERT_NE(marker, std::string::npos) << line;
        found[test->name] = Written{line.substr(marker, begin - marker), line.substr(begin, length)};
    }
    EXPECT_EQ(found, expected);
}

// What each marker says about its case reaches the descriptor: a fixture
// case's markers, and a table's for every row.
TEST(Markers, ModifiersApplyToEveryCaseOfTheMarker) {
    for (const testrun::TestDescriptor* test : testrun::registered_tests()) {
        SCOPED_TRACE(std::string(test->name));
        const std::string_view name = test->name;
        EXPECT_EQ(test->ignore, name == "marked_after_spaces" || name == "marked_fixture");
        EXPECT_EQ(test->should_panic.is_expected(), name == "marked_over_lines" || name.starts_with("marked_table::"));
        EXPECT_EQ(test->test_kind,
                  name == "marked_over_lines" ? testrun::TestKind::Integration : testrun::TestKind::Unit);
    }
}

}  // namespace
