#pragma once

// The pretty report a program gives for a run on one thread, built from what
// each case is expected to end with, for tests that compare whole reports.

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

struct ExpectedCase {
    std::string name;
    std::string line_end;  // after "test <name> ... "
    std::string captured;  // for a failure: its block's captured output
};

// "running N tests", a line per case, the failures' blocks and names, then
// `result_line` ("test result: ...") and the empty line after it.
inline std::string expected_pretty_run(const std::vector<ExpectedCase>& cases, const std::string& result_line) {
    std::string lines;
    std::string blocks;
    std::vector<std::string> failed_names;
    for (const ExpectedCase& expected : cases) {
        lines += "test " + expected.name + " ... " + expected.line_end + "\n";
        if (expected.line_end == "FAILED") {
            blocks += "---- " + expected.name + " stdout ----\n" + expected.captured + "\n";
            failed_names.push_back(expected.name);
        }
    }
    // The blocks come in the order of the run, the names in byte order.
    std::sort(failed_names.begin(), failed_names.end());
    std::string failed;
    for (const std::string& name : failed_names) {
        failed += "    " + name + "\n";
    }
    const std::string failures = failed.empty() ? "" : "\nfailures:\n\n" + blocks + "\nfailures:\n" + failed;
    const std::string count = cases.size() == 1 ? "1 test" : std::to_string(cases.size()) + " tests";
    return "\nrunning " + count + "\n" + lines + failures + "\n" + result_line + "\n\n";
}

}  // namespace testsupport
