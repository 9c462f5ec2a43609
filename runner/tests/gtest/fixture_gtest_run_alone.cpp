// Cases whose fixtures share a fixed path, as suites written for one case at
// a time do, so that one fails only while another runs beside it: the
// holder holds the file until the finder has seen it held, and the finder
// fails when it finds the file held, passes when it finds it released. Files
// rather than statics carry the handshake, so that it holds across the
// worker processes of a supervised run. The place is RUN_ALONE_DIR, made
// for each run; run alone (or one case at a time after the holder) the
// finder passes. A third case fails however it runs, after the finder's
// first failure, which is so always the one whose report carries the
// backtrace note.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::filesystem::path place() {
    const char* directory = std::getenv("RUN_ALONE_DIR");
    return directory != nullptr ? std::filesystem::path(directory) : std::filesystem::path();
}

// Polls: the handshake orders the two cases, whatever their speed.
template <typename Condition>
void wait_until(Condition condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(Holder, HoldsTheFile) {
    const std::filesystem::path dir = place();
    ASSERT_FALSE(dir.empty()) << "RUN_ALONE_DIR is not set";
    std::ofstream(dir / "held") << "held";
    wait_until([&] { return std::filesystem::exists(dir / "seen"); });
    std::filesystem::rename(dir / "held", dir / "released");
}

// The place comes from the suite's set-up, which must run again around the
// case's run alone: its tear-down has forgotten it by then.
class SharedFile : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::filesystem::path(place());
        std::printf("set up the suite\n");
    }
    void TearDown() override {
        if (dir_ != nullptr) std::ofstream(*dir_ / "reported") << "reported";
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::filesystem::path* dir_;
};

std::filesystem::path* SharedFile::dir_ = nullptr;

TEST_F(SharedFile, FindsItFree) {
    ASSERT_NE(dir_, nullptr) << "the suite was not set up";
    const std::filesystem::path dir = *dir_;
    wait_until([&] { return std::filesystem::exists(dir / "held") || std::filesystem::exists(dir / "released"); });
    if (std::filesystem::exists(dir / "held")) {
        std::ofstream(dir / "seen") << "seen";
        FAIL() << "another case holds the file";
    }
}

TEST(Own, FailsEvenAlone) {
    const std::filesystem::path dir = place();
    wait_until([&] { return std::filesystem::exists(dir / "reported"); });
    std::printf("about to fail\n");
    EXPECT_EQ(1 + 1, 3);
}
