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
// or a console's text attributes.
class TerminalHandle {
public:
    virtual ~TerminalHandle() = default;
    virtual IoResult<> set_foreground(Output& out, Color color) = 0;
    virtual IoResult<> reset(Output& out) = 0;
};

// Standard output for the console writers. Every piece goes out at once.
class ConsoleOut {
public:
    ConsoleOut(Output& out, std::unique_ptr<TerminalHandle> terminal, bool use_color)
        : out_(out), terminal_(std::move(terminal)), use_color_(use_color && terminal_ != nullptr) {}

    IoResult<> write_plain(std::string_view text) { return out_.write(text); }
    IoResult<> write_colored(std::string_view text, Color color) {
        if (!use_color_) {
            return out_.write(text);
        }
        if (auto status = terminal_->set_foreground(out_, color); !status) {
            return status;
        }
        if (auto status = out_.write(text); !status) {
            return status;
        }
        return terminal_->reset(out_);
    }
    bool use_color() const { return use_color_; }

private:
    Output& out_;
    std::unique_ptr<TerminalHandle> terminal_;
    bool use_color_;
};

}  // namespace testrun
