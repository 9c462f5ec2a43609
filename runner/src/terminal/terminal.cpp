#include "terminal/terminal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace testrun {

namespace {

constexpr std::string_view shared_terminfo = "/usr/share/terminfo";

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string hex_byte(unsigned char byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

}  // namespace

// TERMINFO comes first when set. TERMINFO_DIRS, when set, takes the place of
// the whole default list, the home directory's ".terminfo" included.
std::vector<std::string> terminfo_directories(const Environment& env) {
    std::vector<std::string> directories;
    if (auto terminfo = env.raw("TERMINFO")) {
        directories.emplace_back(*terminfo);
    }
    if (auto dirs = env.raw("TERMINFO_DIRS")) {
        std::string_view rest = *dirs;
        while (true) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            directories.emplace_back(entry.empty() ? shared_terminfo : entry);
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
        return directories;
    }
    // Without a home directory there is no ".terminfo" in it.
    if (auto home = env.raw("HOME"); home && !home->empty()) {
        directories.push_back(std::string(*home) + "/.terminfo");
    }
    for (std::string_view dir :
         {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
        directories.emplace_back(dir);
    }
    return directories;
}

bool is_safe_terminal_type(std::string_view type) {
    return !type.empty() && type.find('/') == std::string_view::npos && type.find("..") == std::string_view::npos &&
           type.find('\0') == std::string_view::npos;
}

std::optional<TerminfoDescription> read_terminfo_file(const std::string& path) {
    // Non-blocking, so that a FIFO or a device in the database cannot stall
    // the start of a run; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    struct stat info {};
    bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    static_cast<std::size_t>(info.st_size) <= max_terminfo_file_size;
    if (readable) {
        // One byte more than allowed shows a file that grew past the limit.
        bytes.resize(max_terminfo_file_size + 1);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const auto count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                readable = false;
            }
            if (count <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        bytes.resize(filled);
    }
    ::close(fd);
    if (!readable) {
        return std::nullopt;
    }
    return parse_terminfo(bytes);
}

// In each existing directory the file is under the type's first character,
// then under that character's code in lowercase hexadecimal. A file that is
// there but unusable does not end the search.
std::optional<TerminfoDescription> find_terminal_description(const Environment& env) {
    const auto type = env.raw("TERM");
    if (!type || !is_safe_terminal_type(*type)) {
        return std::nullopt;
    }
    const std::string name(*type);
    const std::string first(1, name.front());
    const std::string first_hex = hex_byte(static_cast<unsigned char>(name.front()));
    for (const auto& directory : terminfo_directories(env)) {
        if (!is_directory(directory)) {
            continue;
        }
        for (const auto& subdirectory : {first, first_hex}) {
            if (auto description = read_terminfo_file(directory + "/" + subdirectory + "/" + name)) {
                return description;
            }
        }
    }
    return std::nullopt;
}

TerminfoDescription mintty_description() {
    TerminfoDescription description;
    description.names = "mintty";
    description.numbers.resize(terminfo_cap::max_colors + 1);
    description.numbers[terminfo_cap::max_colors] = 8;
    description.strings.resize(terminfo_cap::set_a_background + 1);
    description.strings[terminfo_cap::set_a_foreground] = "\x1b[3%p1%dm";
    description.strings[terminfo_cap::set_a_background] = "\x1b[4%p1%dm";
    description.strings[terminfo_cap::exit_attribute_mode] = "\x1b[0m";
    return description;
}

DescriptionTerminal::DescriptionTerminal(const TerminfoDescription& description) {
    const auto setaf = description.string(terminfo_cap::set_a_foreground);
    const auto setab = description.string(terminfo_cap::set_a_background);
    const auto colors = description.number(terminfo_cap::max_colors);
    if (setaf && setab && colors) {
        for (auto color : {Color::Red, Color::Green, Color::Yellow}) {
            const auto number = static_cast<std::int32_t>(color);
            if (*colors > number) {
                if (auto expanded = expand_parameters(*setaf, TerminfoParams{number})) {
                    foreground_[static_cast<std::size_t>(number)] = remove_padding(*expanded);
                }
            }
        }
    }
    // The parameterless capabilities are sent as they are; "sgr" is the one
    // that needs its nine parameters, all off.
    if (auto sgr0 = description.string(terminfo_cap::exit_attribute_mode)) {
        reset_ = remove_padding(*sgr0);
    } else if (auto sgr = description.string(terminfo_cap::set_attributes)) {
        if (auto expanded = expand_parameters(*sgr, TerminfoParams{})) {
            reset_ = remove_padding(*expanded);
        }
    } else if (auto op = description.string(terminfo_cap::orig_pair)) {
        reset_ = remove_padding(*op);
    }
}

const std::optional<std::string>& DescriptionTerminal::foreground_sequence(Color color) const {
    return foreground_[static_cast<std::size_t>(color) % foreground_.size()];
}

void DescriptionTerminal::set_foreground(StickyOutput& out, Color color) {
    const auto& sequence = foreground_sequence(color);
    color_set_ = sequence.has_value();
    if (sequence) {
        out.write(*sequence);
    }
}

void DescriptionTerminal::reset(StickyOutput& out) {
    if (color_set_ && reset_) {
        out.write(*reset_);
    }
    color_set_ = false;
}

std::unique_ptr<TerminalHandle> open_terminal(const Environment& env) {
    return open_terminal(env, standard_output_console);
}

std::unique_ptr<TerminalHandle> open_terminal(const Environment& env, const ConsoleOpener& open_console) {
    if (env.contains("TERM")) {
        if (auto description = find_terminal_description(env)) {
            return std::make_unique<DescriptionTerminal>(*description);
        }
        if (env.raw("MSYSCON") == std::optional<std::string_view>("mintty.exe")) {
            return std::make_unique<DescriptionTerminal>(mintty_description());
        }
    }
    if (auto screen = open_console()) {
        return std::make_unique<ConsoleTerminal>(std::move(screen));
    }
    return nullptr;
}

}  // namespace testrun
