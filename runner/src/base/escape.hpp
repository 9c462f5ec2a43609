#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace testrun {

// Every form in which the runner writes text that must not be taken as
// something else: quoted values in messages, command-line text in one-line
// errors, JSON strings, CDATA sections and XML attribute values.

// Quoted text, for messages that show a value: backslash escapes for quotes,
// backslashes and every non-printable code point (\u{...}), and \xHH for each
// byte that is not part of valid UTF-8, so that the result is always valid
// UTF-8 and still tells the exact bytes apart. Also declared in the public
// testrun/check.hpp, whose checks show values with it.
std::string quoted(std::string_view text);

// Command-line text as it is shown inside a one-line message: line breaks
// and other control characters become escapes (\n, \r, \t, \0, \u{1b}), so
// that an argument cannot split or garble the message. Other text is kept,
// bytes that are not UTF-8 included.
std::string shown_on_one_line(std::string_view text);

// JSON string content (without the surrounding quotes), escaped byte by byte.
std::string json_escaped(std::string_view bytes);
void append_json_escaped(std::string& out, std::string_view bytes);
// The same into `out`, for a signal handler: no allocation, no lock. Writes
// as much as fits, never part of an escape, and returns the bytes written.
std::size_t json_escape_into(std::string_view bytes, std::span<char> out);

// Output bytes as CDATA sections joined by "&#xA;" references: lossily
// decoded, never containing a line feed or a premature "]]>".
std::string cdata(std::string_view bytes);

// The same form for bytes that arrive in pieces, such as output read back
// from a file: the pieces' forms together are cdata() of the whole, provided
// no piece ends inside a UTF-8 sequence.
class CdataEncoder {
public:
    void append(std::string& out, std::string_view bytes);
    // Ends the form; the encoder is not used after it.
    void finish(std::string& out);

private:
    void encode(std::string& out, std::string_view bytes, bool last);

    std::string held_;        // decoded text that may begin a pattern the next piece completes
    bool started_ = false;    // the first "<![CDATA[" is written
    bool open_held_ = false;  // a line feed's "<![CDATA[" not yet written
};

// Text for an attribute value between double quotes: decoded lossily, with
// & < > " and the three white-space controls as character references and the
// characters XML cannot carry at all as U+FFFD.
std::string xml_attribute(std::string_view text);

}  // namespace testrun
