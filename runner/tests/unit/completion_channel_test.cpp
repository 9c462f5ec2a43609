/*
 * Runs CompletionChannel under real threads and checks what a receiver gets back. The first test
 * has several threads post numbered completions while the main thread drains them, using the
 * number alone to tell who posted each one and in what position. The second covers waits that end
 * empty, through a deadline or a wake, and how a wake ranks against a completion already posted.
 */
#include "run/model/completion_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace testrun {
namespace {

using namespace std::chrono_literals;
using Clock = CompletionChannel::Clock;

TestCompletion numbered(std::size_t number) {
    TestCompletion completion;
    completion.sequence_number = number;
    return completion;
}

TEST(CompletionChannel, EveryPostIsReceivedOnceInTheOrderEachPosterPostedIt) {
    constexpr std::size_t kPosters = 4;
    constexpr std::size_t kEach = 2000;
    CompletionChannel channel;
    std::vector<std::thread> posters;
    for (std::size_t poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&channel, poster] {
            // Each number encodes poster and position: poster 2 at index 5 posts 4005, which
            // take() splits back into 4005 / 2000 = 2 and 4005 % 2000 = 5.
            for (std::size_t index = 0; index < kEach; ++index) channel.post(numbered(poster * kEach + index));
        });
    }
    // Single receives and whole batches in turn.
    std::vector<std::size_t> next(kPosters, 0);
    std::size_t received = 0;
    std::vector<TestCompletion> batch;
    const auto take = [&](const TestCompletion& completion) {
        const std::size_t poster = completion.sequence_number / kEach;
        // A failed ASSERT leaves only this lambda, before next is indexed out of range; the loop
        // goes on and the threads are still joined.
        ASSERT_LT(poster, kPosters);
        EXPECT_EQ(completion.sequence_number % kEach, next[poster]) << "out of order or twice";
        ++next[poster];
        ++received;
    };
    // Bounds the whole drain, so a lost completion fails the count below instead of hanging the
    // test.
    const auto give_up = Clock::now() + 20s;
    while (received < kPosters * kEach && Clock::now() < give_up) {
        if (received % 2 == 0) {
            if (std::optional<TestCompletion> completion = channel.receive(give_up)) take(*completion);
        } else {
            batch.clear();
            channel.receive_all(batch, give_up);
            for (const TestCompletion& completion : batch) take(completion);
        }
    }
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(received, kPosters * kEach);
    EXPECT_FALSE(channel.receive(Clock::now()).has_value()) << "nothing more";
}

TEST(CompletionChannel, AWakeOrADeadlineEndsAWaitWithoutACompletion) {
    CompletionChannel channel;
    EXPECT_FALSE(channel.receive(Clock::now() + 1ms).has_value());
    std::vector<TestCompletion> batch;
    channel.receive_all(batch, Clock::now() + 1ms);
    EXPECT_TRUE(batch.empty());

    // The wake may come before or after the receive starts waiting; either order has to end it.
    std::thread waker([&channel] { channel.wake(); });
    EXPECT_FALSE(channel.receive(std::nullopt).has_value()) << "woken, with no deadline";
    waker.join();
    // The wake is used up: the next wait lasts until its deadline or a post.
    channel.post(numbered(7));
    std::optional<TestCompletion> completion = channel.receive(std::nullopt);
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(completion->sequence_number, 7u);

    // A completion waiting is received before a wake is noticed.
    channel.post(numbered(8));
    channel.wake();
    completion = channel.receive(std::nullopt);
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(completion->sequence_number, 8u);
    // Returns only because the wake outlasted the receive that took 8.
    EXPECT_FALSE(channel.receive(std::nullopt).has_value());
}

}  // namespace
}  // namespace testrun
