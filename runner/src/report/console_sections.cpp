/*
 * Builds the console text that more than one report format needs. Each function assembles its text
 * in a string and passes it to ConsoleOut, so that a piece goes out in few writes; none of them
 * returns an error. write_section is the general form for a titled list of cases, and
 * write_successes_if_shown is one use of it.
 */
#include "report/console_sections.hpp"

#include <algorithm>
#include <string>

#include "base/duration.hpp"
#include "base/utf8.hpp"

namespace testrun::console {

void write_run_header(ConsoleOut& out, std::size_t count, std::optional<std::uint64_t> shuffle_seed) {
    // Only a count of 1 takes the singular: an empty run prints "running 0 tests".
    std::string text = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
    if (shuffle_seed.has_value()) {
        text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    }
    text += '\n';
    out.write_plain(text);
}

void write_timeout_notice(ConsoleOut& out, const TestDescriptor& descriptor) {
    std::string text = "test ";
    text += descriptor.name;
    text += " has been running for over 60 seconds\n";
    out.write_plain(text);
}

void write_list_entry(ConsoleOut& out, const TestDescriptor& descriptor, ListKind kind) {
    std::string text(descriptor.name);
    text += ": ";
    text += kind_word(kind);
    text += '\n';
    out.write_plain(text);
}

// With no entries the header still appears twice, with nothing after either. A case without
// captured output gets no block but is named in the closing list.
void write_section(ConsoleOut& out, std::string_view title, const std::vector<TallyEntry>& entries) {
    std::string header = "\n";
    header += title;
    header += ":\n";
    out.write_plain(header);
    // Checked ahead of the loop because the blank line before the blocks belongs there only when
    // at least one block follows.
    const bool any_output = std::any_of(entries.begin(), entries.end(),
                                        [](const TallyEntry& entry) { return !entry.captured_output.empty(); });
    if (any_output) {
        out.write_plain("\n");
        std::string blocks;
        for (const TallyEntry& entry : entries) {
            if (entry.captured_output.empty()) {
                continue;
            }
            blocks += "---- ";
            blocks += entry.descriptor.name;
            blocks += " stdout ----\n";
            entry.captured_output.for_each_piece([&](std::string_view piece) {
                append_utf8_lossy(blocks, piece);
                // Tested after each piece, not after each case, so one case with huge output
                // cannot make the buffer grow with it. The buffer may pass the step by one decoded
                // piece, and a block's title may go out in an earlier write than the rest of its
                // output.
                if (blocks.size() >= kOutputWriteStep) {
                    out.write_plain(blocks);
                    blocks.clear();
                }
            });
            // Added whatever the output ends with: "x" is closed by it, and "x" with its own
            // newline is followed by a blank line.
            blocks += '\n';
        }
        out.write_plain(blocks);
    }
    out.write_plain(header);
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const TallyEntry& entry : entries) {
        names.push_back(entry.descriptor.name);
    }
    // string_view compares as unsigned bytes, which is the order we want.
    std::sort(names.begin(), names.end());
    std::string list;
    for (std::string_view name : names) {
        list += "    ";
        list += name;
        list += '\n';
    }
    if (!list.empty()) {
        out.write_plain(list);
    }
}

void write_successes_if_shown(ConsoleOut& out, const RunTally& tally) {
    if (tally.show_output) {
        write_section(out, "successes", tally.successes);
    }
}

void write_summary(ConsoleOut& out, const RunTally& tally) {
    out.write_plain("\ntest result: ");
    const bool ok = tally.failed == 0;
    // Only this word is coloured, which is why the summary takes three writes. Failed cases alone
    // decide it: ignored or filtered ones leave it "ok".
    out.write_colored(ok ? "ok" : "FAILED", ok ? Color::Green : Color::Red);
    const std::string counts = ". " + std::to_string(tally.passed) + " passed; " + std::to_string(tally.failed) +
                               " failed; " + std::to_string(tally.ignored) + " ignored; " +
                               std::to_string(tally.measured) + " measured; " + std::to_string(tally.filtered_out) +
                               " filtered out; finished in " + seconds_fixed(tally.elapsed, 2) + "s\n\n";
    out.write_plain(counts);
}

}  // namespace testrun::console
