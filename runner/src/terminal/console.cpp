#include "terminal/console.hpp"

#include <utility>

namespace testrun {

std::unique_ptr<ConsoleScreen> standard_output_console() { return nullptr; }

ConsoleAttributes console_foreground(Color color) {
    switch (color) {
        case Color::Red: return console_attr::kForegroundRed;
        case Color::Green: return console_attr::kForegroundGreen;
        case Color::Yellow: return console_attr::kForegroundRed | console_attr::kForegroundGreen;
    }
    return console_attr::kForegroundColors;
}

ConsoleTerminal::ConsoleTerminal(std::unique_ptr<ConsoleScreen> screen)
    : screen_(std::move(screen)), original_(screen_->attributes().value_or(console_attr::kWhiteOnBlack)) {}

// Output writes nothing ahead in a buffer, so everything written before an
// attribute change is already out and is not recoloured by it.
void ConsoleTerminal::set_foreground(StickyOutput& out, Color color) {
    const auto others = static_cast<ConsoleAttributes>(original_ & ~console_attr::kForegroundColors);
    const auto attributes = static_cast<ConsoleAttributes>(others | console_foreground(color));
    out.apply([&] { return screen_->set_attributes(attributes); });
}

void ConsoleTerminal::reset(StickyOutput& out) {
    out.apply([&] { return screen_->set_attributes(original_); });
}

}  // namespace testrun
