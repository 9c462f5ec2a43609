/*
 * Chooses how colour reaches standard output and, for terminals driven by escape sequences,
 * prepares those sequences in advance. open_terminal picks the handle; the DescriptionTerminal
 * constructor expands the description's strings and strips their padding, so that set_foreground
 * and reset only write stored bytes, or nothing where none were stored.
 */
#include "terminal/terminal.hpp"

#include "cli/settings.hpp"
#include "terminal/terminfo_database.hpp"
#include "terminal/terminfo_expansion.hpp"

namespace testrun {

TerminfoDescription mintty_description() {
    TerminfoDescription description;
    description.names = "mintty";
    description.numbers.resize(terminfo_cap::kMaxColors + 1);
    description.numbers[terminfo_cap::kMaxColors] = 8;
    // Strings are looked up by capability index, and kSetABackground is the highest of the three
    // set here, so this size holds them all.
    description.strings.resize(terminfo_cap::kSetABackground + 1);
    // The parameter is the colour's number: Red, 1, expands to "\x1b[31m".
    description.strings[terminfo_cap::kSetAForeground] = "\x1b[3%p1%dm";
    description.strings[terminfo_cap::kSetABackground] = "\x1b[4%p1%dm";
    description.strings[terminfo_cap::kExitAttributeMode] = "\x1b[0m";
    return description;
}

DescriptionTerminal::DescriptionTerminal(const TerminfoDescription& description) {
    const auto setaf = description.string(terminfo_cap::kSetAForeground);
    const auto setab = description.string(terminfo_cap::kSetABackground);
    const auto colors = description.number(terminfo_cap::kMaxColors);
    if (setaf && setab && colors) {
        for (auto color : {Color::Red, Color::Green, Color::Yellow}) {
            const auto number = static_cast<std::int32_t>(color);
            // Colour numbers start at 0, so a description with 2 colours passes Red (2 > 1) but
            // not Green (2 > 2), whose entry stays empty.
            if (*colors > number) {
                if (auto expanded = expand_parameters(*setaf, TerminfoParams{number})) {
                    foreground_[static_cast<std::size_t>(number)] = remove_padding(*expanded);
                }
            }
        }
    }
    // The parameterless capabilities are sent as they are; "sgr" is the one
    // that needs its nine parameters, all off.
    if (auto sgr0 = description.string(terminfo_cap::kExitAttributeMode)) {
        reset_ = remove_padding(*sgr0);
    } else if (auto sgr = description.string(terminfo_cap::kSetAttributes)) {
        if (auto expanded = expand_parameters(*sgr, TerminfoParams{})) {
            reset_ = remove_padding(*expanded);
        }
    } else if (auto op = description.string(terminfo_cap::kOrigPair)) {
        reset_ = remove_padding(*op);
    }
}

const std::optional<std::string>& DescriptionTerminal::foreground_sequence(Color color) const {
    // The remainder keeps the index inside the four entries; entry 0 belongs to no Color and is
    // never filled.
    return foreground_[static_cast<std::size_t>(color) % foreground_.size()];
}

void DescriptionTerminal::set_foreground(StickyOutput& out, Color color) {
    if (const auto& sequence = foreground_sequence(color)) {
        out.write(*sequence);
    }
}

void DescriptionTerminal::reset(StickyOutput& out) {
    if (reset_) {
        out.write(*reset_);
    }
}

std::unique_ptr<TerminalHandle> open_terminal(const Environment& env) {
    return open_terminal(env, standard_output_console);
}

std::unique_ptr<TerminalHandle> open_terminal(const Environment& env, const ConsoleOpener& open_console) {
    // Both descriptions depend on this setting being present; without it only the console is
    // tried.
    if (env.contains(setting::kTerm.name)) {
        if (auto description = find_terminal_description(env)) {
            return std::make_unique<DescriptionTerminal>(*description);
        }
        if (env.raw(setting::kMsyscon.name) == std::optional<std::string_view>("mintty.exe")) {
            return std::make_unique<DescriptionTerminal>(mintty_description());
        }
    }
    if (auto screen = open_console()) {
        return std::make_unique<ConsoleTerminal>(std::move(screen));
    }
    // ConsoleOut takes a null handle as colour off, whatever was asked for.
    return nullptr;
}

}  // namespace testrun
