/*
 * Turns GoogleTest-style arguments and GTEST_ settings into a GoogleTestFlags, and answers
 * questions about filters, case names and report paths. read_flags() applies the environment's
 * settings first and then hands each argument to a Reader, which looks its name up in one table,
 * checks its value by kind and stores it through apply(). A flag file is fed line by line through
 * the same Reader, so its lines meet the same checks as arguments. The first error ends the
 * reading and is returned in place of the flags gathered so far. The functions after read_flags()
 * keep no state and can be called in any order.
 */
#include "flags.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace testing::internal {
namespace {

// Decides how a flag's text is checked and which member of Value is read from it.
enum class Kind { YesNo, Number, Text };

// GoogleTest 1.12's flags, and whether a GTEST_ setting stands for each.
struct Definition {
    std::string_view name;
    Kind kind;
    bool has_setting = true;
};

constexpr Definition kDefinitions[] = {
    {"also_run_disabled_tests", Kind::YesNo},
    {"break_on_failure", Kind::YesNo},
    {"brief", Kind::YesNo},
    {"catch_exceptions", Kind::YesNo},
    {"color", Kind::Text},
    {"death_test_style", Kind::Text},
    {"death_test_use_fork", Kind::YesNo},
    {"fail_fast", Kind::YesNo},
    {"filter", Kind::Text},
    {"flagfile", Kind::Text},
    {"install_failure_signal_handler", Kind::YesNo},
    {"internal_run_death_test", Kind::Text, false},
    {"list_tests", Kind::YesNo, false},
    {"output", Kind::Text},
    {"print_time", Kind::YesNo},
    {"print_utf8", Kind::YesNo},
    {"random_seed", Kind::Number},
    {"recreate_environments_when_repeating", Kind::YesNo},
    {"repeat", Kind::Number},
    {"shuffle", Kind::YesNo},
    {"stack_trace_depth", Kind::Number},
    {"stream_result_to", Kind::Text},
    {"throw_on_failure", Kind::YesNo},
};

constexpr std::string_view kPrefix = "--gtest_";

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid; null means the name is unknown.
const Definition* definition_of(std::string_view name) {
    for (const Definition& definition : kDefinitions) {
        if (definition.name == name) {
            return &definition;
        }
    }
    return nullptr;
}

std::optional<int> number_from(const std::string& text) {
    // strtol would read an empty text as 0 and stop at its end, which looks like success.
    if (text.empty()) {
        return std::nullopt;
    }
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be used: "12x" stops at the x and gives none. The range is checked
    // because long can be wider than int.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// One flag's value, read from the command line or from its setting.
struct Value {
    std::string text;
    bool yes = true;
    int number = 0;
};

// A known flag without a branch here, such as print_time, passes through and changes nothing.
void apply(GoogleTestFlags& flags, std::string_view name, const Value& value, bool on_command_line) {
    if (name == "filter") {
        flags.filter = value.text;
        flags.filter_on_command_line = on_command_line;
    } else if (name == "list_tests") {
        flags.list_tests = value.yes;
    } else if (name == "output") {
        flags.output = value.text;
    } else if (name == "repeat") {
        flags.repeat = value.number;
    } else if (name == "shuffle") {
        flags.shuffle = value.yes;
    } else if (name == "random_seed") {
        flags.random_seed = value.number;
    } else if (name == "also_run_disabled_tests") {
        flags.also_run_disabled_tests = value.yes;
    } else if (name == "brief") {
        flags.brief = value.yes;
    } else if (name == "color") {
        flags.color = value.text;
    } else if (name == "fail_fast") {
        flags.fail_fast = value.yes;
    } else if (name == "death_test_style") {
        flags.death_test_style = value.text;
    }
}

class Reader {
public:
    Reader(GoogleTestFlags& flags, std::vector<std::string>& rest) : flags_(flags), rest_(rest) {}

    // A flag of the command line (or of a flag file); anything else is kept.
    testrun::Result<bool, std::string> argument(const std::string& argument, bool from_file) {
        // Without the exact prefix an argument belongs to the program, so "-gtest_filter=A" is
        // kept in rest_, not refused.
        if (!argument.starts_with(kPrefix)) {
            if (from_file) {
                return testrun::Unexpected("the flag file " + flag_file_ + " holds " + argument +
                                           ", which is none of GoogleTest's flags");
            }
            rest_.push_back(argument);
            return true;
        }
        const std::string_view body = std::string_view(argument).substr(kPrefix.size());
        // Only the first "=" separates, so a value may contain more of them. Without one,
        // substr(0, npos) takes the whole body as the name.
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const Definition* definition = definition_of(name);
        if (definition == nullptr) {
            return testrun::Unexpected("Unrecognized option: 'gtest_" + std::string(name) + "'");
        }
        // A missing value and an empty one stay distinct: --gtest_filter= sets an empty filter,
        // while --gtest_filter alone is an error.
        const std::optional<std::string> text =
            equals == std::string_view::npos ? std::nullopt : std::optional<std::string>(body.substr(equals + 1));
        Value value;
        switch (definition->kind) {
            // Only the first character counts: --gtest_shuffle=false turns shuffling off, but
            // --gtest_shuffle=no turns it on.
            case Kind::YesNo:
                // As in GoogleTest: any value but one that begins 0, f or F.
                value.yes = !text || text->empty() || ((*text)[0] != '0' && (*text)[0] != 'f' && (*text)[0] != 'F');
                break;
            case Kind::Number: {
                const std::optional<int> number = text ? number_from(*text) : std::nullopt;
                if (!number) {
                    return testrun::Unexpected("argument for --gtest_" + std::string(name) +
                                               " must be a 32-bit integer (was " + text.value_or("") + ")");
                }
                value.number = *number;
                break;
            }
            case Kind::Text:
                if (!text) {
                    return testrun::Unexpected("--gtest_" + std::string(name) + " takes a value: --gtest_" +
                                               std::string(name) + "=VALUE");
                }
                value.text = *text;
                break;
        }
        // The file is read at this point of the order, so an argument after it overrides what the
        // file set.
        if (name == "flagfile") {
            return file(value.text);
        }
        apply(flags_, name, value, true);
        return true;
    }

    // The flags of a file, one a line, as if they stood on the command line.
    testrun::Result<bool, std::string> file(const std::string& path) {
        std::ifstream in(path);
        if (!in) {
            return testrun::Unexpected("cannot read the flag file " + path);
        }
        flag_file_ = path;
        std::string line;
        while (std::getline(in, line)) {
            // Also removes the "\r" of a CRLF line. Leading blanks stay, so an indented flag lacks
            // the prefix and is refused. The cast is needed because isspace is undefined for
            // negative values.
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            if (testrun::Result<bool, std::string> read = argument(line, true); !read) {
                return read;
            }
        }
        return true;
    }

private:
    // Both references point into the caller's ReadFlags, which must outlive the reader.
    GoogleTestFlags& flags_;
    std::vector<std::string>& rest_;
    std::string flag_file_;
};

std::string upper(std::string_view name) {
    std::string text;
    for (const char character : name) {
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    }
    return text;
}

// A pattern with "*" and "?" against the whole of a text.
bool glob_matches(std::string_view pattern, std::string_view text) {
    std::size_t at = 0;
    std::size_t in = 0;
    // Where the latest "*" stands in the pattern; star_in is where the text after its match
    // begins.
    std::optional<std::size_t> star;
    std::size_t star_in = 0;
    while (in < text.size()) {
        if (at < pattern.size() && (pattern[at] == '?' || pattern[at] == text[in])) {
            ++at;
            ++in;
        } else if (at < pattern.size() && pattern[at] == '*') {
            // The star matches nothing at first and grows only when a later character fails.
            star = at++;
            star_in = in;
        } else if (star) {
            // Lets the star take one more character and retries the rest of the pattern. For "a*c"
            // against "abbc", c fails at both b's, star_in goes from 1 to 3, and c then matches.
            at = *star + 1;
            in = ++star_in;
        } else {
            return false;
        }
    }
    // The text is used up, so only stars, which can match nothing, may remain in the pattern.
    while (at < pattern.size() && pattern[at] == '*') {
        ++at;
    }
    return at == pattern.size();
}

bool any_matches(std::string_view patterns, std::string_view name) {
    for (std::size_t start = 0;;) {
        const std::size_t end = patterns.find(':', start);
        // An empty pattern matches only an empty name, which is why an empty filter selects
        // nothing.
        if (glob_matches(patterns.substr(start, end == std::string_view::npos ? end : end - start), name)) {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
}

}  // namespace

testrun::Result<ReadFlags, std::string> read_flags(std::span<const std::string> args, const testrun::Environment& env) {
    ReadFlags read;
    Reader reader(read.flags, read.rest);
    // The settings first, so that the command line wins.
    for (const Definition& definition : kDefinitions) {
        // GTEST_LIST_TESTS, for one, is never looked up; that flag works from an argument or a
        // flag file only.
        if (!definition.has_setting) {
            continue;
        }
        const std::optional<std::string_view> text = env.raw("GTEST_" + upper(definition.name));
        if (!text) {
            continue;
        }
        Value value;
        value.text = std::string(*text);
        // Narrower than on the command line: just "0" means no, so GTEST_SHUFFLE=false turns
        // shuffling on.
        value.yes = *text != "0";
        if (definition.kind == Kind::Number) {
            // GoogleTest warns and goes on with the default.
            const std::optional<int> number = number_from(value.text);
            if (!number) {
                continue;
            }
            value.number = *number;
        }
        if (definition.name == "flagfile") {
            if (testrun::Result<bool, std::string> loaded = reader.file(value.text); !loaded) {
                return testrun::Unexpected(loaded.error());
            }
            continue;
        }
        // The last argument records that a filter set here did not come from the command line.
        apply(read.flags, definition.name, value, false);
    }
    for (const std::string& argument : args) {
        if (testrun::Result<bool, std::string> taken = reader.argument(argument, false); !taken) {
            return testrun::Unexpected(taken.error());
        }
    }
    return read;
}

bool filter_matches(std::string_view filter, std::string_view name) {
    // The first "-" splits the filter: "Foo.*-Foo.A:Foo.B" gives "Foo.*" and "Foo.A:Foo.B". Any
    // later "-" is part of a negative pattern.
    const std::size_t dash = filter.find('-');
    std::string_view positive = filter.substr(0, dash);
    const std::string_view negative = dash == std::string_view::npos ? std::string_view() : filter.substr(dash + 1);
    // "-Pattern" leaves out of every case; an empty filter selects none.
    if (positive.empty() && dash != std::string_view::npos) {
        positive = "*";
    }
    return any_matches(positive, name) && !(dash != std::string_view::npos && any_matches(negative, name));
}

std::string googletest_name(std::string_view name) {
    std::string text(name);
    // Only the first separator changes: "A::B::C" becomes "A.B::C".
    if (const std::size_t separator = text.find("::"); separator != std::string::npos) {
        text.replace(separator, 2, ".");
    }
    return text;
}

std::optional<OutputFile> output_file(std::string_view value, std::string_view program, std::string& warning) {
    const std::size_t colon = value.find(':');
    const std::string_view format = value.substr(0, colon);
    // The comparison is exact, so "XML" is ignored with a warning too. On success the warning is
    // left untouched.
    if (format != "xml" && format != "json") {
        warning = "unrecognized output format \"" + std::string(format) + "\" ignored";
        return std::nullopt;
    }
    OutputFile file;
    file.json = format == "json";
    const std::string extension = "." + std::string(format);
    const std::string path = colon == std::string_view::npos ? std::string() : std::string(value.substr(colon + 1));
    // Both "xml" and "xml:" end here and give test_detail.xml.
    if (path.empty()) {
        file.path = "test_detail" + extension;
    } else if (path.back() != '/') {
        file.path = path;
    } else {
        // A directory: the program's name, numbered when a file has it.
        std::string base = std::filesystem::path(std::string(program)).filename().string();
        // Drops the last extension only, and keeps a name whose sole dot comes first, such as
        // ".tool".
        if (const std::size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) {
            base.erase(dot);
        }
        std::error_code error;
        // With "xml:out/" and the program bin/unit.exe this tries out/unit.xml, then
        // out/unit_1.xml, and so on. If the lookup itself fails, exists() returns false, so the
        // loop ends with that path.
        for (int number = 0;; ++number) {
            file.path = path + base + (number == 0 ? std::string() : "_" + std::to_string(number)) + extension;
            if (!std::filesystem::exists(file.path, error)) {
                break;
            }
        }
    }
    return file;
}

}  // namespace testing::internal
