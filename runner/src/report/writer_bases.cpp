/*
 * Collects completions as they arrive, then hands them with the final tally to write_run and
 * empties the list.
 */
#include "report/writer_bases.hpp"

namespace testrun {

void CumulativeWriter::test_result(const TestCompletion& completion, const RunTally&) {
    completions_.push_back(completion);
}

void CumulativeWriter::run_finish(const RunTally& tally) {
    write_run(tally, completions_);
    completions_.clear();
}

}  // namespace testrun
