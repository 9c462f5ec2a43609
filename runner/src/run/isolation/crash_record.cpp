/*
 * Parses the record file of a dead worker and words how the process ended. The file holds a header
 * line with a kind character and two numbers, then the case's name, then its output up to the end
 * of the file. When a record was read, its account takes precedence over the wait status.
 */
#include "run/isolation/crash_record.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/capture/capture.hpp"
#include "run/faults/crash.hpp"

namespace testrun::supervision {

std::optional<CrashRecord> read_record(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) return std::nullopt;
    // Header line and name must both fit in these first 8192 bytes, or the record is refused; the
    // output may be longer.
    std::string head(static_cast<std::size_t>(std::min<off_t>(status.st_size, 8192)), '\0');
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got <= 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(got));
    const std::size_t line_end = head.find('\n');
    if (line_end == std::string::npos || line_end < 2) return std::nullopt;
    CrashRecord record;
    record.kind = head[0];
    unsigned long number = 0;
    unsigned long length = 0;
    if (std::sscanf(head.c_str() + 1, " %lu %lu", &number, &length) != 2) return std::nullopt;
    record.number = static_cast<int>(number);
    const std::size_t name_start = line_end + 1;
    if (name_start + length > head.size()) return std::nullopt;
    record.name = head.substr(name_start, length);
    capture::CaptureBuffer output;
    // Output is read again from the file, not taken from head: with a 7-byte header line and a
    // length of 4, it starts at offset 11.
    std::uint64_t offset = name_start + length;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t read = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        output.append(std::string_view(chunk, static_cast<std::size_t>(read)));
        offset += static_cast<std::uint64_t>(read);
    }
    record.output = output.take();
    return record;
}

std::string ending_of(const std::optional<CrashRecord>& record, int wait_status) {
    if (record) {
        if (record->kind == crash::kExitRecord) return "exit status " + std::to_string(record->number);
        return signal_description(record->number);
    }
    // WTERMSIG means something only after WIFSIGNALED, so the signal case is tested first.
    if (WIFSIGNALED(wait_status)) return signal_description(WTERMSIG(wait_status));
    return "exit status " + std::to_string(WEXITSTATUS(wait_status));
}

std::string signal_description(int signal) {
    // Null for a number that names no signal; the note then gives the number alone.
    const char* abbreviation = ::sigabbrev_np(signal);
    return "signal " + std::to_string(signal) +
           (abbreviation != nullptr ? std::string(" (SIG") + abbreviation + ")" : std::string());
}

}  // namespace testrun::supervision
