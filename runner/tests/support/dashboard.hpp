#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "run_program.hpp"

namespace testsupport {

// The dashboard program's cases, in the order it lists and runs them.
inline const std::string kCase1 = "dashboard_refresh_tests_handles_per_card_failure_and_retry";
inline const std::string kCase2 = "dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command";
inline const std::string kCase3 = "dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive";

// A run of the dashboard program with these arguments, on the base environment
// plus env; the caller may set the rest (argv0, where standard output goes).
inline ProgramRun dashboard_run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProgramRun run;
    run.program = dashboard_program();
    run.args = std::move(args);
    run.env = std::move(env);
    return run;
}

inline ProgramResult run_dashboard(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return run_program(dashboard_run(std::move(args), std::move(env)));
}

}  // namespace testsupport
