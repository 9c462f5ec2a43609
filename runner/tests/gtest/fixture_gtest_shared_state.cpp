// Fixtures as real suites write them, leaning on GoogleTest running one case
// at a time: one that changes the process's working directory in SetUp, one
// that sets an environment variable, one that keeps the running fixture in a
// static pointer, and one that binds a fixed socket name shared by every case
// of the family (an abstract one, named after the process, so that no other
// program meets it). Run beside each other, their cases would see each
// other's state; every case also checks that it runs alone. Built both ways;
// at the default settings the verdicts are compared.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_running{0};

// Each case holds its state a little while, as real cases do.
class AloneCheck : public testing::TestWithParam<int> {
protected:
    void SetUp() override { EXPECT_EQ(g_running.fetch_add(1), 0) << "another case runs beside this one"; }
    void TearDown() override { g_running.fetch_sub(1); }
    static void hold() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
    std::string name() const { return testing::UnitTest::GetInstance()->current_test_info()->name(); }
};

class WorkingDirectory : public AloneCheck {
protected:
    void SetUp() override {
        AloneCheck::SetUp();
        home_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "shared-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        std::filesystem::current_path(directory_);
    }
    void TearDown() override {
        std::filesystem::current_path(home_);
        std::filesystem::remove_all(directory_);
        AloneCheck::TearDown();
    }
    std::filesystem::path home_;
    std::filesystem::path directory_;
};

TEST_P(WorkingDirectory, WritesRelativePaths) {
    std::ofstream("marker") << name();
    hold();
    EXPECT_EQ(std::filesystem::current_path(), directory_);
    std::string written;
    std::getline(std::ifstream(directory_ / "marker"), written);
    EXPECT_EQ(written, name());
    std::printf("reached the end\n");
}
INSTANTIATE_TEST_SUITE_P(Cases, WorkingDirectory, testing::Range(0, 4));

class EnvironmentVariable : public AloneCheck {
protected:
    void SetUp() override {
        AloneCheck::SetUp();
        ::setenv("SHARED_STATE_CASE", name().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("SHARED_STATE_CASE");
        AloneCheck::TearDown();
    }
};

TEST_P(EnvironmentVariable, ReadsItsOwn) {
    hold();
    const char* value = std::getenv("SHARED_STATE_CASE");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), name());
    std::printf("reached the end\n");
}
INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentVariable, testing::Range(0, 4));

class StaticPointer : public AloneCheck {
protected:
    void SetUp() override {
        AloneCheck::SetUp();
        current_ = this;
    }
    void TearDown() override {
        current_ = nullptr;
        AloneCheck::TearDown();
    }
    static StaticPointer* current_;
};
StaticPointer* StaticPointer::current_ = nullptr;

TEST_P(StaticPointer, FindsItself) {
    hold();
    EXPECT_EQ(current_, this);
    std::printf("reached the end\n");
}
INSTANTIATE_TEST_SUITE_P(Cases, StaticPointer, testing::Range(0, 4));

class FixedSocket : public AloneCheck {
protected:
    void SetUp() override {
        AloneCheck::SetUp();
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "shared-state-" + std::to_string(::getpid());
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        ASSERT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
    }
    void TearDown() override {
        if (socket_ >= 0) {
            ::close(socket_);
        }
        AloneCheck::TearDown();
    }
    int socket_ = -1;
};

TEST_P(FixedSocket, BindsTheName) {
    hold();
    std::printf("reached the end\n");
}
INSTANTIATE_TEST_SUITE_P(Cases, FixedSocket, testing::Range(0, 4));

}  // namespace
