#pragma once

#include <cstddef>
#include <span>
#include <unordered_map>
#include <vector>

#include "testrun/descriptor.hpp"

namespace testrun {

// What a case does for its groups besides its own entry: the set-ups to run
// before it (outermost first) and the tear-downs after it (innermost first).
struct GroupParts {
    std::vector<const CaseGroup*> set_ups;
    std::vector<const CaseGroup*> tear_downs;
};

// When the cases of groups (see CaseGroup) may start, for a run that starts
// cases in a fixed order and keeps several running. For each group, of the
// selected cases that run their entries:
// - the first to start runs the group's set-up, and no other case of the
//   group starts until it has ended;
// - the last to start runs the group's tear-down, and starts only once every
//   other case of the group has ended;
// - in a serial group, no case starts while another of the group runs, and
//   once a case of a group inside it that holds cases back has started, no
//   case of the serial group outside that inner group starts until every
//   case of the inner group has started (so two suites that share state are
//   set up, run and torn down one after the other, never interleaved).
// The cases of a group start in the run's order, so the first and last are
// the group's first and last in that order. A case of no group is never held
// back; a held-back case waits only for cases that are running, so the run
// always goes on.
class GroupSchedule {
public:
    // The cases that will be started, in the order they will be offered.
    explicit GroupSchedule(std::span<const TestDescriptor* const> cases);

    // True when no case belongs to a group that holds anything back: the run
    // need not ask may_start.
    bool holds_nothing_back() const { return groups_.empty(); }

    bool may_start(const TestDescriptor& descriptor) const;
    // The case starts now (it may: see may_start).
    GroupParts start(const TestDescriptor& descriptor, std::size_t sequence_number);
    // The case started with that sequence number has ended.
    void finish(const TestDescriptor& descriptor, std::size_t sequence_number);

private:
    struct GroupState {
        std::size_t not_started = 0;
        std::size_t running = 0;
        bool set_up_started = false;
        bool setting_up = false;
        std::size_t set_up_case = 0;            // the sequence number of the case that runs the set-up
        const CaseGroup* open_inner = nullptr;  // for a serial group: see the class comment
    };

    std::unordered_map<const CaseGroup*, GroupState> groups_;
};

}  // namespace testrun
