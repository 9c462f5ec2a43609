#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/io.hpp"

namespace testrun {

// The colours the console report uses; the values are their numbers in a
// terminal description's colour table.
enum class Color : std::uint8_t { Red = 1, Green = 2, Yellow = 3 };

// How colour reaches the output: escape sequences of a terminal description,
// or a console's text attributes. Both go through the output's first error,
// so that nothing changes on the console after a failed write.
class TerminalHandle {
public:
    virtual ~TerminalHandle() = default;
    virtual void set_foreground(StickyOutput& out, Color color) = 0;
    virtual void reset(StickyOutput& out) = 0;
};

// Standard output for the console writers: a writer asks for a colour, the
// terminal handle decides what that is. Every piece goes out at once.
class ConsoleOut {
public:
    ConsoleOut(StickyOutput& out, std::unique_ptr<TerminalHandle> terminal, bool use_color)
        : out_(out), terminal_(std::move(terminal)), use_color_(use_color && terminal_ != nullptr) {}

    void write_plain(std::string_view text) { out_.write(text); }
    void write_colored(std::string_view text, Color color);
    bool use_color() const { return use_color_; }

private:
    StickyOutput& out_;
    std::unique_ptr<TerminalHandle> terminal_;
    bool use_color_;
};

}  // namespace testrun
