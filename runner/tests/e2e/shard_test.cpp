// Splitting a suite across machines with the sharding settings.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "run_program.hpp"
#include "std_regex.hpp"
#include "terminfo_support.hpp"

namespace {

testsupport::ProgramResult run_many(std::vector<std::string> args, std::map<std::string, std::string> env) {
    testsupport::ProgramRun run;
    run.program = testsupport::fixture_program("fixture_many");
    run.args = std::move(args);
    run.env = std::move(env);
    // emplace leaves an existing entry alone, so a test may pass its own FIXTURE_CASES. The
    // default of 23 gives case_00000 to case_00022.
    run.env.emplace("FIXTURE_CASES", "23");
    return testsupport::run_program(run);
}

TEST(Shard, EveryCaseRunsInExactlyOneShard) {
    const std::regex case_line("test (case_[0-9]+) \\.\\.\\. ok\n");
    const terminfo_support::TempDir tmp;
    for (int total : {1, 2, 5, 30}) {
        std::map<std::string, int> seen;
        int filtered = 0;
        for (int index = 0; index < total; ++index) {
            const std::string status = tmp / ("shard_status_" + std::to_string(index));
            std::filesystem::remove(status);
            const auto result =
                run_many({"--test-threads", "2", "--skip", "case_00022"}, {{"TEST_TOTAL_SHARDS", std::to_string(total)},
                                                                           {"TEST_SHARD_INDEX", std::to_string(index)},
                                                                           {"TEST_SHARD_STATUS_FILE", status}});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_TRUE(std::filesystem::exists(status));
            for (std::sregex_iterator it(result.out.begin(), result.out.end(), case_line), end; it != end; ++it) {
                ++seen[(*it)[1]];
            }
            std::smatch count;
            ASSERT_TRUE(std::regex_search(result.out, count, std::regex("; ([0-9]+) filtered out;")));
            filtered += std::stoi(count[1]);
        }
        EXPECT_EQ(seen.size(), 22u) << total;
        for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << name << " with " << total << " shards";
        // Each shard counts the skipped case and the other shards' cases as filtered out.
        EXPECT_EQ(filtered, total * 23 - 22) << total;
    }
}

TEST(Shard, PositionsCountInTheSelectedList) {
    const auto result =
        run_many({"--test-threads", "1", "case_0001"}, {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "1"}});
    // Selected: case_00010 .. case_00019; shard 1 of 3 keeps positions 1, 4, 7.
    EXPECT_NE(result.out.find("\nrunning 3 tests\ntest case_00011 ... ok\ntest case_00014 ... ok\n"
                              "test case_00017 ... ok\n"),
              std::string::npos)
        << result.out;
    // The filter leaves 10 of the 23 cases and the shard keeps 3 of those. Both kinds of left-out
    // case go into one number: 23 - 3 = 20.
    EXPECT_NE(result.out.find("; 20 filtered out;"), std::string::npos);
}

TEST(Shard, ListingIsNotSharded) {
    const auto result = run_many({"--list", "-q"}, {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "1"}});
    // One line per case and nothing else, so all 23 are listed although the settings describe one
    // shard of three.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 23);
}

TEST(Shard, InvalidSettingsEndWithAnErrorLine) {
    const struct {
        std::map<std::string, std::string> env;
        // The whole of standard error, with the refused value quoted as it was given.
        std::string error;
    } cases[] = {
        {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "error: TEST_TOTAL_SHARDS must be a number of at least 1 (was \"0\")\n"},
        {{{"TEST_TOTAL_SHARDS", "two"}, {"TEST_SHARD_INDEX", "0"}},
         "error: TEST_TOTAL_SHARDS must be a number of at least 1 (was \"two\")\n"},
        {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "2"}},
         "error: TEST_SHARD_INDEX must be a number below TEST_TOTAL_SHARDS, 2 (was \"2\")\n"},
        {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "-1"}},
         "error: TEST_SHARD_INDEX must be a number below TEST_TOTAL_SHARDS, 2 (was \"-1\")\n"},
        {{{"TEST_TOTAL_SHARDS", "2"}}, "error: TEST_TOTAL_SHARDS is set without TEST_SHARD_INDEX\n"},
        {{{"TEST_SHARD_INDEX", "0"}}, "error: TEST_SHARD_INDEX is set without TEST_TOTAL_SHARDS\n"},
        {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"}, {"TEST_SHARD_STATUS_FILE", "/nonexistent-dir/s"}},
         "error: cannot create the shard status file /nonexistent-dir/s: No such file or directory (os error 2, kind "
         "NotFound)\n"},
    };
    for (const auto& c : cases) {
        const auto result = run_many({}, c.env);
        // The settings are checked before the run prints its first line, including whether the
        // status file can be created.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.exit_status, 101);
    }
}

}  // namespace
