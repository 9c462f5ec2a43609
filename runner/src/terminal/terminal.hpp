#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/environment.hpp"
#include "base/io.hpp"
#include "terminal/console.hpp"
#include "terminal/console_out.hpp"
#include "terminal/terminfo_file.hpp"

namespace testrun {

// What mintty understands when no description of it is installed.
TerminfoDescription mintty_description();

// Colours as escape sequences from a terminal description. A colour is set
// only when the description has both foreground and background colours and
// more colours than the colour's number. The reset does not depend on it:
// with colour on, every word is followed by the reset the description has
// (sgr0, else sgr with every attribute off, else op), so a word written
// plain on a description that cannot colour it still carries the reset.
class DescriptionTerminal final : public TerminalHandle {
public:
    explicit DescriptionTerminal(const TerminfoDescription& description);

    void set_foreground(StickyOutput& out, Color color) override;
    void reset(StickyOutput& out) override;

    // The bytes a colour or a reset writes; none when nothing is written.
    const std::optional<std::string>& foreground_sequence(Color color) const;
    const std::optional<std::string>& reset_sequence() const { return reset_; }

private:
    std::array<std::optional<std::string>, 4> foreground_;  // by colour number
    std::optional<std::string> reset_;
};

using ConsoleOpener = std::function<std::unique_ptr<ConsoleScreen>()>;

// The terminal handle for the console report, or none: a description from
// the database, else the built-in mintty description, else the console.
std::unique_ptr<TerminalHandle> open_terminal(const Environment& env);
std::unique_ptr<TerminalHandle> open_terminal(const Environment& env, const ConsoleOpener& open_console);

}  // namespace testrun
