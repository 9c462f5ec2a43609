/*
 * Starts one pthread per name, has it name itself and joins it, so that the bare cost of a thread
 * per case can be timed. The entry points differ in who creates the threads: one caller, several
 * pinned creator threads or several forked processes. All of them go through `spawn`, which hands
 * a `FloorJob` to `floor_thread`. With several threads alive in `floor_run`, finished threads
 * report their slot through a `FloorChannel`. A slot stands for a job, a thread handle and, with
 * own stacks, a stack, and it is reused only after the join.
 */
#include "floor.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace bench {
namespace {

// Stacks supplied by the caller, each with a guard page below it, reused
// after the join of the thread that had it.
class StackPool {
public:
    // Each stack is one mapping whose lowest page is made inaccessible, since stacks grow down
    // towards it. With 4096-byte pages, a 2 MiB stack maps 2101248 bytes and is usable from `base
    // + 4096`.
    StackPool(std::size_t count, std::size_t size) : size_(size) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        guard_ = page;
        for (std::size_t i = 0; i < count; ++i) {
            void* base =
                ::mmap(nullptr, size_ + guard_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (base == MAP_FAILED) {
                std::perror("mmap");
                std::exit(2);
            }
            ::mprotect(base, guard_, PROT_NONE);
            bases_.push_back(static_cast<char*>(base));
        }
    }
    // `pthread_attr_setstack` takes the lowest usable address, hence the step over the guard.
    // `slot` must be below the pool's count, and no two live threads may share one.
    void configure(pthread_attr_t& attributes, std::size_t slot) const {
        ::pthread_attr_setstack(&attributes, bases_[slot] + guard_, size_);
    }

private:
    std::size_t size_;
    std::size_t guard_ = 4096;
    std::vector<char*> bases_;
};

// `mutex` guards `done`, the slots of threads that have posted but are not yet joined, oldest
// first.
struct FloorChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::size_t> done;
};

// The thread reads its job through a pointer, so the job must stay in place and unchanged until
// that thread is joined.
struct FloorJob {
    const std::string* name = nullptr;
    FloorChannel* channel = nullptr;  // none in the sequential floor
    std::size_t slot = 0;
    // The runner's duties: the CPUs to put back, and an alternate signal stack.
    const cpu_set_t* usual = nullptr;
    char* alternate = nullptr;
};

constexpr std::size_t kAlternateSize = 64 * 1024;

void name_self(const std::string& name) {
    // Linux thread names hold 16 bytes with the terminator. At most 15 are copied, so the last
    // zero stays: a 20-character name keeps its first 15.
    char short_name[16] = {};
    std::memcpy(short_name, name.data(), std::min<std::size_t>(name.size(), 15));
    ::prctl(PR_SET_NAME, short_name, 0, 0, 0);
}

void* floor_thread(void* raw) {
    const FloorJob& job = *static_cast<FloorJob*>(raw);
    name_self(*job.name);
    if (job.usual != nullptr) {
        ::sched_setaffinity(0, sizeof *job.usual, job.usual);
        stack_t current{};
        // Installs the alternate stack only if the thread has none yet.
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
            stack_t alternate{};
            alternate.ss_sp = job.alternate;
            alternate.ss_size = kAlternateSize;
            ::sigaltstack(&alternate, nullptr);
        }
    }
    if (job.channel != nullptr) {
        {
            std::lock_guard lock(job.channel->mutex);
            // The thread is still running on its stack when it posts, so a posted slot is not free
            // until the join.
            job.channel->done.push_back(job.slot);
        }
        job.channel->ready.notify_one();
    }
    return nullptr;
}

pthread_t spawn(FloorJob& job, std::size_t stack_size, const StackPool* stacks) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    if (stacks != nullptr) {
        stacks->configure(attributes, job.slot);
    } else {
        ::pthread_attr_setstacksize(&attributes, stack_size);
    }
    pthread_t thread;
    const int result = ::pthread_create(&thread, &attributes, floor_thread, &job);
    ::pthread_attr_destroy(&attributes);
    // `pthread_create` returns its error number rather than setting `errno`, so `perror` would not
    // do here.
    if (result != 0) {
        std::fprintf(stderr, "bench_loop: pthread_create: %s\n", std::strerror(result));
        std::exit(2);
    }
    return thread;
}

void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

}  // namespace

// `threads` must be at least 1: with names to run and no slots, the wait below would never end.
void floor_run(const std::vector<std::string>& names, std::size_t stack_size, std::size_t threads, bool own_stacks) {
    std::optional<StackPool> stacks;
    if (own_stacks) stacks.emplace(threads, stack_size);
    const StackPool* pool = stacks ? &*stacks : nullptr;
    if (threads == 1) {
        FloorJob job;
        for (const std::string& name : names) {
            job.name = &name;
            ::pthread_join(spawn(job, stack_size, pool), nullptr);
        }
        return;
    }
    // Up to `threads` alive; each posts its completion and is joined when the
    // completion arrives, as the runner does.
    FloorChannel channel;
    std::vector<FloorJob> jobs(threads);
    std::vector<pthread_t> running(threads);
    std::vector<std::size_t> free_slots;
    // Pushed in descending order so that `back()` yields the lowest first: for 3 threads the list
    // is 2, 1, 0 and slot 0 is taken first.
    for (std::size_t slot = threads; slot-- > 0;) free_slots.push_back(slot);
    std::size_t next = 0;
    std::size_t alive = 0;
    while (next < names.size() || alive > 0) {
        while (alive < threads && next < names.size()) {
            const std::size_t slot = free_slots.back();
            free_slots.pop_back();
            jobs[slot] = FloorJob{&names[next++], &channel, slot};
            running[slot] = spawn(jobs[slot], stack_size, pool);
            ++alive;
        }
        std::size_t slot = 0;
        {
            std::unique_lock lock(channel.mutex);
            // The predicate covers a completion posted before the wait began as well as spurious
            // wake-ups.
            channel.ready.wait(lock, [&] { return !channel.done.empty(); });
            slot = channel.done.front();
            channel.done.pop_front();
        }
        ::pthread_join(running[slot], nullptr);
        // Only now, after the join, may the slot's job and stack go to another thread.
        free_slots.push_back(slot);
        --alive;
    }
}

std::vector<int> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

void floor_pinned_sequential(const std::vector<std::string>& names, std::size_t stack_size, bool duties) {
    // Read before pinning, because the duties give this wider set back to each thread.
    cpu_set_t usual;
    CPU_ZERO(&usual);
    ::sched_getaffinity(0, sizeof usual, &usual);
    // New threads inherit this mask, so creator and thread share one CPU unless the duties restore
    // the old set.
    pin_to(::sched_getcpu());
    if (!duties) {
        floor_run(names, stack_size, 1, true);
        return;
    }
    // One stack and one alternate buffer suffice, as each thread is joined before the next starts.
    const StackPool stacks(1, stack_size);
    std::vector<char> alternate(kAlternateSize);
    FloorJob job;
    job.usual = &usual;
    job.alternate = alternate.data();
    for (const std::string& name : names) {
        job.name = &name;
        const std::string started = "test " + name + " ... ";
        if (::write(STDOUT_FILENO, started.data(), started.size()) < 0) std::exit(2);
        ::pthread_join(spawn(job, stack_size, &stacks), nullptr);
        if (::write(STDOUT_FILENO, "ok\n", 3) < 0) std::exit(2);
    }
}

void floor_pinned_creators(const std::vector<std::string>& names, std::size_t stack_size, std::size_t creators) {
    const std::vector<int> cpus = usable_cpus();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t creator = 0; creator < creators; ++creator) {
        threads.emplace_back([&, creator] {
            if (!cpus.empty()) pin_to(cpus[creator % cpus.size()]);
            StackPool stacks(1, stack_size);
            FloorJob job;
            // The atomic increment gives each index to exactly one creator; a creator stops once
            // it draws an index past the end.
            for (std::size_t index; (index = next++) < names.size();) {
                job.name = &names[index];
                ::pthread_join(spawn(job, stack_size, &stacks), nullptr);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

void floor_pinned_processes(const std::vector<std::string>& names, std::size_t stack_size, std::size_t processes) {
    const std::vector<int> cpus = usable_cpus();
    std::vector<pid_t> children;
    for (std::size_t process = 0; process < processes; ++process) {
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("fork");
            std::exit(2);
        }
        if (child == 0) {
            if (!cpus.empty()) pin_to(cpus[process % cpus.size()]);
            StackPool stacks(1, stack_size);
            FloorJob job;
            // Forked processes share no counter, so the split is fixed: with 10 names and 3
            // processes, process 1 takes 1, 4 and 7.
            for (std::size_t index = process; index < names.size(); index += processes) {
                job.name = &names[index];
                ::pthread_join(spawn(job, stack_size, &stacks), nullptr);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(2);
    }
}

}  // namespace bench
