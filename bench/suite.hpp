#pragma once

#include <deque>
#include <span>
#include <string>
#include <vector>

#include "testrun/descriptor.hpp"
#include "workload.hpp"

namespace bench {

// The registration of `shape.cases` synthetic cases, case_00000 onward, as the
// runner's entry receives a table. The entry functions are plain function
// pointers, so the work they do is the one of the suite built last; a program
// builds one suite.
class SyntheticSuite {
public:
    explicit SyntheticSuite(const SuiteShape& shape);
    SyntheticSuite(const SyntheticSuite&) = delete;
    SyntheticSuite& operator=(const SyntheticSuite&) = delete;

    std::span<const testrun::TestDescriptor* const> table() const { return table_; }

private:
    std::deque<std::string> names_;
    std::vector<testrun::TestDescriptor> descriptors_;
    std::vector<const testrun::TestDescriptor*> table_;
};

}  // namespace bench
