#pragma once

#include <cstdlib>
#include <fstream>
#include <string_view>

// Appends the running case's name to the file named by CONSUMER_RUN_LOG.
inline void record_run(std::string_view name) {
    const char* path = std::getenv("CONSUMER_RUN_LOG");
    if (path == nullptr) {
        return;
    }
    std::ofstream log(path, std::ios::app);
    log << name << '\n';
}
