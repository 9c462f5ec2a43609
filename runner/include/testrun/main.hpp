#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "testrun/descriptor.hpp"

namespace testrun {

// A report written to a file beside the console's, as the setting
// TESTRUN_OUTPUT=junit:PATH asks for one: the whole JUnit document, or the
// whole JSON event stream, of the run. It appears at `path` only when the
// run's report is complete.
struct ReportFile {
    enum class Format : std::uint8_t { Junit, Json };

    Format format = Format::Junit;
    std::string path;
};

// What a layer of declarations over the runner (the GoogleTest layer, which
// translates GoogleTest's command line) asks of a run beside the runner's own
// command line.
struct EntryRequest {
    // Settings that stand in for the environment's, for the runner alone:
    // the cases see the process's own environment.
    std::vector<std::pair<std::string, std::string>> settings;
    // The command line of a worker process that must start the program anew
    // (instead of argv): the program's own as it was started, so that the
    // layer translates it again into the same run.
    std::vector<std::string> restart_args;
    // Report files, as for the overload below.
    std::vector<ReportFile> report_files;
};

// The runner's entry: parses the command line, then lists or runs the cases
// and ends the process with the run's exit status.
[[noreturn]] void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests);

// The same, with report files asked for by other means than the settings
// (a GoogleTest program's --gtest_output, say); a run writes these as well
// as those of TESTRUN_OUTPUT and XML_OUTPUT_FILE.
[[noreturn]] void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests,
                                   std::span<const ReportFile> report_files);
[[noreturn]] void test_main_static(int argc, char** argv, std::span<const TestDescriptor* const> tests,
                                   const EntryRequest& request);

}  // namespace testrun
