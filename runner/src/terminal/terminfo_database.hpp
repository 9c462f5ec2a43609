#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "terminal/terminfo_file.hpp"

namespace testrun {

// Where compiled terminal descriptions are looked up: the directories the
// environment names or the usual ones, each with a subdirectory per first
// character of the type.

// The directories searched for terminal descriptions, in order, whether or
// not they exist.
std::vector<std::string> terminfo_directories(const Environment& env);

// Whether a terminal type can name a file inside a description directory:
// not empty, and no "/", ".." or NUL that would lead the path elsewhere.
bool is_safe_terminal_type(std::string_view type);

// Reads one description file; none when it is not a regular file or not a
// usable description.
std::optional<TerminfoDescription> read_terminfo_file(const std::string& path);

// The first usable description of TERM's type along terminfo_directories.
std::optional<TerminfoDescription> find_terminal_description(const Environment& env);

}  // namespace testrun
