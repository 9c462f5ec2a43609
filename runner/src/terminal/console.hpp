#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/io.hpp"
#include "terminal/console_out.hpp"

namespace testrun {

// Text attributes of a character-cell console: bits 0-2 are the foreground's
// blue, green and red, bit 3 its intensity, bits 4-7 the background.
using ConsoleAttributes = std::uint16_t;

namespace console_attr {
inline constexpr ConsoleAttributes kForegroundBlue = 0x0001;
inline constexpr ConsoleAttributes kForegroundGreen = 0x0002;
inline constexpr ConsoleAttributes kForegroundRed = 0x0004;
inline constexpr ConsoleAttributes kForegroundColors = kForegroundBlue | kForegroundGreen | kForegroundRed;
inline constexpr ConsoleAttributes kWhiteOnBlack = kForegroundColors;
}  // namespace console_attr

// The standard-output console, where a platform has consoles whose colours
// are set through attributes rather than escape sequences.
class ConsoleScreen {
public:
    virtual ~ConsoleScreen() = default;
    // The attributes in effect now, or none when they cannot be read.
    virtual std::optional<ConsoleAttributes> attributes() = 0;
    virtual IoResult<> set_attributes(ConsoleAttributes attributes) = 0;
};

// The standard-output console handle, or none when standard output is not a
// console. On Linux colours only ever travel as escape sequences, so there is
// never such a console and this is always none; the layer exists so that the
// colour code has one shape on every platform.
std::unique_ptr<ConsoleScreen> standard_output_console();

// Colours through console attributes: the attributes found when the handle
// was opened are what a reset returns to.
class ConsoleTerminal final : public TerminalHandle {
public:
    explicit ConsoleTerminal(std::unique_ptr<ConsoleScreen> screen);

    void set_foreground(StickyOutput& out, Color color) override;
    void reset(StickyOutput& out) override;

    ConsoleAttributes original_attributes() const { return original_; }

private:
    std::unique_ptr<ConsoleScreen> screen_;
    ConsoleAttributes original_;
};

ConsoleAttributes console_foreground(Color color);

}  // namespace testrun
