/*
 * Counts, for each group that holds cases back, the cases yet to start and those running. Every
 * walk goes from the case's own group outwards and passes over groups missing from the map.
 * may_start only reads the counts; start follows it for the same case, and finish later needs the
 * sequence number that start got.
 */
#include "run/threads/case_groups.hpp"

#include "run/schedule/run_plan.hpp"

namespace testrun {

GroupSchedule::GroupSchedule(std::span<const TestDescriptor* const> cases) {
    for (const TestDescriptor* descriptor : cases) {
        // A case counts in its own group and in those around it: inner groups of 3 and 2 cases
        // give their outer group 5.
        for (const CaseGroup* group = descriptor->group; group != nullptr; group = group->outer) {
            if (holds_cases_back(*group)) {
                ++groups_[group].not_started;
            }
        }
    }
}

bool GroupSchedule::may_start(const TestDescriptor& descriptor) const {
    const CaseGroup* inner = nullptr;
    for (const CaseGroup* group = descriptor.group; group != nullptr; inner = group, group = group->outer) {
        const auto found = groups_.find(group);
        if (found == groups_.end()) {
            continue;
        }
        const GroupState& state = found->second;
        // The case asking is still counted, so 1 means that it alone is left.
        const bool last = state.not_started == 1;
        if (state.setting_up || (state.running != 0 && (group->serial || (last && group->tear_down != nullptr)))) {
            return false;
        }
        if (state.open_inner != nullptr && state.open_inner != inner) {
            return false;
        }
    }
    return true;
}

GroupParts GroupSchedule::start(const TestDescriptor& descriptor, std::size_t sequence_number) {
    GroupParts parts;
    const CaseGroup* inner = nullptr;
    const GroupState* inner_state = nullptr;
    for (const CaseGroup* group = descriptor.group; group != nullptr; inner = group, group = group->outer) {
        const auto found = groups_.find(group);
        if (found == groups_.end()) {
            // Without this, a serial group further out would pair a state from deeper in with the
            // wrong inner group.
            inner_state = nullptr;
            continue;
        }
        GroupState& state = found->second;
        // The inner count has already dropped: of 3 cases, the first leaves 2 and keeps the group
        // open, the third leaves 0 and closes it.
        if (group->serial && inner_state != nullptr) {
            // The inner group stays open until its last case has started.
            state.open_inner = inner_state->not_started != 0 ? inner : nullptr;
        }
        if (group->set_up != nullptr && !state.set_up_started) {
            state.set_up_started = true;
            state.setting_up = true;
            state.set_up_case = sequence_number;
            // Outer groups are reached later and set up first.
            parts.set_ups.insert(parts.set_ups.begin(), group);
        }
        --state.not_started;
        ++state.running;
        if (group->tear_down != nullptr && state.not_started == 0) {
            parts.tear_downs.push_back(group);
        }
        inner_state = &state;
    }
    return parts;
}

void GroupSchedule::finish(const TestDescriptor& descriptor, std::size_t sequence_number) {
    for (const CaseGroup* group = descriptor.group; group != nullptr; group = group->outer) {
        const auto found = groups_.find(group);
        if (found == groups_.end()) {
            continue;
        }
        GroupState& state = found->second;
        --state.running;
        // The mark lasts until the whole case has ended, not just its set-up.
        if (state.setting_up && state.set_up_case == sequence_number) {
            state.setting_up = false;
        }
    }
}

}  // namespace testrun
