#pragma once

// The work of one synthetic case, shared by our runner's bench program and
// the GoogleTest program so that both run exactly the same bodies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

enum class WorkKind : std::uint8_t {
    Trivial,   // returns at once
    Cpu,       // burns `amount` microseconds of the thread's own CPU time
    Sleep,     // sleeps `amount` microseconds (for the wake-up count)
    Print,     // every case prints `amount` bytes to standard output
    PrintOne,  // only the first case prints `amount` bytes; the rest are trivial
    Cout,      // every case prints `amount` small lines, std::cout << "x" << i << "\n"
    Printf,    // the same lines with printf("x%d\n", i)
};

struct Work {
    WorkKind kind = WorkKind::Trivial;
    std::uint64_t amount = 0;
};

// "trivial", "cpu:MS", "sleep:MS", "print:BYTES", "print-one:BYTES",
// "cout-lines:COUNT", "printf-lines:COUNT"; BYTES and COUNT may end in K or M
// (binary multiples) and MS may have decimals.
std::optional<Work> parse_work(std::string_view text);

// BENCH_CASES (default 1000) and BENCH_WORK (default trivial); a malformed
// value ends the program with a message.
struct SuiteShape {
    std::size_t cases = 1000;
    Work work;
};
SuiteShape suite_shape_from_environment();

// Whether the case at `index` does the work (PrintOne: only case 0).
bool does_work(const Work& work, std::size_t index);
void do_work(const Work& work);

// "case_" and the index in five or more digits: every suite's case names.
std::string case_name(std::size_t index);

// The body of the case at `index` as a plain function, for frameworks that
// register functions: the suite's work or nothing. A program builds one
// suite, whose work these bodies do.
using CaseBody = void (*)();
CaseBody case_body(const SuiteShape& shape, std::size_t index);

void burn_thread_cpu(std::uint64_t microseconds);
// Lines of 1023 bytes and a line feed through fwrite and fputc, the way test
// code prints; the last line is shortened to make the count exact.
void print_bytes(std::uint64_t bytes);
// `count` lines "x<i>", each in the pieces a test writes them in.
void print_cout_lines(std::uint64_t count);
void print_printf_lines(std::uint64_t count);

// With BENCH_IN_A_CHILD set, the program goes on in a child forked for it:
// the parent waits for the child and ends with its status, never returning.
// The floor of a run in a process of its own.
void continue_in_a_child_if_asked();

}  // namespace bench
