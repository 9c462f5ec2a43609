#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "terminfo_support.hpp"

namespace testsupport {

// A real parser reads the text from a file of a directory of its own: every
// line a JSON value, or one well-formed XML document.
inline void expect_json_lines(const std::string& lines) {
    const terminfo_support::TempDir tmp;
    const std::string path = tmp / "lines.json";
    terminfo_support::write_file(path, lines);
    const std::string command =
        "python3 -c 'import json,sys\nfor l in open(sys.argv[1], encoding=\"utf-8\").read().split(\"\\n\")[:-1]: "
        "json.loads(l)' " +
        path;
    EXPECT_EQ(std::system(command.c_str()), 0) << lines;
}

inline void expect_xml_document(const std::string& document) {
    const terminfo_support::TempDir tmp;
    const std::string path = tmp / "document.xml";
    terminfo_support::write_file(path, document);
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << document;
}

}  // namespace testsupport
