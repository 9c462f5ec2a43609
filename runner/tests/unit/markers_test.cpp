// Marked cases record where their names stand, under GCC and Clang alike: the
// test reads this file at each recorded position and finds the name there,
// right after its marker, for markers on one line and over several.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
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

std::vector<std::string> lines_of(std::string_view relative_path) {
    std::ifstream in(testsupport::source_dir() + "/" + std::string(relative_path), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Markers, RecordWhereTheNameStands) {
    std::set<std::string_view> names;
    for (const testrun::TestDescriptor* test : testrun::registered_tests()) {
        SCOPED_TRACE(std::string(test->name));
        names.insert(test->name);
        EXPECT_EQ(test->source_path, "runner/tests/unit/markers_test.cpp");
        const std::vector<std::string> lines = lines_of(test->source_path);
        ASSERT_GE(lines.size(), test->start_line);
        const std::string& line = lines[test->start_line - 1];
        ASSERT_GE(test->start_col, 1u);
        const std::size_t begin = test->start_col - 1;
        ASSERT_LE(begin + test->name.size(), line.size()) << line;
        EXPECT_EQ(line.substr(begin, test->name.size()), test->name) << line;
        const std::string_view marker = test->is_benchmark() ? "TESTRUN_BENCH(" : "TESTRUN_TEST(";
        ASSERT_GE(begin, marker.size()) << line;
        EXPECT_EQ(line.substr(begin - marker.size(), marker.size()), marker) << line;
        EXPECT_EQ(test->end_line, test->start_line);
        EXPECT_EQ(test->end_col, test->start_col + test->name.size());
    }
    EXPECT_EQ(names, (std::set<std::string_view>{"marked_after_spaces", "marked_bench", "marked_bench_over_lines",
                                                 "marked_on_one_line", "marked_over_lines"}));
}

}  // namespace
