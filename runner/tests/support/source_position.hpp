#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "run_program.hpp"

namespace testsupport {

// "line:column" of the one occurrence of needle in a source file of the
// project (a path from the source tree's root), so that a test proves the
// positions a program reports rather than restating them. A needle that is
// missing, or found twice, fails the calling test.
inline std::string position_in(const std::string& source, const std::string& needle) {
    std::ifstream in(source_dir() + "/" + source);
    std::string line;
    std::string found;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto column = line.find(needle);
        if (column == std::string::npos) continue;
        EXPECT_EQ(found, "") << "twice in " << source << ": " << needle;
        EXPECT_EQ(line.find(needle, column + 1), std::string::npos)
            << "twice on a line of " << source << ": " << needle;
        found = std::to_string(number) + ":" + std::to_string(column + 1);
    }
    EXPECT_NE(found, "") << "not in " << source << ": " << needle;
    return found;
}

}  // namespace testsupport
