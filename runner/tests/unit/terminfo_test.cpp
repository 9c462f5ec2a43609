/*
 * Tests expansion of terminfo parameter strings, removal of padding and reading of compiled
 * descriptions, partly against fixed expectations and partly against the installed tic and tput.
 * One table of cases feeds both the direct check and the tput check, so a wrong expectation shows
 * up as a disagreement with tput. The tput tests share one path: terminfo source is compiled into
 * a temporary directory or taken from the system, a single shell script runs one tput per case,
 * and its NUL-separated output is matched by index. The reader tests assemble files byte by byte
 * so that one field can be made inconsistent, then cut and alter real tic output.
 */
#include "terminal/terminfo_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "terminal/terminfo_database.hpp"
#include "terminal/terminfo_expansion.hpp"
#include "terminfo_support.hpp"

namespace testrun {
namespace {

using terminfo_support::compile;
using terminfo_support::shell;
using terminfo_support::shell_quoted;
using terminfo_support::split_nul;
using terminfo_support::TempDir;

// Parameter n has the value n, so a printed digit shows which parameter was read: "%p9%d%p8%d"
// must give "98".
constexpr TerminfoParams kOneToNine{1, 2, 3, 4, 5, 6, 7, 8, 9};

// A shorter list in params leaves the remaining parameters zero, so {2} means 2 followed by eight
// zeros.
struct ExpansionCase {
    std::string capability;
    TerminfoParams params;
    std::string expected;
};

// What the parameter language does, case by case. The same table is checked
// against tput below, so the expectations are not only ours.
const std::vector<ExpansionCase>& expansion_cases() {
    // Built on the first call and shared by both tests. No expected value contains a NUL, since
    // NUL separates the outputs in the tput comparison; a zero printed with %c is expected as byte
    // 0x80. Malformed input has defined results too: "%{-5}%d" gives "5}0", because the constant
    // takes no digits, the minus is swallowed, "5}" is plain text and %d prints 0. In the last two
    // rows colour 12 is not below 8 but is below 16, giving "9" and 12-8=4, hence 94, while 200
    // falls through to 38;5;200.
    static const std::vector<ExpansionCase> cases = {
        {"plain text", kOneToNine, "plain text"},
        {"100%%", kOneToNine, "100%"},
        {"\x1b[3%p1%dm", {2}, "\x1b[32m"},
        {"%p1%p2%p3%d%d%d", kOneToNine, "321"},
        {"%p9%d%p8%d", kOneToNine, "98"},
        {"[%p0%d]", kOneToNine, "[0]"},
        {"%{42}%d", kOneToNine, "42"},
        {"%{-5}%d", kOneToNine, "5}0"},
        {"%'A'%d", kOneToNine, "65"},
        {"%p1%{10}%+%d", {5}, "15"},
        {"%{10}%p1%-%d", {3}, "7"},
        {"%{0}%{5}%-%d", kOneToNine, "-5"},
        {"%{6}%{7}%*%d", kOneToNine, "42"},
        {"%{17}%{5}%/%d,%{17}%{5}%m%d", kOneToNine, "3,2"},
        {"%{17}%{0}%/%d,%{17}%{0}%m%d", kOneToNine, "0,0"},
        {"%{12}%{10}%&%d,%{12}%{10}%|%d,%{12}%{10}%^%d", kOneToNine, "8,14,6"},
        {"%{3}%{3}%=%d%{2}%{3}%<%d%{2}%{3}%>%d", kOneToNine, "110"},
        {"%{1}%{0}%A%d%{1}%{0}%O%d%{2}%{3}%A%d", kOneToNine, "011"},
        {"%{0}%!%d,%{5}%!%d,%{0}%~%d", kOneToNine, "1,0,-1"},
        {"%i%p1%d;%p2%d;%p3%d", {1, 2, 3}, "2;3;3"},
        {"%p1%x %p1%X %p1%o", {255}, "ff FF 377"},
        {"%p1%03d|%p1%3d|%p1%:-3d|%p1%.3d|%p1%5.3d|", {7}, "007|  7|7  |007|  007|"},
        {"%p1%#x %p1%#o %p1% d", {8}, "0x8 010  8"},
        {"%p1%:+d", {7}, "d"},
        {"%p1%c%p2%c", {65, 0}, "A\x80"},
        {"%p1%s|%p1%5s|%p1%:-5s|%p1%.1s|", {42}, "42|   42|42   |4|"},
        {"%p1%l%d", {12345}, "5"},
        {"%?%p1%t yes%e no%;", {1}, " yes"},
        {"%?%p1%t yes%e no%;", {0}, " no"},
        {"%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {2}, "b"},
        {"%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {3}, "c"},
        {"%?%p1%t[%?%p2%tx%ey%;]%e<%?%p2%tX%eY%;>%;!", {1, 0}, "[y]!"},
        {"%?%p1%t[%?%p2%tx%ey%;]%e<%?%p2%tX%eY%;>%;!", {0, 1}, "<X>!"},
        {"%?%p1%tT%;E", {0}, "E"},
        {"%?%{0}%t%%eT%;F", kOneToNine, "F"},
        {"%p1%Pa%ga%ga%+%d", {4}, "8"},
        {"%gz%d%gZ%d%p1%PQ%gQ%d", {4}, "004"},
        {"%p1%+%+%d", {5}, "5"},
        {"a%zb%", kOneToNine, "ab"},
        {"%5%", kOneToNine, "%"},
        {"%'A%d", kOneToNine, "d"},
        {"%p1%20000d", {1}, "1"},
        {"%p1%3.2.1d", {1}, "1"},
        {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {12}, "\x1b[94m"},
        {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {200}, "\x1b[38;5;200m"},
    };
    return cases;
}

TEST(TerminfoExpansion, ParameterLanguage) {
    for (const auto& c : expansion_cases()) {
        // The result is an optional, so a refused expansion compares unequal and fails here
        // without being dereferenced.
        EXPECT_EQ(expand_parameters(c.capability, c.params), c.expected) << c.capability;
    }
}

// Terminfo source text for a capability value: everything but the plainest
// characters as octal escapes, so tic stores exactly these bytes.
std::string source_value(std::string_view bytes) {
    // Comma, backslash, caret and space are left out of the plain set because they have a meaning
    // in terminfo source: a comma would end the capability and a caret would start a control
    // character. They are written as \054, \134, \136 and \040.
    static const std::string_view plain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%{}'?;+-*/&|=<>!~.#:[]";
    std::string out;
    for (char c : bytes) {
        if (plain.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // Room for the backslash, three octal digits and the terminating NUL. Three digits are
            // enough only because the value goes through unsigned char, which caps it at 377; a
            // sign-extended char would print far more.
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            out += octal;
        }
    }
    return out;
}

// Writes every parameter with a space before it, so the result can be appended straight to a
// capability name: {2} becomes " 2 0 0 0 0 0 0 0 0".
std::string tput_arguments(const TerminfoParams& params) {
    std::string out;
    for (auto value : params) {
        // Two appends, not " " + std::to_string(value): GCC 12 at -O3 takes
        // the insert at the front of that temporary for an overlapping copy
        // (a false -Wrestrict).
        out += ' ';
        out += std::to_string(value);
    }
    return out;
}

// Each case becomes a user-defined capability of a description of its own,
// which tput expands with the case's parameters. (tput reads the parameters a
// string uses and complains about the rest, after the expansion.)
TEST(TerminfoExpansion, ParameterLanguageAgreesWithTput) {
    TempDir dir;
    std::string source;
    std::string script;
    const auto& cases = expansion_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index makes the terminal names unique, so all cases fit in one source file and one
        // tic run.
        const auto type = "ex" + std::to_string(i);
        source += type + "|expansion case,\n\tZx=" + source_value(cases[i].capability) + ",\n";
        // The printf ends each output with a NUL, since an expansion may hold any other byte. It
        // runs even when tput fails, which keeps the outputs in step with the cases. Error output
        // is dropped because the surplus parameters draw complaints.
        script += "tput -T" + type + " Zx" + tput_arguments(cases[i].params) + " 2>/dev/null; printf '\\0'\n";
    }
    // Zx is not a predefined capability; without -x tic would not store it and tput would have
    // nothing to expand.
    compile(dir / "db", source, "-x");
    const auto result = shell(script, {{"TERMINFO", dir / "db"}});
    const auto outputs = split_nul(result.out);
    // Has to stop the test rather than just record a failure: the loop below indexes outputs by
    // case number, and a missing entry would shift or overrun it.
    ASSERT_EQ(outputs.size(), cases.size()) << result.err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(outputs[i], cases[i].expected) << cases[i].capability;
    }
}

TEST(TerminfoExpansion, MalformedStringsEndAndStayBounded) {
    // Too much output is refused rather than produced.
    std::string wide;
    // Eight fields of 9999 characters make 79992, which must be refused, while the single field
    // further down must still be produced in full. Larger widths would not do here: the case table
    // expects a width of 20000 to be ignored.
    for (int i = 0; i < 8; ++i) {
        wide += "%p1%9999d";
    }
    EXPECT_EQ(expand_parameters(wide, {1}), std::nullopt);
    EXPECT_EQ(expand_parameters(std::string(10, 'x') + "%p1%9999d", {1})->size(), 10u + 9999u);

    // Random strings from the language's own characters always end, and
    // within the bound.
    std::mt19937 random(12345);
    // The percent sign appears four times so that directives come up more often than a uniform
    // choice would give. The fixed seed makes a failing run repeatable with the same standard
    // library.
    const std::string_view alphabet = "%%%%pPg?te;{}'0123456789dcsxXo:#-. lAOi!~=<>&|^mabAZ$<>*/";
    // Both ends of this distribution are included, hence the size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 200);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // The length is drawn once, in the loop's initialiser, and then counted down; zero gives
        // an empty string, which is a valid input.
        for (std::size_t n = length(random); n > 0; --n) {
            text += alphabet[pick(random)];
        }
        const auto expanded = expand_parameters(text, kOneToNine);
        // Refusal is an acceptable result for random text, so only an expansion that was produced
        // is checked against the bound. Padding removal may shorten it or leave it alone but never
        // lengthen it.
        if (expanded) {
            EXPECT_LE(expanded->size(), kMaxExpansionSize);
            EXPECT_LE(remove_padding(*expanded).size(), expanded->size());
        }
    }
}

const std::vector<std::pair<std::string, std::string>>& padding_cases() {
    // A specification needs a number and a closing bracket to be removed, so "$<>x" and the
    // unfinished "a$<5" stay as they are. A wrong character after the number is swallowed with it:
    // "a$<5x>b" loses "$<5x" and keeps ">b".
    static const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x1b[m$<2>", "\x1b[m"}, {"a$<5*/>b$<3/*>c", "abc"}, {"a$<1.5>b$<.5>c$<10.25*>d", "abcd"},
        {"$<>x", "$<>x"},         {"$<x>y", "$<x>y"},         {"a$<5x>b", "a>b"},
        {"a$<5", "a$<5"},         {"a$b$", "a$b$"},           {"$$<2>$", "$$<2>$"},
        {"$x$<1>", "$x"},
    };
    return cases;
}

TEST(TerminfoPadding, PaddingSpecificationsAreRemoved) {
    for (const auto& [text, expected] : padding_cases()) {
        EXPECT_EQ(remove_padding(text), expected) << text;
    }
}

// tput sends a parameterless "sgr0" through the same padding removal.
TEST(TerminfoPadding, AgreesWithTput) {
    TempDir dir;
    std::string source;
    std::string script;
    const auto& cases = padding_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto type = "pad" + std::to_string(i);
        source += type + "|padding case,\n\tsgr0=" + source_value(cases[i].first) + ",\n";
        // Error output is kept here, unlike in the parameter test, so it can be shown if the
        // number of outputs is wrong.
        script += "tput -T" + type + " sgr0; printf '\\0'\n";
    }
    // No -x is needed, because sgr0 is a predefined capability.
    compile(dir / "db", source);
    const auto result = shell(script, {{"TERMINFO", dir / "db"}});
    const auto outputs = split_nul(result.out);
    ASSERT_EQ(outputs.size(), cases.size()) << result.err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(outputs[i], cases[i].second) << cases[i].first;
    }
}

// Every distinct "setaf" and "sgr" of the installed database, expanded by us
// and by tput with a spread of parameters.
TEST(TerminfoExpansion, InstalledCapabilitiesAgreeWithTput) {
    struct Probe {
        std::string directory;
        std::string type;
        std::string capability;  // the string as stored
        std::string name;        // "setaf" or "sgr"
        TerminfoParams params;
    };
    // Keyed by the capability string, so the many descriptions that share one string lead to a
    // single set of probes. The value records where tput can find one terminal that has it.
    std::map<std::string, std::pair<std::string, std::string>> setaf_owner;  // string -> directory, type
    std::map<std::string, std::pair<std::string, std::string>> sgr_owner;
    for (const auto& directory : terminfo_support::system_directories()) {
        std::error_code error;
        // With the error code, a directory that does not exist or cannot be opened gives an empty
        // range instead of an exception.
        for (const auto& sub : std::filesystem::directory_iterator(directory, error)) {
            // Descriptions sit one level down, in subdirectories grouped by the start of their
            // name; entries beside those are not descriptions to read.
            if (!sub.is_directory()) continue;
            for (const auto& entry : std::filesystem::directory_iterator(sub.path(), error)) {
                auto description = read_terminfo_file(entry.path().string());
                if (!description) continue;
                const auto type = entry.path().filename().string();
                if (auto setaf = description->string(terminfo_cap::kSetAForeground)) {
                    // The key is a copy because the description is gone at the end of this
                    // iteration. try_emplace keeps the first owner found and ignores later ones.
                    setaf_owner.try_emplace(std::string(*setaf), directory, type);
                }
                if (auto sgr = description->string(terminfo_cap::kSetAttributes)) {
                    sgr_owner.try_emplace(std::string(*sgr), directory, type);
                }
            }
        }
    }
    if (setaf_owner.empty()) {
        GTEST_SKIP() << "no installed description has setaf";
    }
    std::vector<Probe> probes;
    for (const auto& [capability, owner] : setaf_owner) {
        // The values sit on both sides of the limits that colour strings commonly test: 7 and 8,
        // 15 and 16, 255 and 256. The largest is 24 bits of ones.
        for (std::int32_t color : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 88, 100, 255, 256, 65535, 16777215}) {
            probes.push_back({owner.first, owner.second, capability, "setaf", {color}});
        }
    }
    // Twelve sets in total: all zero, one to nine, all ones, and from the loop below one set for
    // each parameter switched on alone, which exercises each attribute's condition separately.
    std::vector<TerminfoParams> sgr_params = {TerminfoParams{}, kOneToNine, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
    for (std::size_t i = 0; i < 9; ++i) {
        TerminfoParams single{};
        single[i] = 1;
        sgr_params.push_back(single);
    }
    for (const auto& [capability, owner] : sgr_owner) {
        for (const auto& params : sgr_params) {
            probes.push_back({owner.first, owner.second, capability, "sgr", params});
        }
    }
    std::string script;
    for (const auto& probe : probes) {
        // TERMINFO is set for each command because the probes come from different directories.
        // Quoting keeps unusual characters in a directory or terminal name from being read by the
        // shell.
        script += "TERMINFO=" + shell_quoted(probe.directory) + " tput -T" + shell_quoted(probe.type);
        script += " " + probe.name;
        // setaf gets only its one colour, sgr the full list of nine.
        script += probe.name == "setaf" ? " " + std::to_string(probe.params[0]) : tput_arguments(probe.params);
        script += "; printf '\\0'\n";
    }
    const auto result = shell(script);
    const auto outputs = split_nul(result.out);
    ASSERT_EQ(outputs.size(), probes.size()) << result.err;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto& probe = probes[i];
        const auto expanded = expand_parameters(probe.capability, probe.params);
        ASSERT_TRUE(expanded.has_value()) << probe.type;
        // tput's output has no padding left in it, so ours must be stripped before comparing. The
        // parameter table test skips this step because none of its strings contains a dollar sign.
        EXPECT_EQ(remove_padding(*expanded), outputs[i])
            << probe.type << " " << probe.name << tput_arguments(probe.params) << ": " << probe.capability;
    }
}

// A compiled file assembled field by field, so that single fields can be
// made wrong.
struct CompiledParts {
    // 0432 marks the format with 16-bit numbers; 01036 marks the one with 32-bit numbers and makes
    // assemble() write them that way.
    int magic = 0432;
    std::string names = "hand|made by hand";
    std::vector<signed char> booleans = {0, 1};
    // In numbers and offsets -1 stands for an absent capability and -2 for a cancelled one.
    std::vector<std::int32_t> numbers = {80, -1, 24};
    std::vector<std::int16_t> offsets = {0, -1, 4};
    // The length is given because the literal contains a NUL and would otherwise end after "abc".
    // Offset 0 finds "abc" and offset 4, just past its NUL, finds the escape sequence.
    std::string table = std::string("abc\0\x1b[m\0", 8);
    std::string extended;  // appended after the alignment byte, as it is
};

// Writes the low byte first and drops anything above 16 bits, so -1 becomes ff ff and a 32-bit
// number needs a second call for its upper half.
void put16(std::string& out, std::int32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

std::string assemble(const CompiledParts& parts) {
    const bool wide = parts.magic == 01036;
    std::string out;
    put16(out, parts.magic);
    // The size in the header includes the NUL that ends the names.
    put16(out, static_cast<std::int32_t>(parts.names.size() + 1));
    put16(out, static_cast<std::int32_t>(parts.booleans.size()));
    put16(out, static_cast<std::int32_t>(parts.numbers.size()));
    put16(out, static_cast<std::int32_t>(parts.offsets.size()));
    put16(out, static_cast<std::int32_t>(parts.table.size()));
    out += parts.names;
    out += '\0';
    for (auto flag : parts.booleans) out += static_cast<char>(flag);
    // Numbers must start at an even offset, so a filler byte follows the booleans when names and
    // booleans add up to an odd length. The default parts need none: 12 + 18 + 2 is 32.
    if (out.size() % 2 != 0) out += '\0';
    for (auto number : parts.numbers) {
        put16(out, number);
        // The upper half follows the lower: 70000 is written as 0x1170 and then 0x0001. A negative
        // number shifts to -1, so its sign survives.
        if (wide) put16(out, number >> 16);
    }
    for (auto offset : parts.offsets) put16(out, offset);
    out += parts.table;
    if (!parts.extended.empty()) {
        if (out.size() % 2 != 0) out += '\0';
        out += parts.extended;
    }
    return out;
}

TEST(TerminfoReader, ReadsEachSection) {
    const auto description = parse_terminfo(assemble(CompiledParts{}));
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->names, "hand|made by hand");
    EXPECT_FALSE(description->flag(0));
    EXPECT_TRUE(description->flag(1));
    // An index past the stored count is not an error; it reads as false here, and as no value for
    // numbers and strings below.
    EXPECT_FALSE(description->flag(2));
    EXPECT_EQ(description->number(0), 80);
    EXPECT_EQ(description->number(1), std::nullopt);
    EXPECT_EQ(description->number(2), 24);
    EXPECT_EQ(description->number(3), std::nullopt);
    EXPECT_EQ(description->string(0), "abc");
    EXPECT_EQ(description->string(1), std::nullopt);
    EXPECT_EQ(description->string(2), "\x1b[m");
    EXPECT_EQ(description->string(3), std::nullopt);
    EXPECT_FALSE(description->wide_numbers);

    CompiledParts wide;
    wide.magic = 01036;
    wide.numbers = {70000, -1, -2};
    const auto wide_description = parse_terminfo(assemble(wide));
    ASSERT_TRUE(wide_description.has_value());
    EXPECT_TRUE(wide_description->wide_numbers);
    EXPECT_EQ(wide_description->number(0), 70000);
    // The stored -2, a cancelled number, reads the same as an absent one.
    EXPECT_EQ(wide_description->number(2), std::nullopt);
}

TEST(TerminfoReader, RejectsInconsistentFiles) {
    // Overwrites one 16-bit header field after assembly, so the header no longer matches the data
    // behind it. A table size of 9, for example, claims one byte more than the 8 present.
    const auto patched = [](std::size_t at, std::int32_t value) {
        auto bytes = assemble(CompiledParts{});
        bytes[at] = static_cast<char>(value & 0xff);
        bytes[at + 1] = static_cast<char>((value >> 8) & 0xff);
        return bytes;
    };
    // Changes the parts before assembly, so the header counts still match and only the changed
    // content is at fault.
    const auto with = [](auto change) {
        CompiledParts parts;
        change(parts);
        return assemble(parts);
    };
    // header: magic, name size, booleans, numbers, strings, table size
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"header cut short", assemble(CompiledParts{}).substr(0, 11)},
        {"another magic", patched(0, 0433)},
        {"negative name size", patched(2, -1)},
        {"name size past the end", patched(2, 0x7fff)},
        {"negative boolean count", patched(4, -2)},
        {"huge number count", patched(6, 0x7fff)},
        {"huge string count", patched(8, 0x7fff)},
        {"table past the end", patched(10, 9)},
        {"names without NUL",
         [] {
             auto bytes = assemble(CompiledParts{});
             // Index 12 + 17 = 29 is the NUL after the names; replacing it leaves the declared
             // size intact but the names unterminated.
             bytes[12 + CompiledParts{}.names.size()] = 'X';
             return bytes;
         }()},
        {"boolean neither 0, 1 nor cancelled", with([](CompiledParts& p) { p.booleans[0] = 5; })},
        {"number below -2", with([](CompiledParts& p) { p.numbers[0] = -3; })},
        {"offset below -2", with([](CompiledParts& p) { p.offsets[0] = -3; })},
        {"offset past the table", with([](CompiledParts& p) { p.offsets[0] = 8; })},
        {"string without NUL", with([](CompiledParts& p) {
             // Without its last NUL the table is 7 bytes long, and the string at offset 4 runs to
             // the end without a terminator. The header follows the shorter size, so nothing else
             // is wrong.
             p.table.pop_back();
             p.offsets[2] = 4;
         })},
        {"oversized file", with([](CompiledParts& p) { p.table.resize(0x7fff, '\0'); })},
        {"truncated extended header", with([](CompiledParts& p) { p.extended = std::string("\0\0\0", 3); })},
    };
    // The names line "x" with one boolean leaves the numbers on an odd
    // offset; a file that ends where the alignment byte belongs is cut short.
    CompiledParts odd;
    // The header takes 12 bytes, "x" with its NUL 2 and the boolean 1, which makes 15, so
    // assemble() adds a filler to reach 16. Removing that last byte must be enough for refusal,
    // even though no numbers, offsets or strings follow.
    odd.names = "x";
    odd.booleans = {1};
    odd.numbers = {};
    odd.offsets = {};
    odd.table = {};
    auto odd_bytes = assemble(odd);
    ASSERT_TRUE(parse_terminfo(odd_bytes).has_value());
    odd_bytes.pop_back();
    EXPECT_EQ(parse_terminfo(odd_bytes), std::nullopt) << "missing alignment byte";

    for (const auto& [what, bytes] : cases) {
        EXPECT_EQ(parse_terminfo(bytes), std::nullopt) << what;
    }
    // The same file without the fault reads.
    EXPECT_TRUE(parse_terminfo(assemble(CompiledParts{})).has_value());
}

// An extended section with one boolean, one number and two strings; the
// names follow the last value.
std::string extended_section(std::int16_t name_offset_shift = 0, std::int16_t value_offset = 0) {
    std::string out;
    // Counts of booleans, numbers and strings, then the number of offsets and the size of the
    // table. The 6 offsets are two for string values and four for names; the 20 bytes are the 15
    // of text and the 5 zeros after it.
    for (std::int16_t count : {1, 1, 2, 6, 20}) put16(out, count);
    out += '\1';
    // The ten header bytes and one boolean make 11, so this byte brings the number back to an even
    // offset.
    out += '\0';  // alignment
    put16(out, 7);
    put16(out, value_offset);
    // The second string is cancelled: its name "Gh" must still be reported, but without a value.
    put16(out, -2);
    // Name offsets count from the end of the last value, not from the start of the table. "hi" and
    // its NUL take 3 bytes, so offset 0 is "Ab" at position 3. A shift of 20 puts even the first
    // name at 23, outside the 20 bytes.
    for (std::int16_t offset : {0, 3, 6, 9}) put16(out, static_cast<std::int16_t>(offset + name_offset_shift));
    out += std::string("hi\0Ab\0Cd\0Ef\0Gh\0", 15);
    out += std::string(5, '\0');
    return out;
}

TEST(TerminfoReader, ReadsAndChecksTheExtendedSection) {
    CompiledParts parts;
    parts.extended = extended_section();
    auto description = parse_terminfo(assemble(parts));
    ASSERT_TRUE(description.has_value());
    using Flags = std::vector<std::pair<std::string, bool>>;
    using Numbers = std::vector<std::pair<std::string, std::optional<std::int32_t>>>;
    using Strings = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Names are assigned in the order booleans, numbers, strings, whatever the count of each, so
    // "Ab", "Cd" and then "Ef" and "Gh".
    EXPECT_EQ(description->extended_booleans, (Flags{{"Ab", true}}));
    EXPECT_EQ(description->extended_numbers, (Numbers{{"Cd", 7}}));
    EXPECT_EQ(description->extended_strings, (Strings{{"Ef", "hi"}, {"Gh", std::nullopt}}));

    parts.extended = extended_section(20);
    EXPECT_EQ(parse_terminfo(assemble(parts)), std::nullopt) << "name past the table";
    parts.extended = extended_section(0, 30);
    EXPECT_EQ(parse_terminfo(assemble(parts)), std::nullopt) << "value past the table";
}

TEST(TerminfoReader, FindsTheCapabilitiesTicStores) {
    TempDir dir;
    compile(dir / "db",
            "idx|capability positions,\n"
            "\tam, colors#8, pairs#64, setaf=AF%p1%d, setab=AB%p1%d, sgr0=ME, sgr=SA%p1%d, op=OP,\n"
            "wide|wide numbers,\n"
            "\tcolors#0x10000, setaf=W,\n"
            "ext|user-defined capabilities,\n"
            "\tcolors#8, Foo, Bar#5, Qux=hello, Zap=\\E[%p1%dm, Non@,\n",
            "-x");
    // tic files each description under the first letter of its name.
    const auto description = read_terminfo_file(dir / "db/i/idx");
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->names, "idx|capability positions");
    EXPECT_TRUE(description->flag(1));  // auto_right_margin
    EXPECT_EQ(description->number(terminfo_cap::kMaxColors), 8);
    EXPECT_EQ(description->number(terminfo_cap::kMaxColors + 1), 64);  // max_pairs
    EXPECT_EQ(description->string(terminfo_cap::kSetAForeground), "AF%p1%d");
    EXPECT_EQ(description->string(terminfo_cap::kSetABackground), "AB%p1%d");
    EXPECT_EQ(description->string(terminfo_cap::kExitAttributeMode), "ME");
    EXPECT_EQ(description->string(terminfo_cap::kSetAttributes), "SA%p1%d");
    EXPECT_EQ(description->string(terminfo_cap::kOrigPair), "OP");
    EXPECT_FALSE(description->wide_numbers);

    const auto wide = read_terminfo_file(dir / "db/w/wide");
    ASSERT_TRUE(wide.has_value());
    EXPECT_TRUE(wide->wide_numbers);
    // 0x10000 does not fit a 16-bit number, which is what makes tic choose the wide format for
    // this entry.
    EXPECT_EQ(wide->number(terminfo_cap::kMaxColors), 65536);
    EXPECT_EQ(wide->string(terminfo_cap::kSetAForeground), "W");

    const auto ext = read_terminfo_file(dir / "db/e/ext");
    ASSERT_TRUE(ext.has_value());
    using Flags = std::vector<std::pair<std::string, bool>>;
    using Numbers = std::vector<std::pair<std::string, std::optional<std::int32_t>>>;
    using Strings = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(ext->extended_booleans, (Flags{{"Foo", true}}));
    EXPECT_EQ(ext->extended_numbers, (Numbers{{"Bar", 5}}));
    // The order is the one tic stores, sorted by name, not that of the source, where Non comes
    // last. A capability cancelled with "@" is kept as a string without a value.
    EXPECT_EQ(ext->extended_strings, (Strings{{"Non", std::nullopt}, {"Qux", "hello"}, {"Zap", "\x1b[%p1%dm"}}));
}

// The end of the predefined sections, from the header.
std::size_t standard_end(std::string_view bytes) {
    // Each byte goes through unsigned char; otherwise a byte of 0x80 or more would be
    // sign-extended and spoil the sum.
    const auto field = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                        (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    const std::size_t width = field(0) == 01036 ? 4 : 2;
    std::size_t end = 12 + field(2) + field(4);
    end += end % 2;
    // The end is not rounded up. A file cut one byte later, holding just the filler before the
    // extended section, is not a whole description, and the truncation test depends on that
    // difference.
    return end + field(6) * width + field(8) * 2 + field(10);
}

// Real files cut at every length, and with single bytes changed: either read
// or refused, never a crash or a read outside the bytes (the sanitizer build
// checks the latter).
TEST(TerminfoReader, TruncatedAndDamagedFilesNeverBreakTheReader) {
    TempDir dir;
    // One wide and one narrow entry, so both number widths are covered. Each has user-defined
    // capabilities, because the test requires an extended section in every file.
    compile(dir / "db",
            "dmg|damaged,\n\tam, colors#0x10000, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m, Ext=%p1%d, Xb,\n"
            "dmn|damaged narrow,\n\tam, colors#256, setaf=\\E[38;5;%p1%dm, setab=\\E[48;5;%p1%dm, op=\\E[39m, Qz#3,\n",
            "-x");
    std::vector<std::string> files = {dir / "db/d/dmg", dir / "db/d/dmn"};
    for (const auto& system : {"/lib/terminfo/x/xterm-256color", "/usr/share/terminfo/x/xterm-256color"}) {
        if (std::filesystem::exists(system)) files.emplace_back(system);
    }
    for (const auto& file : files) {
        const auto bytes = terminfo_support::read_file(file);
        ASSERT_TRUE(parse_terminfo(bytes).has_value()) << file;
        const auto end = standard_end(bytes);
        ASSERT_LT(end, bytes.size()) << file << " has no extended section";
        // Stops short of the full length, which was already accepted above. Of all the shorter
        // lengths just one may be read: the exact end of the predefined sections.
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            // Only the predefined sections alone are a whole description.
            EXPECT_EQ(parse_terminfo(std::string_view(bytes).substr(0, length)).has_value(), length == end)
                << file << " cut at " << length;
        }
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            const auto original = static_cast<unsigned char>(bytes[at]);
            // Extreme bytes push counts and offsets to zero, negative or very large values, while
            // the two single-bit flips make small changes that are more likely to pass the
            // reader's checks.
            for (unsigned char replacement : {0x00, 0xff, 0x80, 0x7f, original ^ 0x01, original ^ 0x40}) {
                auto damaged = bytes;
                damaged[at] = static_cast<char>(replacement);
                // Neither outcome is asserted, since some damage leaves a readable file. When a
                // description is returned, its strings are fetched and expanded so that a bad
                // offset accepted by the reader would be used here.
                if (auto description = parse_terminfo(damaged)) {
                    // What was read is usable as it stands.
                    for (auto index : {terminfo_cap::kSetAForeground, terminfo_cap::kSetAttributes}) {
                        if (auto value = description->string(index)) (void)expand_parameters(*value, kOneToNine);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace testrun
