// Inputs the fuzz targets (fuzz/) found to break a property, kept here as
// plain cases so that each stays fixed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/escape.hpp"
#include "cli/cli.hpp"

namespace {

using namespace testrun;

// A rejected command line is reported as one line after "error: ", so a
// line break or any other control character the user typed into a name or a
// value must not reach the message raw.
TEST(FuzzFindingsCli, ErrorMessagesStayOnOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"prog", "--list\n"},                 // unknown long option
        {"prog", "-q\n"},                     // unknown character in a cluster
        {"prog", "--color=never\nalways"},    // value echoed by the --color message
        {"prog", "--format", "terse\njson"},  // value echoed by the --format message
        {"prog", "--color=never\ralways"},
        {"prog", "--color=\x1b[31mred"},
        {"prog", "--\x7f"},
    };
    for (const auto& args : cases) {
        const auto outcome = parse_command_line(args, Environment());
        const auto* error = std::get_if<CliError>(&outcome);
        ASSERT_NE(error, nullptr) << args.back();
        for (const char c : error->message) {
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << error->message;
        }
    }
}

// Reads CDATA sections joined by "&#xA;" references the way an XML parser
// does; none when there is text outside a section or a section never closes.
std::optional<std::string> read_cdata_content(std::string_view content) {
    std::string out;
    while (!content.empty()) {
        if (content.starts_with("&#xA;")) {
            out += '\n';
            content.remove_prefix(5);
        } else if (content.starts_with("<![CDATA[")) {
            const auto end = content.find("]]>", 9);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            out.append(content.substr(9, end - 9));
            content.remove_prefix(end + 3);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Text that itself holds "<![CDATA[" just before a line feed: removing every
// "<![CDATA[]]>" also took that text and the "]]>" closing its section, so
// the reference ended up inside the section and the output read back as
// different text.
TEST(FuzzFindingsCdata, LiteralSectionStartBeforeLineFeedReadsBackUnchanged) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"x<![CDATA[\ny", "<![CDATA[x<![CDATA[]]>&#xA;<![CDATA[y]]>"},
        {"<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
        {"a\n<![CDATA[\n\nb", "<![CDATA[a]]>&#xA;<![CDATA[<![CDATA[]]>&#xA;&#xA;<![CDATA[b]]>"},
    };
    for (const auto& [input, expected] : cases) {
        const std::string out = cdata(input);
        EXPECT_EQ(read_cdata_content(out), std::optional<std::string>(input)) << out;
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
