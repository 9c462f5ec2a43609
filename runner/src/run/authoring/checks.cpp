// What the checks of the public check.hpp and text_form.hpp need from the
// library: notes in scope, message composition, the report of a failed check,
// number and exception texts.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "testrun/check.hpp"
#include "testrun/text_form.hpp"

namespace testrun {
namespace {

// The innermost note of the calling thread; each note links to the one
// outside it.
thread_local const ScopedNote* t_innermost_note = nullptr;

// __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. If demangling
// fails, the mangled name is used.
std::string type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Without a precision std::to_chars gives the fewest digits that read back as the same value, so
// 0.1f becomes "0.1". It picks the shorter of fixed and scientific form, which keeps even 1e300
// far below 64 characters.
template <class Number>
std::string shortest_text(Number value) {
    char text[64];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

// Floating-point values mapped onto unsigned integers in the order of the
// values, so that neighbouring values are neighbouring integers (and both
// zeros are one).
template <class Bits, class Floating>
bool four_ulps_apart_at_most(Floating left, Floating right) {
    // NaN is near nothing, itself included. Without this test its bits would be compared like
    // those of an ordinary number.
    if (left != left || right != right) {
        return false;
    }
    constexpr Bits kSign = Bits{1} << (sizeof(Bits) * 8 - 1);
    auto ordered = [](Floating value) {
        const Bits bits = std::bit_cast<Bits>(value);
        // For float, 0.0 (0x00000000) and -0.0 (0x80000000) both become 0x80000000. Positive
        // values gain the sign bit and lie above that; negative ones are negated in two's
        // complement and lie below, the one nearest zero at 0x7fffffff.
        return (bits & kSign) != 0 ? static_cast<Bits>(~bits + 1) : static_cast<Bits>(bits | kSign);
    };
    const Bits a = ordered(left);
    const Bits b = ordered(right);
    // The integers are unsigned, so the smaller is taken from the larger. The values next to zero
    // on either side, 0x7fffffff and 0x80000001, are 2 apart and count as near.
    return (a > b ? a - b : b - a) <= 4;
}

}  // namespace

// The thread's list holds the note's own address, so a note must stay in place and be destroyed on
// the thread that made it, in reverse order of creation.
ScopedNote::ScopedNote(std::string text) : text_(std::move(text)), outer_(t_innermost_note) { t_innermost_note = this; }

ScopedNote::~ScopedNote() { t_innermost_note = outer_; }

namespace detail {

// Quote characters are handled first because the swap below changes only the delimiters: between
// single quotes, ' needs a backslash and " does not. The swap relies on quoted() putting one
// delimiter at each end.
std::string character_form(char value) {
    if (value == '\'') {
        return "'\\''";
    }
    if (value == '"') {
        return "'\"'";
    }
    std::string text = ::testrun::quoted(std::string_view(&value, 1));
    text.front() = '\'';
    text.back() = '\'';
    return text;
}

std::string floating_form(float value) { return shortest_text(value); }
std::string floating_form(double value) { return shortest_text(value); }
std::string floating_form(long double value) { return shortest_text(value); }

std::string address_form(std::uintptr_t address) {
    // Two hex digits per byte are the exact maximum, 16 for an 8-byte address, and std::to_chars
    // adds no terminator. Leading zeros are not written: 255 gives "0xff".
    char digits[2 * sizeof address];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, address, 16);
    return "0x" + std::string(digits, written.ptr);
}

std::string integer_form(long long value) { return std::to_string(value); }
std::string integer_form(unsigned long long value) { return std::to_string(value); }

Message& Message::operator=(Message&& other) noexcept {
    // On self-assignment the delete would free the very stream that is then kept. Otherwise
    // `other` is left null, so its destructor frees nothing.
    if (this != &other) {
        delete out_;
        out_ = std::exchange(other.out_, nullptr);
    }
    return *this;
}

Message::~Message() { delete out_; }

// Made at first use, so a message with nothing streamed into it allocates no stream, and text()
// returns an empty string for it.
std::ostream& Message::stream() {
    if (out_ == nullptr) {
        out_ = new std::ostringstream;
    }
    return *out_;
}

std::string Message::text() const { return out_ == nullptr ? std::string() : static_cast<std::ostringstream*>(out_)->str(); }

// std::endl is a function template, and a parameter of this exact function type lets the compiler
// pick its instance. The next overload takes manipulators such as std::hex, which work on
// std::ios_base.
Message& Message::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    put(manipulator);
    return *this;
}
Message& Message::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    put(manipulator);
    return *this;
}

// These overloads share one stream, so formatting set by a manipulator stays in force for later
// values: std::hex followed by 255 gives "ff".
void Message::put(bool value) { stream() << value; }
void Message::put(short value) { stream() << value; }
void Message::put(unsigned short value) { stream() << value; }
void Message::put(int value) { stream() << value; }
void Message::put(unsigned int value) { stream() << value; }
void Message::put(long value) { stream() << value; }
void Message::put(unsigned long value) { stream() << value; }
void Message::put(long long value) { stream() << value; }
void Message::put(unsigned long long value) { stream() << value; }
void Message::put(float value) { stream() << value; }
void Message::put(double value) { stream() << value; }
void Message::put(long double value) { stream() << value; }
void Message::put(const void* value) { stream() << value; }
void Message::put(std::nullptr_t value) { stream() << value; }
void Message::put(std::streambuf* value) { stream() << value; }
void Message::put(char value) { stream() << value; }
void Message::put(signed char value) { stream() << value; }
void Message::put(unsigned char value) { stream() << value; }
void Message::put(const char* value) { stream() << value; }
void Message::put(const signed char* value) { stream() << value; }
void Message::put(const unsigned char* value) { stream() << value; }
void Message::put(std::string_view value) { stream() << value; }
void Message::put(std::ios_base& (*manipulator)(std::ios_base&)) { stream() << manipulator; }
void Message::put(std::basic_ios<char>& (*manipulator)(std::basic_ios<char>&)) { stream() << manipulator; }
void Message::put(std::ostream& (*manipulator)(std::ostream&)) { stream() << manipulator; }

// The builders below end here. The message is copied into the Failure, so the view need only live
// for the call.
Verdict CheckSite::failed(std::string_view message) const {
    return Verdict(Failure{std::string(message), where_, fatal_});
}

Verdict CheckSite::comparison_failure(const char* relation, const std::string& left, const std::string& right) const {
    return failed(std::string("assertion `left ") + relation + " right` failed\n  left: " + left + "\n right: " + right);
}

Verdict CheckSite::near_failure(const std::string& left, const std::string& right, const std::string& difference,
                                const std::string& tolerance) const {
    return failed("assertion `|left - right| <= tolerance` failed\n       left: " + left + "\n      right: " + right +
                  "\n difference: " + difference + "\n  tolerance: " + tolerance);
}

Verdict CheckSite::ulp_failure(const char* type, const std::string& left, const std::string& right) const {
    return failed(std::string("assertion `left == right` failed (as ") + type + ", within 4 ULPs)\n  left: " + left +
                  "\n right: " + right);
}

Verdict CheckSite::thrown_failure(const char* written, std::string_view expectation, std::string_view expected,
                                  std::string_view thrown) const {
    std::string text = std::string("assertion failed: ") + written + " ";
    // The expectation and the expected text are joined as they are; any space between them must
    // come from the caller.
    text.append(expectation).append(expected).append("\n thrown: ").append(thrown);
    return failed(text);
}

Verdict CheckSite::range_failure(std::size_t index, const std::string& left, std::size_t left_size,
                                 const std::string& right, std::size_t right_size) const {
    return failed("assertion `left == right` failed: the ranges differ at index " + std::to_string(index) +
                  "\n  left: " + left + " (size " + std::to_string(left_size) + ")" + "\n right: " + right +
                  " (size " + std::to_string(right_size) + ")");
}

bool within_four_ulps(float left, float right) { return four_ulps_apart_at_most<std::uint32_t>(left, right); }
bool within_four_ulps(double left, double right) { return four_ulps_apart_at_most<std::uint64_t>(left, right); }

// Call only from inside a handler: a bare throw with no exception being handled ends the program.
// An exception without a C++ type is passed on instead of being described.
void rethrow_if_foreign() {
    if (abi::__cxa_current_exception_type() == nullptr) {
        throw;
    }
}

// Rethrows the exception being handled to sort it by type, so it too needs a handler around it.
// typeid on the reference gives the dynamic type: a std::runtime_error caught as std::exception is
// still named as such. The second member is the bare text, or nullopt where there is none.
Thrown thrown_now() {
    rethrow_if_foreign();
    try {
        throw;
    } catch (const std::exception& error) {
        return Thrown{type_name(typeid(error)) + ": " + ::testrun::quoted(error.what()), std::string(error.what())};
    } catch (const std::string& text) {
        return Thrown{"std::string: " + ::testrun::quoted(text), text};
    } catch (const char* text) {
        if (text == nullptr) {
            return Thrown{"const char*: nullptr", std::nullopt};
        }
        return Thrown{std::string("const char*: ") + ::testrun::quoted(text), std::string(text)};
    } catch (...) {
        // The type pointer is not null here, as rethrow_if_foreign has already passed on
        // exceptions without one.
        return Thrown{type_name(*abi::__cxa_current_exception_type()), std::nullopt};
    }
}

std::string full_message(std::string_view message, std::string_view streamed) {
    std::string text(message);
    if (!streamed.empty()) {
        text += '\n';
        text += streamed;
    }
    std::vector<const ScopedNote*> notes;
    // The links run from the innermost note outwards, so the notes are collected and then added in
    // reverse, outermost first. Only the calling thread's notes are seen.
    for (const ScopedNote* note = t_innermost_note; note != nullptr; note = note->outer()) {
        notes.push_back(note);
    }
    for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
        text += "\ninfo: ";
        text += (*note)->text();
    }
    return text;
}

// << binds tighter than =, so everything streamed on the right is gathered before this runs.
void FailureReport::operator=(const Message& message) const {
    std::string text = full_message(failure.message, message.text());
    // Relies on fail() not returning, since the text is moved into it and report_failure reads the
    // same string.
    if (failure.fatal) {
        ::testrun::fail(std::move(text), failure.where);
    }
    ::testrun::report_failure(text, failure.where);
}

// There is no fatal flag to look at here: the failure goes to fail() every time.
void EndingFailure::operator=(const Message& streamed) const {
    ::testrun::fail(full_message(message, streamed.text()), where);
}

}  // namespace detail

}  // namespace testrun
