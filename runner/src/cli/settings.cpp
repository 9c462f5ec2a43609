/*
 * Turns environment settings, and in two cases the parsed command line, into the values a run
 * works with. The resolvers share no state and none depends on another having been called, except
 * that the stack size builds on the floor computed just before it. Most report a malformed value
 * as a ready message in the error side of their Result and leave it to the caller to stop. The
 * stack size and the two on/off switches cannot fail: whatever the text, they settle on a usable
 * value.
 */
#include "cli/settings.hpp"

#include <algorithm>
#include <chrono>
#include <link.h>
#include <sched.h>
#include <unistd.h>

#include "base/numbers.hpp"
#include "base/utf8.hpp"

namespace testrun {

Result<std::optional<Shard>, std::string> resolve_shard(const Environment& env) {
    const std::string_view total_name = setting::kTotalShards.name;
    const std::string_view index_name = setting::kShardIndex.name;
    const auto total_text = env.raw(total_name);
    const auto index_text = env.raw(index_name);
    if (!total_text.has_value() && !index_text.has_value()) {
        return std::optional<Shard>();
    }
    // Both being absent has already returned, so exactly one is set here, and testing the total
    // alone tells which name to blame.
    if (!total_text.has_value() || !index_text.has_value()) {
        return Unexpected(total_text ? std::string(total_name) + " is set without " + std::string(index_name)
                                     : std::string(index_name) + " is set without " + std::string(total_name));
    }
    const auto total = parse_size(*total_text);
    // Zero is refused first, so the index check below compares with a total of at least 1: a total
    // of 4 allows the indexes 0 to 3 and refuses 4.
    if (!total || total.value() == 0) {
        return Unexpected(std::string(total_name) + " must be a number of at least 1 (was \"" +
                          std::string(*total_text) + "\")");
    }
    const auto index = parse_size(*index_text);
    if (!index || index.value() >= total.value()) {
        return Unexpected(std::string(index_name) + " must be a number below " + std::string(total_name) + ", " +
                          std::to_string(total.value()) + " (was \"" + std::string(*index_text) + "\")");
    }
    Shard shard{total.value(), index.value(), std::nullopt};
    // Looked up only after both numbers have passed, so a status file set without them has no
    // effect. An empty value counts as none.
    if (const auto status = env.raw(setting::kShardStatusFile.name); status.has_value() && !status->empty()) {
        shard.status_file = std::string(*status);
    }
    return std::optional<Shard>(shard);
}

namespace {

std::string_view format_name(ReportFile::Format format) {
    return format == ReportFile::Format::Junit ? "junit" : "json";
}

}  // namespace

Result<std::vector<ReportFile>, std::string> resolve_report_files(const Environment& env,
                                                                  std::span<const ReportFile> asked) {
    std::vector<ReportFile> files;
    // Yields true for a new file, false for a repeat of the same path and format, and an error
    // when the formats differ. Callers only check for the error, so a repeat is dropped silently.
    // Paths are compared as written: out.xml and ./out.xml count as two files.
    const auto add = [&files](ReportFile file) -> Result<bool, std::string> {
        for (const ReportFile& known : files) {
            if (known.path == file.path) {
                if (known.format == file.format) return false;
                return Unexpected("the report file " + file.path + " is asked for as " +
                                  std::string(format_name(known.format)) + " and as " +
                                  std::string(format_name(file.format)));
            }
        }
        files.push_back(std::move(file));
        return true;
    };
    const std::string_view name = setting::kOutput.name;
    if (const auto value = env.raw(name); value.has_value() && !value->empty()) {
        // Quotes the whole setting rather than the item at fault, and is built only when an item
        // is refused.
        const auto malformed = [&] {
            return std::string(name) + " is `" + utf8_lossy(*value) +
                   "`, should be junit:PATH or json:PATH, several separated by commas";
        };
        std::string_view rest = *value;
        // For junit:a.xml,json:b.json the comma is found at 11, so the first item is junit:a.xml
        // and the rest becomes json:b.json. That has no comma, so substr takes all of it and the
        // loop ends after adding it. A trailing comma leaves an empty item, which is refused for
        // lack of a colon.
        while (true) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            // Only the first colon separates, so json:a:b gives the path a:b. A path holding a
            // comma cannot be written in this setting.
            const std::size_t colon = item.find(':');
            const std::string_view format = item.substr(0, colon);
            if (colon == std::string_view::npos || colon + 1 == item.size() ||
                (format != "junit" && format != "json")) {
                return Unexpected(malformed());
            }
            const ReportFile file{format == "junit" ? ReportFile::Format::Junit : ReportFile::Format::Json,
                                  std::string(item.substr(colon + 1))};
            if (auto added = add(file); !added) return Unexpected(added.error());
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // The whole value is one path, so commas and colons in it are kept.
    if (const auto xml = env.raw(setting::kXmlOutputFile.name); xml.has_value() && !xml->empty()) {
        if (auto added = add(ReportFile{ReportFile::Format::Junit, std::string(*xml)}); !added) {
            return Unexpected(added.error());
        }
    }
    for (const ReportFile& file : asked) {
        if (auto added = add(file); !added) return Unexpected(added.error());
    }
    return files;
}

std::optional<std::string> resolve_premature_exit_file(const Environment& env) {
    const auto path = env.raw(setting::kPrematureExitFile.name);
    if (!path.has_value() || path->empty()) return std::nullopt;
    return std::string(*path);
}

Result<std::size_t, std::string> resolve_thread_count(const RunConfig& config, const Environment& env) {
    // The command line's number is returned unchecked, and a malformed environment value goes
    // unnoticed when it is given.
    if (config.test_threads.has_value()) {
        return *config.test_threads;
    }
    if (auto value = env.text(setting::kThreads.name)) {
        const auto parsed = parse_size(*value);
        if (!parsed || parsed.value() == 0) {
            return Unexpected(std::string(setting::kThreads.name) + " is `" + std::string(*value) +
                              "`, should be a positive integer.");
        }
        return parsed.value();
    }
    // The affinity mask counts the processors this process may use, which can be fewer than those
    // online. The call fails when the kernel's mask does not fit in cpu_set_t, and the online
    // count then serves instead.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        const int count = CPU_COUNT(&cpus);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, so the result is still at least 1.
    return online > 0 ? static_cast<std::size_t>(online) : std::size_t{1};
}

bool resolve_crash_isolation(const Environment& env) {
    // An unset variable compares unequal to 0, which makes isolation the default.
    return env.raw(setting::kCrashIsolation.name) != std::optional<std::string_view>("0");
}

bool resolve_run_again_alone(const Environment& env) {
    const std::optional<std::string_view> value = env.raw(setting::kRunAgainAlone.name);
    // Unlike crash isolation, an unset variable means off here.
    return value.has_value() && *value != "0";
}

namespace {

// A setting that, when given, must be a positive number: `should_be` ends
// the error line of any other value.
template <class Number>
Result<std::optional<Number>, std::string> resolve_positive(const Environment& env, const Setting& setting,
                                                            Result<Number, NumberError> (*parse)(std::string_view),
                                                            std::string_view should_be) {
    const std::optional<std::string_view> value = env.raw(setting.name);
    if (!value.has_value()) return std::optional<Number>();
    const auto parsed = parse(*value);
    // A value that is set but does not parse is an error, not a fallback to unset, and zero gets
    // the same message.
    if (!parsed || parsed.value() == 0) {
        return Unexpected(std::string(setting.name) + " is `" + std::string(*value) + "`, should be " +
                          std::string(should_be) + ".");
    }
    return std::optional<Number>(parsed.value());
}

}  // namespace

Result<std::optional<std::uint64_t>, std::string> resolve_kill_after(const Environment& env) {
    return resolve_positive<std::uint64_t>(env, setting::kKillAfter, parse_u64, "a positive number of milliseconds");
}

Result<std::optional<std::size_t>, std::string> resolve_worker_count(const Environment& env) {
    return resolve_positive<std::size_t>(env, setting::kWorkers, parse_size, "a positive integer");
}

std::size_t stack_size_floor() {
    std::size_t tls = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* module, std::size_t, void* total) {
            for (ElfW(Half) i = 0; i < module->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = module->dlpi_phdr[i];
                // Adding the alignment to each module's size leaves room for the padding that may
                // precede its block.
                if (header.p_type == PT_TLS) *static_cast<std::size_t*>(total) += header.p_memsz + header.p_align;
            }
            // A nonzero return would end the iteration before the remaining modules were counted.
            return 0;
        },
        &tls);
    // The thread's control block and the C library's reserve for modules
    // loaded later sit beside the thread-local storage.
    constexpr std::size_t kBesideTls = 16 * 1024;
    // A failed sysconf gives -1, which max turns into 1: the division below stays valid and the
    // rounding changes nothing.
    const auto page = static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));
    // Rounds up to whole pages: with 1000 bytes of thread-local storage and 4096-byte pages, 17384
    // becomes 20480, and the floor is 131072 + 20480 = 151552.
    return kStackRoomFloor + (tls + kBesideTls + page - 1) / page * page;
}

std::size_t resolve_stack_size(const Environment& env) {
    std::size_t size = kDefaultStackSize;
    if (auto value = env.text(setting::kMinStack.name)) {
        // Text that does not parse leaves the default in place without an error. A parsed zero is
        // accepted and raised to the floor below.
        if (const auto parsed = parse_size(*value)) {
            size = parsed.value();
        }
    }
    // Below the floor, printf and a failure report can overflow the stack;
    // below the system's minimum, the thread cannot be created at all.
    size = std::max(size, stack_size_floor());
    const long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
    // The sign is tested before the cast, because -1 would turn into a huge size.
    if (minimum > 0 && size < static_cast<std::size_t>(minimum)) {
        size = static_cast<std::size_t>(minimum);
    }
    return size;
}

Result<std::optional<std::uint64_t>, std::string> resolve_shuffle_seed(const RunConfig& config) {
    // A given seed is returned even when the shuffle flag is off.
    if (config.shuffle_seed.has_value()) {
        return std::optional<std::uint64_t>(config.shuffle_seed);
    }
    if (!config.shuffle) {
        return std::optional<std::uint64_t>();
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Checked before the cast, which would wrap a negative count into a large, plausible-looking
    // seed.
    if (nanos < 0) {
        return Unexpected(std::string("Failed to get system time: the clock is before 1970-01-01 00:00:00 UTC"));
    }
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(nanos));
}

}  // namespace testrun
