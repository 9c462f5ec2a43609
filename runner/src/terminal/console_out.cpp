/*
 * Wraps text in a colour and a reset when colour is on, else writes it bare.
 */
#include "terminal/console_out.hpp"

namespace testrun {

void ConsoleOut::write_colored(std::string_view text, Color color) {
    if (!use_color_) {
        out_.write(text);
        return;
    }
    terminal_->set_foreground(out_, color);
    out_.write(text);
    terminal_->reset(out_);
}

}  // namespace testrun
