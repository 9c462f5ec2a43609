/*
 * Turns the BENCH_ settings into a suite shape and carries out the work of its cases. The shape's
 * text goes through parse_work once; after that does_work decides for each index whether there is
 * anything to do, and do_work dispatches on the kind. Bodies handed out as plain functions take no
 * argument, so they read their work from one shared variable that must be set before they run.
 */
#include "workload.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {
namespace {

// One binary suffix is stripped and the rest must be all digits: "4K" gives 4 * 1024 = 4096, while
// "K", "4KB" and "-1" give nullopt.
std::optional<std::uint64_t> parse_bytes(std::string_view text) {
    std::uint64_t multiplier = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'M')) {
        multiplier = text.back() == 'K' ? 1024 : 1024 * 1024;
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value * multiplier;
}

std::optional<std::uint64_t> parse_millis_as_micros(std::string_view text) {
    double millis = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), millis);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || millis < 0) {
        return std::nullopt;
    }
    // Adding 0.5 before the truncating cast rounds to the nearest microsecond: 0.0296 ms becomes
    // 29.6, then 30.1, and is stored as 30.
    return static_cast<std::uint64_t>(millis * 1000.0 + 0.5);
}

// Counts the calling thread only, so two readings can be compared only when the same thread took
// both.
std::uint64_t thread_cpu_nanos() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Set by case_body, before any case runs; only read afterwards.
Work g_work;

void working_case() { do_work(g_work); }
void trivial_case() {}

// Callers dereference their parsed value right after this call, which relies on it never
// returning.
[[noreturn]] void bad_setting(const char* name, const char* value) {
    std::fprintf(stderr, "bench: %s=%s is not understood\n", name, value);
    std::exit(2);
}

}  // namespace

std::optional<Work> parse_work(std::string_view text) {
    const auto colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    // Without the npos test, npos + 1 would wrap to 0 and pass the whole text as the argument. A
    // missing argument stays empty, which the number parsers refuse.
    const std::string_view argument = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (kind == "trivial" && colon == std::string_view::npos) {
        return Work{WorkKind::Trivial, 0};
    }
    if (kind == "cpu" || kind == "sleep") {
        const auto micros = parse_millis_as_micros(argument);
        if (!micros) return std::nullopt;
        return Work{kind == "cpu" ? WorkKind::Cpu : WorkKind::Sleep, *micros};
    }
    if (kind == "print" || kind == "print-one") {
        const auto bytes = parse_bytes(argument);
        if (!bytes) return std::nullopt;
        return Work{kind == "print" ? WorkKind::Print : WorkKind::PrintOne, *bytes};
    }
    if (kind == "cout-lines" || kind == "printf-lines") {
        const auto count = parse_bytes(argument);
        if (!count) return std::nullopt;
        return Work{kind == "cout-lines" ? WorkKind::Cout : WorkKind::Printf, *count};
    }
    return std::nullopt;
}

SuiteShape suite_shape_from_environment() {
    SuiteShape shape;
    if (const char* cases = std::getenv("BENCH_CASES")) {
        const std::string_view text(cases);
        // Unlike the work amounts, this takes no K or M suffix; 0 is accepted and gives an empty
        // suite.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), shape.cases);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            bad_setting("BENCH_CASES", cases);
        }
    }
    if (const char* work = std::getenv("BENCH_WORK")) {
        const auto parsed = parse_work(work);
        if (!parsed) bad_setting("BENCH_WORK", work);
        shape.work = *parsed;
    }
    return shape;
}

// do_work knows no index and prints for PrintOne on every call, so keeping that output to case 0
// rests on this check.
bool does_work(const Work& work, std::size_t index) {
    return work.kind != WorkKind::Trivial && (work.kind != WorkKind::PrintOne || index == 0);
}

void do_work(const Work& work) {
    switch (work.kind) {
        case WorkKind::Trivial: return;
        case WorkKind::Cpu: burn_thread_cpu(work.amount); return;
        case WorkKind::Sleep: {
            // nanosleep rejects a nanosecond field of a full second or more, hence the split:
            // 1,500,000 microseconds become 1 s and 500,000,000 ns.
            const timespec pause{static_cast<time_t>(work.amount / 1'000'000),
                                 static_cast<long>(work.amount % 1'000'000) * 1000};
            ::nanosleep(&pause, nullptr);
            return;
        }
        case WorkKind::Print:
        case WorkKind::PrintOne: print_bytes(work.amount); return;
        case WorkKind::Cout: print_cout_lines(work.amount); return;
        case WorkKind::Printf: print_printf_lines(work.amount); return;
    }
}

std::string case_name(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "case_%05zu", index);
    return name;
}

CaseBody case_body(const SuiteShape& shape, std::size_t index) {
    // Stored anew on every call, so function pointers obtained for an earlier shape would do the
    // newer shape's work.
    g_work = shape.work;
    return does_work(shape.work, index) ? &working_case : &trivial_case;
}

void burn_thread_cpu(std::uint64_t microseconds) {
    // CPU time rather than wall time: a preempted case still does all its work,
    // so a loaded machine shows up as a longer run instead of less work.
    const std::uint64_t until = thread_cpu_nanos() + microseconds * 1000;
    // volatile keeps the compiler from removing additions whose result nobody reads.
    volatile std::uint64_t sink = 0;
    while (thread_cpu_nanos() < until) {
        for (int i = 0; i < 256; ++i) sink = sink + static_cast<std::uint64_t>(i);
    }
}

void print_bytes(std::uint64_t bytes) {
    static const std::string line(1023, 'x');
    while (bytes > 0) {
        // The line feed is part of the count: 2500 bytes go out as 1024, 1024 and 452, the last
        // being 451 characters and the feed. A remainder of 1 is a bare line feed.
        const std::uint64_t body = bytes >= 1024 ? 1023 : bytes - 1;
        std::fwrite(line.data(), 1, body, stdout);
        std::fputc('\n', stdout);
        bytes -= body + 1;
    }
}

void print_cout_lines(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        std::cout << "x" << i << "\n";
    }
}

void print_printf_lines(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        std::printf("x%llu\n", static_cast<unsigned long long>(i));
    }
}

void continue_in_a_child_if_asked() {
    // Presence alone counts, so even a value of "0" forks. Call this before starting threads, as
    // fork copies only the calling one, and before printing, as buffered output would be written
    // by both processes.
    if (std::getenv("BENCH_IN_A_CHILD") == nullptr) return;
    const pid_t child = ::fork();
    if (child < 0) std::exit(2);
    if (child == 0) return;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) std::exit(2);
    // A child ended by a signal has no exit status and is reported as 2.
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
}

}  // namespace bench
