#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "base/io.hpp"
#include "run/model/outcome.hpp"
#include "testrun/descriptor.hpp"

namespace testrun {

struct FilteredOut {
    std::size_t count = 0;
};
struct RunStarted {
    std::size_t count = 0;
    std::optional<std::uint64_t> shuffle_seed;
};
struct TestStarted {
    TestDescriptor descriptor;
};
struct TestTimeout {
    TestDescriptor descriptor;
};
struct TestFinished {
    TestCompletion completion;
};

using RunEvent = std::variant<FilteredOut, RunStarted, TestStarted, TestTimeout, TestFinished>;

// Where run execution delivers its events, always from the main thread. An
// error ends the run at once.
class RunEventSink {
public:
    virtual ~RunEventSink() = default;
    virtual IoResult<> on_event(RunEvent event) = 0;
    // The run is about to wait for its cases: whatever the sink holds back
    // goes out now.
    virtual IoResult<> before_waiting() { return {}; }
};

}  // namespace testrun
