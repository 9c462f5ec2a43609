#include "terminal/terminal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

#include "terminal/console.hpp"
#include "terminal/console_out.hpp"
#include "terminal/terminfo_database.hpp"
#include "terminfo_support.hpp"

namespace testrun {
namespace {

using terminfo_support::compile;
using terminfo_support::shell;
using terminfo_support::shell_quoted;
using terminfo_support::split_nul;
using terminfo_support::TempDir;
using terminfo_support::write_file;

Environment env_of(std::map<std::string, std::string, std::less<>> values) { return Environment(std::move(values)); }

// What the console report writes for its three coloured words through the
// handle that open_terminal chooses for `env`.
std::string colored_words(std::unique_ptr<TerminalHandle> handle) {
    StringOutput text;
    FirstWriteError first_error;
    StickyOutput out(text, first_error);
    ConsoleOut console(out, std::move(handle), true);
    console.write_colored("ok", Color::Green);
    console.write_plain(" ");
    console.write_colored("FAILED", Color::Red);
    console.write_plain(" ");
    console.write_colored("ignored", Color::Yellow);
    EXPECT_TRUE(first_error.result().has_value());
    return text.text();
}

std::string colored_words(const Environment& env) { return colored_words(open_terminal(env)); }

TEST(TerminalLookup, DirectoriesInOrder) {
    const std::vector<std::string> defaults = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                               "/boot/system/data/terminfo"};
    const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const struct {
        std::map<std::string, std::string, std::less<>> env;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, defaults},
        {{{"HOME", "/h"}}, with({"/h/.terminfo"}, defaults)},
        {{{"HOME", ""}}, defaults},
        {{{"TERMINFO", "/t"}, {"HOME", "/h"}}, with({"/t", "/h/.terminfo"}, defaults)},
        // TERMINFO_DIRS replaces the whole default list, home included.
        {{{"TERMINFO_DIRS", "/a:/b"}, {"HOME", "/h"}}, {"/a", "/b"}},
        {{{"TERMINFO", "/t"}, {"TERMINFO_DIRS", "/a::/b:"}},
         {"/t", "/a", "/usr/share/terminfo", "/b", "/usr/share/terminfo"}},
        {{{"TERMINFO_DIRS", ""}}, {"/usr/share/terminfo"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminfo_directories(env_of(c.env)), c.expected);
    }
}

TEST(TerminalLookup, TypesThatCouldLeaveTheDirectoryAreRefused) {
    for (std::string_view type : {"xterm", "x.y", ".x", "a-b+c", "xterm-256color"}) {
        EXPECT_TRUE(is_safe_terminal_type(type)) << type;
    }
    for (std::string_view type : {"", "..", "../x", "a/b", "/abs", "x..y", "x/.."}) {
        EXPECT_FALSE(is_safe_terminal_type(type)) << type;
    }
    EXPECT_FALSE(is_safe_terminal_type(std::string_view("a\0b", 3)));

    // Descriptions planted where such types would lead are not read.
    TempDir root;
    const std::string source = "evil|planted,\n\tcolors#8, setaf=EVIL%p1%d, setab=B, sgr0=R,\n";
    compile(root / "src", source);
    const auto planted = terminfo_support::read_file(root / "src/e/evil");
    std::filesystem::create_directories(root / "db/x/x");
    write_file(root / "evil", planted);     // db/./../evil
    write_file(root / "db/evil", planted);  // db/x/x/../../evil
    for (std::string type : {"../evil", "x/../../evil", ""}) {
        const auto env = env_of({{"TERMINFO", root / "db"}, {"TERMINFO_DIRS", root / "none"}, {"TERM", type}});
        EXPECT_EQ(find_terminal_description(env), std::nullopt) << type;
        EXPECT_EQ(open_terminal(env), nullptr) << type;
    }
}

// Compiles the same type into several directories, each with its own names
// line, and shows which one the lookup reads.
TEST(TerminalLookup, SearchOrderAcrossDirectories) {
    TempDir root;
    for (std::string where : {"terminfo", "dirs1", "dirs2", "home/.terminfo"}) {
        compile(root / where, "lk|from " + where + ",\n\tcolors#8,\n");
    }
    const auto found = [&](std::map<std::string, std::string, std::less<>> values) -> std::string {
        values["TERM"] = "lk";
        auto description = find_terminal_description(env_of(std::move(values)));
        return description ? description->names : "none";
    };
    const auto home = root / "home";
    EXPECT_EQ(found({{"TERMINFO", root / "terminfo"}, {"TERMINFO_DIRS", root / "dirs1"}, {"HOME", home}}),
              "lk|from terminfo");
    EXPECT_EQ(found({{"TERMINFO_DIRS", root / "dirs1" + ":" + root / "dirs2"}, {"HOME", home}}), "lk|from dirs1");
    EXPECT_EQ(found({{"TERMINFO_DIRS", root / "missing" + "::" + root / "dirs2"}}), "lk|from dirs2");
    EXPECT_EQ(found({{"TERMINFO_DIRS", root / "dirs2"}, {"HOME", home}}), "lk|from dirs2");
    EXPECT_EQ(found({{"TERMINFO", root / "missing"}, {"HOME", home}}), "lk|from home/.terminfo");
    EXPECT_EQ(found({{"TERMINFO_DIRS", root / "missing"}, {"HOME", home}}), "none");
    // No TERM, no lookup.
    EXPECT_EQ(find_terminal_description(env_of({{"TERMINFO", root / "terminfo"}})), std::nullopt);
}

TEST(TerminalLookup, HexadecimalSubdirectoryAfterTheFirstCharacter) {
    TempDir root;
    compile(root / "a", "lk|from a,\n\tcolors#8,\n");
    compile(root / "b", "lk|from b,\n\tcolors#8,\n");
    const auto good_a = terminfo_support::read_file(root / "a/l/lk");
    const auto good_b = terminfo_support::read_file(root / "b/l/lk");
    const auto found = [&](const std::string& dirs) -> std::string {
        auto description = find_terminal_description(env_of({{"TERM", "lk"}, {"TERMINFO_DIRS", dirs}}));
        return description ? description->names : "none";
    };
    // "l" is 0x6c.
    write_file(root / "hex-only/6c/lk", good_b);
    EXPECT_EQ(found(root / "hex-only"), "lk|from b");
    write_file(root / "both/l/lk", good_a);
    write_file(root / "both/6c/lk", good_b);
    EXPECT_EQ(found(root / "both"), "lk|from a");
    // An unusable file does not end the search: the next place is tried.
    write_file(root / "broken-first/l/lk", good_a.substr(0, 20));
    write_file(root / "broken-first/6c/lk", good_b);
    EXPECT_EQ(found(root / "broken-first"), "lk|from b");
    write_file(root / "broken/l/lk", "not a description");
    EXPECT_EQ(found(root / "broken" + ":" + root / "a"), "lk|from a");
    // A FIFO where the file belongs neither blocks nor counts.
    std::filesystem::create_directories(root / "fifo/l");
    ASSERT_EQ(::mkfifo((root / "fifo/l/lk").c_str(), 0600), 0);
    EXPECT_EQ(found(root / "fifo"), "none");
    // A directory where the file belongs is not a description either.
    std::filesystem::create_directories(root / "dir/l/lk");
    EXPECT_EQ(found(root / "dir" + ":" + root / "b"), "lk|from b");
}

// The rules for colour and reset, on descriptions made for them: a word is
// coloured only when the description can colour it, and the reset follows
// every word either way.
TEST(TerminalColors, ColourAndResetRules) {
    TempDir root;
    compile(root / "db",
            "c2|two colours,\n\tcolors#2, setaf=F%p1%d, setab=B%p1%d, sgr0=R,\n"
            "c3|three colours,\n\tcolors#3, setaf=F%p1%d, setab=B%p1%d, sgr0=R,\n"
            "c4|four colours,\n\tcolors#4, setaf=F%p1%d, setab=B%p1%d, sgr0=R,\n"
            "wide|32-bit numbers,\n\tcolors#0x10000, setaf=\\E[38;5;%p1%dm, setab=\\E[48;5;%p1%dm, sgr0=\\E[m,\n"
            "nocount|no colour count,\n\tsetaf=F%p1%d, setab=B%p1%d, sgr0=R,\n"
            "nosetab|no background,\n\tcolors#8, setaf=F%p1%d, sgr0=R,\n"
            "nosetaf|no foreground,\n\tcolors#8, setab=B%p1%d, sgr0=R,\n"
            "rsgr0|reset by sgr0,\n\tcolors#8, setaf=F%p1%d, setab=B%p1%d, sgr0=R0, sgr=S%p1%d, op=OP,\n"
            "rsgr|reset by sgr,\n\tcolors#8, setaf=F%p1%d, setab=B%p1%d, sgr=\\E[0%?%p1%t;7%;%?%p9%t\\016%e\\017%;m, "
            "op=OP,\n"
            "rop|reset by op,\n\tcolors#8, setaf=F%p1%d, setab=B%p1%d, op=OP,\n"
            "rnone|no reset,\n\tcolors#8, setaf=F%p1%d, setab=B%p1%d,\n"
            "padded|padding,\n\tcolors#8, setaf=\\E[3%p1%dm$<2>, setab=B, sgr0=\\E[m$<5/>,\n");
    const struct {
        std::string type;
        std::string expected;
    } cases[] = {
        {"c2", "okR F1FAILEDR ignoredR"},
        {"c3", "F2okR F1FAILEDR ignoredR"},
        {"c4", "F2okR F1FAILEDR F3ignoredR"},
        {"wide", "\x1b[38;5;2mok\x1b[m \x1b[38;5;1mFAILED\x1b[m \x1b[38;5;3mignored\x1b[m"},
        {"nocount", "okR FAILEDR ignoredR"},
        {"nosetab", "okR FAILEDR ignoredR"},
        {"nosetaf", "okR FAILEDR ignoredR"},
        {"rsgr0", "F2okR0 F1FAILEDR0 F3ignoredR0"},
        {"rsgr", "F2ok\x1b[0\x0fm F1FAILED\x1b[0\x0fm F3ignored\x1b[0\x0fm"},
        {"rop", "F2okOP F1FAILEDOP F3ignoredOP"},
        {"rnone", "F2ok F1FAILED F3ignored"},
        {"padded", "\x1b[32mok\x1b[m \x1b[31mFAILED\x1b[m \x1b[33mignored\x1b[m"},
    };
    for (const auto& c : cases) {
        const auto env = env_of({{"TERM", c.type}, {"TERMINFO", root / "db"}, {"TERMINFO_DIRS", root / "none"}});
        ASSERT_TRUE(find_terminal_description(env).has_value()) << c.type;
        EXPECT_EQ(colored_words(env), c.expected) << c.type;
    }
    // The 32-bit description really is in the 32-bit format.
    const auto wide = terminfo_support::read_file(root / "db/w/wide");
    EXPECT_EQ(wide.substr(0, 2), std::string("\x1e\x02"));
}

TEST(TerminalColors, MinttyWhenTermHasNoDescription) {
    TempDir root;
    compile(root / "db", "known|known,\n\tcolors#8, setaf=K%p1%d, setab=B, sgr0=R,\n");
    write_file(root / "db/b/broken", "garbage");
    const auto env = [&](std::map<std::string, std::string, std::less<>> values) {
        values["TERMINFO_DIRS"] = root / "db";
        return env_of(std::move(values));
    };
    const std::string mintty = "\x1b[32mok\x1b[0m \x1b[31mFAILED\x1b[0m \x1b[33mignored\x1b[0m";
    EXPECT_EQ(colored_words(env({{"TERM", "unknown-type"}, {"MSYSCON", "mintty.exe"}})), mintty);
    EXPECT_EQ(colored_words(env({{"TERM", "broken"}, {"MSYSCON", "mintty.exe"}})), mintty);
    EXPECT_EQ(colored_words(env({{"TERM", "../escape"}, {"MSYSCON", "mintty.exe"}})), mintty);
    EXPECT_EQ(colored_words(env({{"TERM", "known"}, {"MSYSCON", "mintty.exe"}})), "K2okR K1FAILEDR K3ignoredR");
    EXPECT_EQ(open_terminal(env({{"TERM", "unknown-type"}, {"MSYSCON", "mintty"}})), nullptr);
    EXPECT_EQ(open_terminal(env({{"TERM", "unknown-type"}, {"MSYSCON", "mintty.exe "}})), nullptr);
    // Without TERM the database and the built-in description are both skipped.
    EXPECT_EQ(open_terminal(env({{"MSYSCON", "mintty.exe"}})), nullptr);
}

// A console that records what it is told; from change number `fail_from`
// (0-based) on, every change fails with EIO and changes nothing.
class FakeConsole final : public ConsoleScreen {
public:
    FakeConsole(std::optional<ConsoleAttributes> initial, std::vector<ConsoleAttributes>& log,
                std::optional<std::size_t> fail_from = std::nullopt)
        : initial_(initial), log_(log), fail_from_(fail_from) {}
    std::optional<ConsoleAttributes> attributes() override { return initial_; }
    IoResult<> set_attributes(ConsoleAttributes attributes) override {
        ++attempts;
        if (fail_from_.has_value() && log_.size() >= *fail_from_) {
            return Unexpected(IoError::from_errno(EIO));
        }
        log_.push_back(attributes);
        return IoResult<>{};
    }

    std::size_t attempts = 0;

private:
    std::optional<ConsoleAttributes> initial_;
    std::vector<ConsoleAttributes>& log_;
    std::optional<std::size_t> fail_from_;
};

TEST(TerminalConsole, AttributesAroundEachWordAndNoBytes) {
    const struct {
        std::optional<ConsoleAttributes> initial;
        std::vector<ConsoleAttributes> expected;
    } cases[] = {
        // Bright white on blue: the background and intensity stay.
        {0x001f, {0x001a, 0x001f, 0x001c, 0x001f, 0x001e, 0x001f}},
        // Unreadable attributes count as white on black.
        {std::nullopt, {0x0002, 0x0007, 0x0004, 0x0007, 0x0006, 0x0007}},
    };
    for (const auto& c : cases) {
        std::vector<ConsoleAttributes> log;
        bool asked = false;
        const ConsoleOpener opener = [&] {
            asked = true;
            return std::make_unique<FakeConsole>(c.initial, log);
        };
        auto handle = open_terminal(env_of({{"TERMINFO_DIRS", "/nonexistent"}}), opener);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(asked);
        EXPECT_EQ(colored_words(std::move(handle)), "ok FAILED ignored");
        EXPECT_EQ(log, c.expected);
    }
    // With a description the console is not consulted.
    bool asked = false;
    const ConsoleOpener opener = [&] {
        asked = true;
        return std::unique_ptr<ConsoleScreen>();
    };
    auto mintty = open_terminal(
        env_of({{"TERM", "unknown"}, {"TERMINFO_DIRS", "/nonexistent"}, {"MSYSCON", "mintty.exe"}}), opener);
    EXPECT_NE(mintty, nullptr);
    EXPECT_FALSE(asked);
}

// A failed attribute change is an output error like a failed write: the word
// it was for is not written, and nothing is written or changed after it.
TEST(TerminalConsole, AFailedChangeStopsTheOutput) {
    for (const std::size_t fail_from : {0u, 1u, 2u}) {
        std::vector<ConsoleAttributes> changes;
        auto screen = std::make_unique<FakeConsole>(std::nullopt, changes, fail_from);
        const FakeConsole& console_screen = *screen;
        StringOutput text;
        FirstWriteError first_error;
        StickyOutput out(text, first_error);
        ConsoleOut console(out, std::make_unique<ConsoleTerminal>(std::move(screen)), true);
        console.write_colored("ok", Color::Green);
        console.write_plain(" ");
        console.write_colored("FAILED", Color::Red);
        ASSERT_FALSE(first_error.result().has_value()) << fail_from;
        EXPECT_EQ(first_error.result().error().os_code, std::optional<int>(EIO)) << fail_from;
        EXPECT_EQ(console_screen.attempts, fail_from + 1) << fail_from;
        EXPECT_EQ(changes.size(), fail_from) << fail_from;
        EXPECT_EQ(text.text(), std::string(fail_from == 0 ? "" : fail_from == 1 ? "ok" : "ok ")) << fail_from;
    }
}

TEST(TerminalConsole, LinuxHasNoConsoleSoNoHandle) {
    EXPECT_EQ(standard_output_console(), nullptr);
    EXPECT_EQ(open_terminal(env_of({})), nullptr);
    EXPECT_EQ(open_terminal(env_of({{"TERM", "no-such-type"}, {"TERMINFO_DIRS", "/nonexistent"}})), nullptr);
}

// What tput says about each type, as the expected output of the three
// coloured words.
struct TputView {
    bool found = false;
    std::string words;
};

std::vector<TputView> ask_tput(const std::vector<std::string>& types, const std::map<std::string, std::string>& env) {
    // Per type nine fields, each output NUL status NUL; a field not asked
    // for has status 9. Presence is asked without parameters: tput takes
    // words after a capability that uses fewer parameters as further
    // capability names and fails on them, after printing the first.
    constexpr std::size_t kFields = 9;
    std::string script =
        "field() { \"$@\" 2>/dev/null; printf '\\0%d\\0' $?; }\n"
        "skip() { printf '\\0%s\\0' 9; }\n"
        "while IFS= read -r t; do\n"
        "  field tput -T\"$t\" colors\n"
        "  tput -T\"$t\" setab >/dev/null 2>&1; b=$?; printf '\\0%d\\0' $b\n"
        "  tput -T\"$t\" setaf >/dev/null 2>&1; f=$?; printf '\\0%d\\0' $f\n"
        "  for n in 1 2 3; do\n"
        "    if [ $b -eq 0 ] && [ $f -eq 0 ]; then\n"
        "      tput -T\"$t\" setaf $n 2>/dev/null; printf '\\0%d\\0' 0\n"
        "    else skip; fi\n"
        "  done\n"
        "  tput -T\"$t\" sgr0 2>/dev/null; r=$?; printf '\\0%d\\0' $r\n"
        "  if [ $r -ne 0 ]; then\n"
        "    tput -T\"$t\" sgr 0 0 0 0 0 0 0 0 0 2>/dev/null; r=$?; printf '\\0%d\\0' $r\n"
        "    if [ $r -ne 0 ]; then field tput -T\"$t\" op; else skip; fi\n"
        "  else skip; skip; fi\n"
        "done <<'EOF'\n";
    for (const auto& type : types) script += type + "\n";
    script += "EOF\n";
    const auto result = shell(script, env);
    const auto pieces = split_nul(result.out);
    std::vector<TputView> views;
    if (pieces.size() != types.size() * kFields * 2) {
        ADD_FAILURE() << "tput gave " << pieces.size() << " pieces for " << types.size() << " types: " << result.err;
        return views;
    }
    for (std::size_t t = 0; t < types.size(); ++t) {
        const auto field = [&](std::size_t i) {
            const auto at = (t * kFields + i) * 2;
            return std::make_pair(pieces[at], pieces[at + 1]);
        };
        TputView view;
        const auto [colors_text, colors_status] = field(0);
        view.found = colors_status == "0";
        const long colors = view.found ? std::stol(colors_text) : -1;
        const bool has_both = field(1).second == "0" && field(2).second == "0";
        std::string reset;
        for (std::size_t i = 6; i < 9; ++i) {
            if (field(i).second == "0") {
                reset = field(i).first;
                break;
            }
        }
        const std::pair<std::string, int> words[] = {{"ok", 2}, {"FAILED", 1}, {"ignored", 3}};
        for (std::size_t w = 0; w < 3; ++w) {
            const auto color = words[w].second;
            if (w > 0) view.words += " ";
            // The reset follows every word, coloured or not.
            if (has_both && colors > color) {
                view.words += field(3 + static_cast<std::size_t>(color) - 1).first;
            }
            view.words += words[w].first + reset;
        }
        views.push_back(std::move(view));
    }
    return views;
}

// The bytes around green, red and yellow words for every installed type equal
// what tput says for that type; types that cannot colour get only the reset.
TEST(TerminalColors, EveryInstalledTypeMatchesTput) {
    const auto types = terminfo_support::system_types();
    if (types.empty()) {
        GTEST_SKIP() << "no terminal database installed";
    }
    const std::string home = "/nonexistent-home-for-terminal-tests";
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
    std::vector<std::future<std::vector<TputView>>> pending;
    std::vector<std::vector<std::string>> chunks(workers);
    for (std::size_t i = 0; i < types.size(); ++i) chunks[i % workers].push_back(types[i]);
    for (const auto& chunk : chunks) {
        pending.push_back(std::async(std::launch::async, [&chunk, &home] {
            return ask_tput(chunk, {{"HOME", home}});
        }));
    }
    std::size_t coloured = 0;
    for (std::size_t c = 0; c < workers; ++c) {
        const auto views = pending[c].get();
        ASSERT_EQ(views.size(), chunks[c].size());
        for (std::size_t i = 0; i < views.size(); ++i) {
            const auto& type = chunks[c][i];
            const auto env = env_of({{"TERM", type}, {"HOME", home}});
            // tput refuses descriptions of generic types (flag 6, "gn");
            // for us they are descriptions, and they have no colours.
            const auto description = find_terminal_description(env);
            EXPECT_EQ(description.has_value(), views[i].found || (description && description->flag(6))) << type;
            EXPECT_EQ(colored_words(env), views[i].words) << type;
            coloured += views[i].words != "ok FAILED ignored";
        }
    }
    // The database holds colour terminals, so the comparison saw escapes.
    EXPECT_GT(coloured, 0u);
}

}  // namespace
}  // namespace testrun
