#pragma once

// Helpers for the terminal-description tests: temporary description
// directories compiled with the system's tic, and shell scripts that ask the
// system's tput, an implementation independent of ours.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.hpp"

namespace terminfo_support {

// A directory that is removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "terminfo-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Runs a script with /bin/sh from a file (scripts can be longer than one
// argument may be); the terminal settings of the machine are not passed on.
inline testsupport::ProgramResult shell(const std::string& script, std::map<std::string, std::string> env = {}) {
    TempDir dir;
    write_file(dir / "script.sh", script);
    testsupport::ProgramRun run;
    run.program = "/bin/sh";
    run.args = {dir / "script.sh"};
    run.env = std::move(env);
    return run_program(run);
}

// Quotes a text for the shell.
inline std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Compiles terminfo source into `directory` with tic (more flags, such as
// "-x", may be given) and fails the test when tic does.
inline void compile(const std::string& directory, std::string_view source, std::string_view flags = "") {
    const std::string source_path = directory + ".src";
    write_file(source_path, source);
    const auto result =
        shell("tic " + std::string(flags) + " -o " + shell_quoted(directory) + " " + shell_quoted(source_path));
    ASSERT_EQ(result.exit_status, 0) << result.err;
}

// The system database directories whose descriptions the tests compare.
inline const std::vector<std::string>& system_directories() {
    static const std::vector<std::string> directories = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
    return directories;
}

// Every terminal type in the system database, by file name.
inline std::vector<std::string> system_types() {
    std::set<std::string> types;
    for (const auto& directory : system_directories()) {
        std::error_code error;
        for (const auto& sub : std::filesystem::directory_iterator(directory, error)) {
            if (!sub.is_directory()) continue;
            for (const auto& entry : std::filesystem::directory_iterator(sub.path(), error)) {
                if (entry.is_regular_file()) types.insert(entry.path().filename().string());
            }
        }
    }
    return {types.begin(), types.end()};
}

// Splits tput output written as NUL-terminated pieces (tput output cannot
// hold a NUL: it is a C string).
inline std::vector<std::string> split_nul(std::string_view text) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        const auto end = text.find('\0');
        pieces.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return pieces;
}

}  // namespace terminfo_support
