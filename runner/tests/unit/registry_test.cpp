// A program whose cases share a name refuses to run: the error names the
// first shared name in byte order and every place a case of that name is
// declared, in the order of those places.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/authoring/registry.hpp"
#include "testrun/descriptor.hpp"

namespace {

// What differs between the cases of a row; the test gives each the same column.
struct Declared {
    std::string_view name;
    std::string_view path;
    std::uint32_t line;
};

// The label in what becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. No error means that the names are all different.
struct Row {
    const char* what;
    std::vector<Declared> cases;
    std::optional<std::string> error;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class DuplicateNames : public testing::TestWithParam<Row> {};

TEST_P(DuplicateNames, AreNamedWithEveryPlace) {
    std::vector<testrun::TestDescriptor> descriptors;
    for (const Declared& declared : GetParam().cases) {
        testrun::TestDescriptor descriptor;
        descriptor.name = declared.name;
        descriptor.source_path = declared.path;
        descriptor.start_line = declared.line;
        descriptor.start_col = 14;
        descriptors.push_back(descriptor);
    }
    // Pointers are taken only once descriptors is full, since a push_back may move its elements
    // and leave earlier pointers dangling.
    std::vector<const testrun::TestDescriptor*> table;
    for (const auto& descriptor : descriptors) table.push_back(&descriptor);
    EXPECT_EQ(testrun::duplicate_name_error(table), GetParam().error);
}

// Places are sorted by path and then line, whatever the order given: b.cpp:7 comes in first but is
// named after a.cpp:3. With both "A" and "b" shared only "A" is reported, as its byte is smaller,
// and its two equal places are both listed. A tab in a name is escaped.
INSTANTIATE_TEST_SUITE_P(
    Registry, DuplicateNames,
    testing::Values(Row{"none", {}, std::nullopt},
                    Row{"distinct", {{"a", "x.cpp", 1}, {"a::b", "x.cpp", 2}, {"a b", "x.cpp", 3}}, std::nullopt},
                    Row{"two",
                        {{"parses", "b.cpp", 7}, {"lexes", "a.cpp", 1}, {"parses", "a.cpp", 3}},
                        "duplicate case name \"parses\" at a.cpp:3:14 and b.cpp:7:14"},
                    Row{"three_in_one_file",
                        {{"t::0", "t.cpp", 9}, {"t::0", "t.cpp", 2}, {"t::0", "t.cpp", 5}},
                        "duplicate case name \"t::0\" at t.cpp:2:14, t.cpp:5:14 and t.cpp:9:14"},
                    Row{"first_in_byte_order",
                        {{"b", "x.cpp", 1}, {"b", "x.cpp", 2}, {"A", "y.cpp", 1}, {"A", "y.cpp", 1}},
                        "duplicate case name \"A\" at y.cpp:1:14 and y.cpp:1:14"},
                    Row{"quoted",
                        {{"tab\there", "x.cpp", 1}, {"tab\there", "x.cpp", 2}},
                        "duplicate case name \"tab\\there\" at x.cpp:1:14 and x.cpp:2:14"}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

}  // namespace
