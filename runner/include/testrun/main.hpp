#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "testrun/descriptor.hpp"

namespace testrun {

// What a layer of declarations over the runner (the GoogleTest layer, which
// translates GoogleTest's command line) asks of a run beside the runner's
// own command line.
struct EntryRequest {
    // Settings that stand in for the environment's, for the runner alone:
    // the cases see the process's own environment.
    std::vector<std::pair<std::string, std::string>> settings;
    // The command line of a worker process that must start the program anew
    // (instead of argv): the program's own as it was started, so that the
    // layer translates it again into the same run.
    std::vector<std::string> restart_args;
    // A second report of a run, written to a file while the one of the
    // command line goes to standard output.
    enum class FileFormat : std::uint8_t { Junit, Json };
    struct ReportFile {
        FileFormat format = FileFormat::Junit;
        std::string path;
    };
    std::optional<ReportFile> report_file;
};

// The runner's entry: parses the command line, then lists or runs the cases
// and ends the process with the run's exit status.
[[noreturn]] void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests);
[[noreturn]] void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests,
                                   const EntryRequest& request);

}  // namespace testrun
