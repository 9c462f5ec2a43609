#include "terminal/terminfo_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/hex.hpp"
#include "cli/settings.hpp"

namespace testrun {

namespace {

constexpr std::string_view kSharedTerminfo = "/usr/share/terminfo";

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// TERMINFO comes first when set. TERMINFO_DIRS, when set, takes the place of
// the whole default list, the home directory's ".terminfo" included.
std::vector<std::string> terminfo_directories(const Environment& env) {
    std::vector<std::string> directories;
    if (auto terminfo = env.raw(setting::kTerminfo.name)) {
        directories.emplace_back(*terminfo);
    }
    if (auto dirs = env.raw(setting::kTerminfoDirs.name)) {
        std::string_view rest = *dirs;
        while (true) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            directories.emplace_back(entry.empty() ? kSharedTerminfo : entry);
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
        return directories;
    }
    // Without a home directory there is no ".terminfo" in it.
    if (auto home = env.raw(setting::kHome.name); home && !home->empty()) {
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
                    static_cast<std::size_t>(info.st_size) <= kMaxTerminfoFileSize;
    if (readable) {
        // One byte more than allowed shows a file that grew past the limit.
        bytes.resize(kMaxTerminfoFileSize + 1);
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
    const auto type = env.raw(setting::kTerm.name);
    if (!type || !is_safe_terminal_type(*type)) {
        return std::nullopt;
    }
    const std::string name(*type);
    const std::string first(1, name.front());
    std::string first_hex;
    append_hex_digits(first_hex, static_cast<unsigned char>(name.front()), 2);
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

}  // namespace testrun
