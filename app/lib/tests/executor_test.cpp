/*
 * Runs tasks through both spawn calls of an executor and checks that they all finish, with the
 * test thread standing in for the main thread and running the posted functions itself.
 */
#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/executor.hpp"

namespace app {
namespace {
using namespace std::chrono_literals;

TEST(Executor, BlockingWorkNeverWaitsForAFreeThread) {
    // Every task waits until all have started: a pool of fixed size would never finish.
    LoopMainThread main;
    Executor exec(main, 2);
    constexpr int kTasks = 24;
    std::latch all_started(kTasks);
    std::atomic<int> done{0};
    for (int i = 0; i < kTasks; ++i)
        exec.spawn_blocking([&] {
            // Each task holds its thread here until the 24th arrives. With only 23 threads the
            // latch would stay at 1 and wait_idle would run into its 20 s limit.
            all_started.arrive_and_wait();
            ++done;
        });
    ASSERT_TRUE(exec.wait_idle(std::chrono::steady_clock::now() + 20s));
    EXPECT_EQ(done.load(), kTasks);
    EXPECT_EQ(exec.busy(), 0u);
}

TEST(Executor, TasksThatThrowDoNotEndTheProgramAndPostsRunInOrder) {
    LoopMainThread main;
    Executor exec(main, 2);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        exec.spawn([] { throw std::runtime_error("task failure"); });
        // An int is not a std::exception, so this needs a handler that catches everything.
        exec.spawn_blocking([] { throw 42; });
    }
    for (int i = 0; i < 5; ++i)
        exec.spawn([&, i] { main.post([&, i] { order.push_back(i); }); });
    ASSERT_TRUE(exec.wait_idle(std::chrono::steady_clock::now() + 20s));
    // The five posts come from separate tasks, so their order is not fixed and only the count is
    // checked.
    main.run_until([&] { return order.size() == 5; }, std::chrono::steady_clock::now() + 20s);
    EXPECT_EQ(order.size(), 5u);
    // Posts from one thread keep their order.
    std::vector<int> own;
    for (int i = 0; i < 5; ++i) main.post([&, i] { own.push_back(i); });
    main.run_pending();
    EXPECT_EQ(own, (std::vector<int>{0, 1, 2, 3, 4}));
}

} // namespace
} // namespace app
