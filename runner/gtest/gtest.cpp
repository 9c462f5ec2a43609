// What the GoogleTest layer (testrun/gtest.hpp) keeps for the program: the
// cases' contexts, the suites' groups and the global environments, the
// parameterised patterns and their instantiations, and what UnitTest tells.
// It is the layer's process-wide state, filled at static initialisation and
// in main, before any case runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layer.hpp"
#include "testrun/gtest.hpp"
#include "testrun/main.hpp"
#include "testrun/registry.hpp"

namespace testing {
namespace internal {
namespace {

// Why the cases of a group do not run, once its set-up has failed or
// skipped. Written by the set-up on the first case's thread, read by the
// cases after it (which the run starts only once that case has ended).
class Blocking {
public:
    void block(std::string reason) {
        std::lock_guard lock(mutex_);
        if (!reason_) {
            reason_ = std::move(reason);
        }
    }
    std::optional<std::string> reason() const {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> reason_;
};

// Runs one of the user's set-up or tear-down functions for a group. A failed
// check has written its report; anything else thrown is reported at where,
// as "<what> threw <exception>". True when it ended the function (a fatal
// failure).
template <class Run>
bool ended_by_failure(const std::string& what, ::testrun::SourcePosition where, Run&& run) {
    try {
        run();
    } catch (const ::testrun::CheckFailure&) {
        return true;
    } catch (...) {
        ::testrun::detail::rethrow_if_foreign();
        ::testrun::report_failure(what + " threw " + ::testrun::detail::thrown_now().description, where);
        return true;
    }
    return false;
}

struct EnvironmentEntry {
    std::unique_ptr<Environment> environment;
    ::testrun::SourcePosition where;
};

// The global environments: one group around every case of the layer, with a
// set-up and tear-down only once there is an environment.
struct Environments {
    std::vector<EnvironmentEntry> entries;
    Blocking blocking;
    bool set_up_ran = false;
    ::testrun::CaseGroup group;
};

Environments& environments() {
    static Environments instance;
    return instance;
}

void set_up_environments(const void*) {
    Environments& all = environments();
    all.set_up_ran = true;
    // Every environment is set up, as GoogleTest does, also after one failed.
    bool fatal = false;
    for (EnvironmentEntry& entry : all.entries) {
        fatal = ended_by_failure("a global environment's SetUp()", entry.where, [&] { entry.environment->SetUp(); }) ||
                fatal;
    }
    if (std::optional<std::string> skipped = ::testrun::case_skip_reason()) {
        all.blocking.block(skipped->empty() ? "a global environment's SetUp() skipped" : *skipped);
    } else if (fatal) {
        all.blocking.block("a global environment's SetUp() failed");
    }
}

void tear_down_environments(const void*) {
    Environments& all = environments();
    if (!all.set_up_ran) {
        return;
    }
    for (auto entry = all.entries.rbegin(); entry != all.entries.rend(); ++entry) {
        ended_by_failure("a global environment's TearDown()", entry->where, [&] { entry->environment->TearDown(); });
    }
}

// A suite with its own SetUpTestSuite or TearDownTestSuite.
struct Suite {
    std::string name;
    SuiteFunctions functions;
    ::testrun::SourcePosition where;  // its first case's name
    Blocking blocking;
    bool started = false;
    ::testrun::CaseGroup group;
};

void set_up_suite(const void* context) {
    Suite& suite = *static_cast<Suite*>(const_cast<void*>(context));
    // After a global environment failed, no suite runs.
    if (environments().blocking.reason()) {
        return;
    }
    suite.started = true;
    if (suite.functions.set_up == nullptr) {
        return;
    }
    // The case may have failed before, in a global environment's SetUp().
    const bool failed_before = ::testrun::case_has_failed();
    const bool fatal = ended_by_failure("SetUpTestSuite() of " + suite.name, suite.where, suite.functions.set_up);
    // Any failure in it, fatal or not, leaves the suite's cases unrun, and a
    // skip in it skips them all.
    if (fatal || (!failed_before && ::testrun::case_has_failed())) {
        suite.blocking.block("SetUpTestSuite() of " + suite.name + " failed");
    } else if (std::optional<std::string> skipped = ::testrun::case_skip_reason()) {
        suite.blocking.block(skipped->empty() ? "SetUpTestSuite() of " + suite.name + " skipped" : *skipped);
    }
}

void tear_down_suite(const void* context) {
    Suite& suite = *static_cast<Suite*>(const_cast<void*>(context));
    if (suite.started && suite.functions.tear_down != nullptr) {
        ended_by_failure("TearDownTestSuite() of " + suite.name, suite.where, suite.functions.tear_down);
    }
}

// Everything the declarations register, kept for the program: deques keep
// their elements where they are while they grow.
struct Layer {
    std::deque<CaseContext> contexts;
    std::size_t disabled = 0;
    // What UnitTest tells: fixed before the run starts, so that every
    // process of the run has them.
    int random_seed = 0;
    std::string working_directory;
    bool independent = false;
    std::map<std::string, std::unique_ptr<Suite>, std::less<>> suites;
    // One serial group around the suites whose fixtures share suite-wide
    // functions (the instantiations of a parameterised or typed suite, or
    // fixtures derived from one): their static state is one.
    std::map<std::pair<void (*)(), void (*)()>, std::unique_ptr<::testrun::CaseGroup>> sharing;
    std::map<std::string, std::vector<ParamPattern>, std::less<>> patterns;
    std::vector<Instantiation> instantiations;
    // GoogleTest's order: suites in the order their first case is added, and
    // parameterised suites in the order their name first appears.
    std::map<std::string, std::size_t, std::less<>> suite_orders;
    std::map<std::string, std::size_t, std::less<>> first_appearances;
    std::vector<std::shared_ptr<const void>> kept;
};

Layer& layer() {
    static Layer instance;
    return instance;
}

// GoogleTest disables a case whose suite or name, or a part of either after
// a '/', begins with DISABLED_.
bool disabled(std::string_view part) {
    constexpr std::string_view kDisabled = "DISABLED_";
    return part.starts_with(kDisabled) || part.find(std::string("/") + std::string(kDisabled)) != std::string::npos;
}

void expand_instantiations(const void*) {
    Layer& all = layer();
    static const std::vector<ParamPattern> kNoPatterns;
    std::stable_sort(all.instantiations.begin(), all.instantiations.end(),
                     [&](const Instantiation& left, const Instantiation& right) {
                         return all.first_appearances.find(left.suite)->second <
                                all.first_appearances.find(right.suite)->second;
                     });
    for (const Instantiation& instantiation : all.instantiations) {
        const auto patterns = all.patterns.find(instantiation.suite);
        instantiation.expand(instantiation, patterns == all.patterns.end() ? kNoPatterns : patterns->second);
    }
}

// Why a case of the group does not run (a set-up of its group, or of a group
// around it, failed or skipped), or none.
std::optional<std::string> blocked_reason(const ::testrun::CaseGroup* group) {
    if (std::optional<std::string> reason = environments().blocking.reason()) {
        return reason;
    }
    for (const ::testrun::CaseGroup* at = group; at != nullptr; at = at->outer) {
        if (at->set_up == &set_up_suite) {
            if (std::optional<std::string> reason = static_cast<const Suite*>(at->context)->blocking.reason()) {
                return reason;
            }
        }
    }
    return std::nullopt;
}

// The case of the layer running on a thread, from its fixture's
// construction to its destruction: what HasFatalFailure() asks about. A
// thread the case started finds it too when it is the only case running
// (always so in a run of one case at a time).
class RunningCase {
public:
    explicit RunningCase(const CaseContext& context);
    ~RunningCase();
    RunningCase(const RunningCase&) = delete;
    RunningCase& operator=(const RunningCase&) = delete;

    // None outside the layer's cases.
    static RunningCase* current();

    const CaseContext& context() const { return context_; }
    void note_fatal_failure() { fatal_failures_.fetch_add(1, std::memory_order_relaxed); }
    std::size_t fatal_failures() const { return fatal_failures_.load(std::memory_order_relaxed); }

private:
    const CaseContext& context_;
    const void* outer_parameter_;
    std::atomic<std::size_t> fatal_failures_{0};
};

struct RunningCases {
    std::mutex mutex;
    std::vector<RunningCase*> cases;
};

RunningCases& running_cases() {
    static RunningCases instance;
    return instance;
}

thread_local RunningCase* t_running_case = nullptr;
thread_local std::size_t t_fatal_failures = 0;

RunningCase::RunningCase(const CaseContext& context) : context_(context), outer_parameter_(t_parameter) {
    t_parameter = context.parameter;
    t_running_case = this;
    RunningCases& all = running_cases();
    std::lock_guard lock(all.mutex);
    all.cases.push_back(this);
}

RunningCase::~RunningCase() {
    t_parameter = outer_parameter_;
    t_running_case = nullptr;
    RunningCases& all = running_cases();
    std::lock_guard lock(all.mutex);
    std::erase(all.cases, this);
}

RunningCase* RunningCase::current() {
    if (t_running_case != nullptr) {
        return t_running_case;
    }
    RunningCases& all = running_cases();
    std::lock_guard lock(all.mutex);
    return all.cases.size() == 1 ? all.cases.front() : nullptr;
}

void note_fatal_failure() {
    ++t_fatal_failures;
    if (RunningCase* running = RunningCase::current()) {
        running->note_fatal_failure();
    }
}

// The entry of every case of the layer.
::testrun::TestResult run_case(const void* raw_context) {
    const CaseContext& context = *static_cast<const CaseContext*>(raw_context);
    if (std::optional<std::string> reason = blocked_reason(context.group)) {
        ::testrun::skip_case(*reason);
        return ::testrun::TestResult::success();
    }
    const RunningCase running(context);
    start_case_death_tests();
    // A flag the case sets is its own, as in GoogleTest. Written back only
    // when the case changed it: cases that run in parallel and leave it alone
    // only read it.
    struct StyleKept {
        std::string style = FLAGS_gtest_death_test_style;
        ~StyleKept() {
            if (FLAGS_gtest_death_test_style != style) FLAGS_gtest_death_test_style = style;
        }
    } const kept;
    return context.body(context.where);
}

}  // namespace

std::size_t thread_fatal_failures() { return t_fatal_failures; }

void UnwindingFailure::operator=(const ::testrun::detail::Message& message) const {
    note_fatal_failure();
    ::testrun::fail(::testrun::detail::full_message(failure.message, message.text()), failure.where);
}

void ReturningFailure::operator=(const ::testrun::detail::Message& message) const {
    note_fatal_failure();
    ::testrun::report_failure(::testrun::detail::full_message(failure.message, message.text()), failure.where);
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string hex(std::uint32_t value, std::size_t least_digits = 1) {
    std::string digits;
    do {
        digits.insert(digits.begin(), kHexDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    while (digits.size() < least_digits) {
        digits.insert(digits.begin(), '0');
    }
    return digits;
}

// How GoogleTest writes one character inside quotes: as it is, as a
// backslash escape of its own, or in hexadecimal.
enum class CharacterShape { AsIs, Escaped, Hex };

CharacterShape write_character(std::uint32_t code, char quote, std::string& out) {
    switch (code) {
        case 0: out += "\\0"; return CharacterShape::Escaped;
        case '\\': out += "\\\\"; return CharacterShape::Escaped;
        case '\a': out += "\\a"; return CharacterShape::Escaped;
        case '\b': out += "\\b"; return CharacterShape::Escaped;
        case '\f': out += "\\f"; return CharacterShape::Escaped;
        case '\n': out += "\\n"; return CharacterShape::Escaped;
        case '\r': out += "\\r"; return CharacterShape::Escaped;
        case '\t': out += "\\t"; return CharacterShape::Escaped;
        case '\v': out += "\\v"; return CharacterShape::Escaped;
        default: break;
    }
    if (code == static_cast<unsigned char>(quote)) {
        out += '\\';
        out += quote;
        return CharacterShape::Escaped;
    }
    if (code >= 0x20 && code < 0x7F) {
        out += static_cast<char>(code);
        return CharacterShape::AsIs;
    }
    out += "\\x" + hex(code);
    return CharacterShape::Hex;
}

bool is_hex_digit(std::uint32_t code) {
    return (code >= '0' && code <= '9') || (code >= 'a' && code <= 'f') || (code >= 'A' && code <= 'F');
}

}  // namespace

std::string char_form(std::uint32_t code, long long number, std::string_view prefix) {
    std::string text(prefix);
    text += '\'';
    const CharacterShape shape = write_character(code, '\'', text);
    text += '\'';
    if (number == 0) {
        return text;
    }
    text += " (" + std::to_string(number);
    if (shape != CharacterShape::Hex) {
        text += ", 0x" + hex(code);
    }
    return text + ")";
}

std::string unicode_char_form(std::uint32_t code) { return "U+" + hex(code, 4); }

std::string string_form(std::basic_string_view<std::uint32_t> codes, std::string_view prefix) {
    std::string text(prefix);
    text += '"';
    bool after_hex = false;
    for (const std::uint32_t code : codes) {
        // A hexadecimal escape would swallow a hexadecimal digit after it:
        // the string is closed and opened again in between.
        if (after_hex && is_hex_digit(code)) {
            text += "\" \"";
        }
        after_hex = write_character(code, '"', text) == CharacterShape::Hex;
    }
    return text + '"';
}

std::string string_form(std::string_view bytes) {
    std::basic_string<std::uint32_t> codes;
    for (const char byte : bytes) {
        codes += static_cast<unsigned char>(byte);
    }
    return string_form(codes, "");
}

std::string bytes_form(const unsigned char* bytes, std::size_t count) {
    // Long objects show their first and last bytes only.
    constexpr std::size_t kWhole = 132;
    constexpr std::size_t kEnds = 64;
    std::string text = std::to_string(count) + "-byte object <";
    auto some = [&](std::size_t from, std::size_t to) {
        for (std::size_t index = from; index < to; ++index) {
            if (index != from) {
                text += index % 2 == 0 ? ' ' : '-';
            }
            text += hex(bytes[index], 2);
        }
    };
    if (count < kWhole) {
        some(0, count);
    } else {
        some(0, kEnds);
        text += " ... ";
        some((count - kEnds + 1) / 2 * 2, count);
    }
    return text + ">";
}

std::string address_text(const volatile void* address) {
    std::ostringstream out;
    out << const_cast<const void*>(address);
    return out.str();
}

std::string demangled_type_name(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    std::string text = status == 0 && name ? std::string(name.get()) : std::string(mangled);
    // "std::__cxx11::basic_string<...>" reads "std::basic_string<...>".
    constexpr std::string_view kInline = "std::__";
    if (text.starts_with(kInline)) {
        const std::size_t end = text.find("::", kInline.size());
        if (end != std::string::npos) {
            text.erase(3, end - 3);
        }
    }
    return text;
}

std::string wide_text_form(std::wstring_view text) {
    std::string bytes;
    for (const wchar_t character : text) {
        auto point = static_cast<std::uint32_t>(character);
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            point = 0xFFFD;
        }
        if (point < 0x80) {
            bytes += static_cast<char>(point);
        } else if (point < 0x800) {
            bytes += static_cast<char>(0xC0 | (point >> 6));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            bytes += static_cast<char>(0xE0 | (point >> 12));
            bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (point >> 18));
            bytes += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    // Appended, not prepended: GCC 12 at -O3 warns of an overlapping copy
    // in a prepend that has none.
    std::string literal = "L";
    literal += ::testrun::quoted(bytes);
    return literal;
}

void throw_without_parameter() {
    throw std::logic_error(
        "GetParam() is called outside a value-parameterised case, or on a thread other than the "
        "case's own");
}

const ::testrun::CaseGroup* suite_group(std::string_view suite, SuiteFunctions functions, const CasePlace& place) {
    const ::testrun::CaseGroup* around = &environments().group;
    if (functions.set_up == nullptr && functions.tear_down == nullptr) {
        return around;
    }
    Layer& all = layer();
    auto found = all.suites.find(suite);
    if (found == all.suites.end()) {
        std::unique_ptr<::testrun::CaseGroup>& shared = all.sharing[{functions.set_up, functions.tear_down}];
        if (!shared) {
            shared = std::make_unique<::testrun::CaseGroup>(::testrun::CaseGroup{around, true});
        }
        auto made = std::make_unique<Suite>();
        made->name = std::string(suite);
        made->functions = functions;
        made->where = place.name_place().at;
        made->group = ::testrun::CaseGroup{shared.get(), true, &set_up_suite, &tear_down_suite, made.get()};
        found = all.suites.emplace(std::string(suite), std::move(made)).first;
    }
    return &found->second->group;
}

void add_case(std::string_view suite, std::string_view name, const CasePlace& place, Body body,
              const ::testrun::CaseGroup* group, CaseNotes notes) {
    Layer& all = layer();
    const ::testrun::detail::NamePlace name_place = place.name_place();
    const std::size_t suite_order = all.suite_orders.emplace(std::string(suite), all.suite_orders.size()).first->second;
    // Braces: Clang 14 does not make an aggregate from parentheses.
    all.contexts.push_back(
        CaseContext{name_place.at, group, notes.parameter, body,
                    TestInfo(std::string(suite), std::string(name), std::move(notes.value_param),
                             std::move(notes.type_param), place.marker.file, static_cast<int>(place.marker.line)),
                    suite_order, all.contexts.size()});
    ::testrun::detail::Modifiers modifiers;
    modifiers.ignore = disabled(suite) || disabled(name);
    all.disabled += modifiers.ignore ? 1 : 0;
    modifiers.group = group;
    std::string whole(suite);
    whole.append("::").append(name);
    ::testrun::detail::add_case(std::move(whole), name_place, ::testrun::BoundFn{&run_case, &all.contexts.back()},
                                modifiers);
}

void add_pattern(std::string_view suite, const ParamPattern& pattern) {
    Layer& all = layer();
    all.first_appearances.emplace(std::string(suite), all.first_appearances.size());
    auto found = all.patterns.find(suite);
    if (found == all.patterns.end()) {
        found = all.patterns.emplace(std::string(suite), std::vector<ParamPattern>()).first;
    }
    found->second.push_back(pattern);
}

void add_instantiation(const Instantiation& instantiation) {
    Layer& all = layer();
    all.first_appearances.emplace(std::string(instantiation.suite), all.first_appearances.size());
    all.instantiations.push_back(instantiation);
    // One expansion for all of them, registered with the first.
    static const ::testrun::detail::DeferredRegistration registration(&expand_instantiations, nullptr);
}

void keep(std::shared_ptr<const void> values) { layer().kept.push_back(std::move(values)); }

::testrun::TestResult mismatched_fixture(::testrun::SourcePosition) {
    return ::testrun::TestResult::failure(
        "TEST_P and INSTANTIATE_TEST_SUITE_P of this suite name fixtures of different types (a suite's fixture "
        "class declared in two files' anonymous namespaces?)");
}

namespace {

const CaseContext* context_of(const ::testrun::TestDescriptor& descriptor) {
    const auto* bound = std::get_if<::testrun::BoundFn>(&descriptor.entry_fn);
    return bound != nullptr && bound->call == &run_case ? static_cast<const CaseContext*>(bound->context) : nullptr;
}

}  // namespace

const TestInfo* test_info_of(const ::testrun::TestDescriptor& descriptor) {
    const CaseContext* context = context_of(descriptor);
    return context != nullptr ? &context->info : nullptr;
}

std::vector<const ::testrun::TestDescriptor*> in_googletest_order(
    std::span<const ::testrun::TestDescriptor* const> tests) {
    std::vector<const ::testrun::TestDescriptor*> ordered(tests.begin(), tests.end());
    // The layer's cases first, each suite's together in the order of its
    // cases' declarations; then the runner's own, as they are.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* left, const auto* right) {
        const CaseContext* a = context_of(*left);
        const CaseContext* b = context_of(*right);
        if (a == nullptr || b == nullptr) {
            return a != nullptr && b == nullptr;
        }
        return std::pair(a->suite_order, a->order) < std::pair(b->suite_order, b->order);
    });
    return ordered;
}

bool declare_independent_cases() {
    layer().independent = true;
    return true;
}

bool cases_are_independent() { return layer().independent; }

void set_run_facts(int random_seed, std::string working_directory) {
    Layer& all = layer();
    all.random_seed = random_seed;
    all.working_directory = std::move(working_directory);
}

}  // namespace internal

bool Test::HasFatalFailure() {
    const internal::RunningCase* running = internal::RunningCase::current();
    return running != nullptr && running->fatal_failures() > 0;
}

bool Test::HasNonfatalFailure() {
    const internal::RunningCase* running = internal::RunningCase::current();
    return ::testrun::case_failure_count() > (running != nullptr ? running->fatal_failures() : 0);
}

void Test::RecordProperty(const std::string& key, const std::string& value, ::testrun::SourcePosition where) {
    (void)value;
    // The attributes GoogleTest writes of a case itself in its XML report.
    static constexpr std::string_view kReserved[] = {"classname", "file", "line",       "name",
                                                     "status",    "time", "type_param", "value_param"};
    if (std::find(std::begin(kReserved), std::end(kReserved), key) != std::end(kReserved)) {
        ::testrun::report_failure("RecordProperty(" + ::testrun::quoted(key) +
                                      ", ...): the key is one of the attributes GoogleTest reserves for its report",
                                  where);
    }
}

UnitTest* UnitTest::GetInstance() {
    static UnitTest instance;
    return &instance;
}

const TestInfo* UnitTest::current_test_info() const {
    const internal::RunningCase* running = internal::RunningCase::current();
    return running != nullptr ? &running->context().info : nullptr;
}

int UnitTest::random_seed() const { return internal::layer().random_seed; }

int UnitTest::total_test_count() const {
    (void)::testrun::registered_tests();
    return static_cast<int>(internal::layer().contexts.size());
}

int UnitTest::disabled_test_count() const {
    (void)::testrun::registered_tests();
    return static_cast<int>(internal::layer().disabled);
}

const char* UnitTest::original_working_dir() const { return internal::layer().working_directory.c_str(); }

Environment* AddGlobalTestEnvironment(Environment* environment, ::testrun::SourcePosition where) {
    if (environment == nullptr) {
        return nullptr;
    }
    internal::Environments& all = internal::environments();
    all.entries.push_back(internal::EnvironmentEntry{std::unique_ptr<Environment>(environment), where});
    all.group.set_up = &internal::set_up_environments;
    all.group.tear_down = &internal::tear_down_environments;
    return environment;
}

std::string TempDir() {
    for (const char* variable : {"TEST_TMPDIR", "TMPDIR"}) {
        if (const char* directory = std::getenv(variable); directory != nullptr && *directory != '\0') {
            std::string text(directory);
            if (text.back() != '/') {
                text += '/';
            }
            return text;
        }
    }
    return "/tmp/";
}

namespace {

AssertionResult less_or_almost_equal(const char* left_text, const char* right_text, double left, double right,
                                     bool almost_equal) {
    if (left < right || almost_equal) {
        return AssertionSuccess();
    }
    return AssertionFailure() << "assertion `left <= right` failed (" << left_text << " <= " << right_text
                              << ")\n  left: " << ::testrun::text_form(left)
                              << "\n right: " << ::testrun::text_form(right);
}

}  // namespace

AssertionResult FloatLE(const char* left_text, const char* right_text, float left, float right) {
    return less_or_almost_equal(left_text, right_text, left, right, ::testrun::detail::within_four_ulps(left, right));
}

AssertionResult DoubleLE(const char* left_text, const char* right_text, double left, double right) {
    return less_or_almost_equal(left_text, right_text, left, right, ::testrun::detail::within_four_ulps(left, right));
}

}  // namespace testing
