// A suite that includes nothing but <gtest/gtest.h> and uses what GoogleTest's
// brings along, as real test files do: it compiles only if the layer's
// header brings the same. Built both ways; its verdicts are compared.
#include <gtest/gtest.h>

namespace {

// Uses C string, POSIX, numeric, stream, container and thread facilities with no include of their
// own, so that a missing one stops the build. The cases check small known results, and the last
// fails on purpose to give a failure message to compare.
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> counts;
    std::set<std::string> seen;
};

}  // namespace

TEST(Includes, CStringsAndPosix) {
    char text[8] = {};
    // Four bytes: the three letters and the terminating null that strlen needs.
    memcpy(text, "abc", 4);
    EXPECT_EQ(strlen(text), 3u);
    EXPECT_EQ(strcasecmp("ABC", text), 0);
    EXPECT_GT(getpid(), 0);
    // The struct keyword is required, since a function of the same name hides the type.
    struct stat status {};
    EXPECT_EQ(stat("/", &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
}

TEST(Includes, NumbersAndErrors) {
    EXPECT_EQ(std::numeric_limits<int>::max(), INT_MAX);
    EXPECT_LT(DBL_EPSILON, 1.0);
    // Cleared first because a successful strtol leaves errno as it was.
    errno = 0;
    EXPECT_EQ(strtol("12", nullptr, 10), 12);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>('7')));
    EXPECT_GT(std::time(nullptr), 0);
}

TEST(Includes, Streams) {
    std::ostringstream out;
    // setw covers only the next item, so 42 becomes 0042, while hex stays on and turns 255 into
    // ff.
    out << std::setw(4) << std::setfill('0') << 42 << std::hex << ' ' << 255;
    EXPECT_EQ(out.str(), "0042 ff");
    std::cout << "to std::cout" << std::endl;
    std::cerr << "to std::cerr\n";
    std::printf("to printf\n");
}

TEST(Includes, ContainersAndThreads) {
    Counter counter;
    const std::function<void(const std::string&)> count = [&](const std::string& word) {
        std::lock_guard<std::mutex> lock(counter.mutex);
        ++counter.counts[word];
        counter.seen.insert(word);
        counter.changed.notify_all();
    };
    count("a");
    count("a");
    // Two calls with one word leave one set entry but a count of 2.
    assert(counter.seen.size() == 1);
    EXPECT_EQ(counter.counts.at("a"), 2);
    std::atomic<int> ticks{0};
    ++ticks;
    const std::unique_ptr<int> owned = std::make_unique<int>(ticks.load());
    const std::optional<int> maybe = *owned;
    const std::variant<int, std::string> either = std::string("b");
    const std::any anything = 3;
    const std::tuple<int, char> pair{1, 'c'};
    // 1 from the counter, 1 from the tuple and 3 from the any make 5.
    EXPECT_EQ(*maybe + std::get<0>(pair) + std::any_cast<int>(anything), 5);
    EXPECT_EQ(std::get<std::string>(either), "b");
    EXPECT_EQ(std::string_view("view").size(), 4u);
    EXPECT_THROW(throw std::runtime_error("thrown"), std::runtime_error);
}

// The largest value is 255 where unsigned char has eight bits, so this comparison fails.
TEST(Includes, FailsAsUnderGoogleTest) { EXPECT_EQ(std::numeric_limits<unsigned char>::max(), 256); }
