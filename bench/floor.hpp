#pragma once

// The floor of any runner that gives every case a thread of its own: empty
// threads created, named after a case and joined, with no runner around
// them. bench_loop measures them beside the run loop; bench_floor runs them
// as whole programs beside the runner's and its peers'.

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// One creator starting `names.size()` threads. With `threads` 1 each is
// joined before the next is created; with more, up to that many are alive,
// each joined when its completion arrives (as a run loop does). The stacks
// are the C library's or, with `own_stacks`, supplied and reused.
void floor_run(const std::vector<std::string>& names, std::size_t stack_size, std::size_t threads, bool own_stacks);

// One thread after another on one CPU, as under `taskset -c`: the creating
// thread and so every thread it creates stay on the CPU it runs on.
// With `duties`, also what the runner must do for every case beyond that:
// the thread puts back the creator's usual CPUs and sets up an alternate
// signal stack (asking first whether one is there, as under a sanitizer),
// and the creator writes the case's report line to standard output in two
// pieces (its name before the case, its result after).
void floor_pinned_sequential(const std::vector<std::string>& names, std::size_t stack_size, bool duties = false);

// `creators` threads, each on a CPU of its own, each creating, naming and
// joining threads one after another (they start and end on its CPU) until
// every name has had one. Creating and ending threads takes locks of the
// whole process, so more creators than a few only wait for each other.
void floor_pinned_creators(const std::vector<std::string>& names, std::size_t stack_size, std::size_t creators);

// The same work in `processes` processes forked for it, each on a CPU of its
// own and with every `processes`-th name (as workers with a share of the
// cases each): threads of different processes take no lock of one process
// between them. The caller waits for them all.
void floor_pinned_processes(const std::vector<std::string>& names, std::size_t stack_size, std::size_t processes);

// The CPUs this process may use, lowest first.
std::vector<int> usable_cpus();

}  // namespace bench
