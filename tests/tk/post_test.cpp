/*
 * Checks how other threads hand work to the thread that owns the interpreter. A worker calls post
 * on a shared Poster, and the closure runs later, when the main thread pumps events. The tests
 * cover order, delays, "update idletasks" and the end of the interpreter, after which the Poster
 * still exists but refuses work. Workers are mostly joined before pumping starts, so what was
 * posted is known by then.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "fixtures/event_pump.h"
#include "tk/interp.h"
#include "tk/poster.h"

namespace trelvane::tk {
namespace {

using fixtures::pump_until;

TEST(PostTest, PostsFromManyThreadsAllArriveInOrderPerThreadOnTheMainThread) {
    auto interp = Interp::create();
    const auto main_thread = std::this_thread::get_id();
    constexpr int THREADS = 4;
    constexpr int POSTS_PER_THREAD = 500;

    // These three need no lock, because the posted closures that touch them are expected to run on
    // the main thread. off_main_thread counts the ones that do not.
    std::map<int, std::vector<int>> arrived;  // thread number -> sequence numbers in arrival order
    int off_main_thread = 0;
    int total = 0;
    std::vector<std::thread> threads;
    std::shared_ptr<Poster> poster = interp->poster();
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < POSTS_PER_THREAD; ++n) {
                // t and n are copied because both loops have moved on by the time the closure
                // runs; the totals are captured by reference and outlive the pumping.
                bool accepted = poster->post([&, t, n] {
                    if (std::this_thread::get_id() != main_thread) ++off_main_thread;
                    arrived[t].push_back(n);
                    ++total;
                });
                EXPECT_TRUE(accepted);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(pump_until(*interp, [&] { return total == THREADS * POSTS_PER_THREAD; }));

    EXPECT_EQ(off_main_thread, 0);
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(arrived[t].size(), static_cast<std::size_t>(POSTS_PER_THREAD));
        for (int n = 0; n < POSTS_PER_THREAD; ++n) EXPECT_EQ(arrived[t][n], n) << "thread " << t;
    }
}

// The longest delay is posted first, so plain arrival order would give "60 ms", "now", "20 ms" and
// fail.
TEST(PostTest, DelayedPostsRunAfterTheirDelayInDelayOrder) {
    auto interp = Interp::create();
    std::vector<std::string> order;
    std::thread([poster = interp->poster(), &order] {
        poster->post([&] { order.push_back("60 ms"); }, 60);
        poster->post([&] { order.push_back("now"); });
        poster->post([&] { order.push_back("20 ms"); }, 20);
    }).join();
    ASSERT_TRUE(pump_until(*interp, [&] { return order.size() == 3; }));
    EXPECT_THAT(order, ::testing::ElementsAre("now", "20 ms", "60 ms"));
}

TEST(PostTest, UpdateIdletasksDoesNotRunPosts) {
    // Code that flushes layout with "update idletasks" must not find posted work run under it.
    auto interp = Interp::create();
    bool ran = false;
    // Joined before the update, so the post is already queued; otherwise a false `ran` would prove
    // nothing.
    std::thread([poster = interp->poster(), &ran] { poster->post([&] { ran = true; }); }).join();
    interp->call("update", "idletasks");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(pump_until(*interp, [&] { return ran; }));
}

TEST(PostTest, AfterTeardownPostsAreRefusedAndPendingOnesNeverRun) {
    auto interp = Interp::create();
    std::shared_ptr<Poster> poster = interp->poster();
    // Each queued closure holds a copy of this pointer, so a count back at 1 shows that both
    // closures were destroyed and not just left unrun.
    auto witness = std::make_shared<int>(0);
    std::atomic<int> runs = 0;

    // Queued but never handled, one of them delayed: dropped with the interpreter.
    std::thread([&] {
        poster->post([&runs, witness] { ++runs; });
        poster->post([&runs, witness] { ++runs; }, 5);
    }).join();
    interp.reset();
    EXPECT_EQ(witness.use_count(), 1) << "dropped posts must release what they hold";

    bool accepted = true;
    std::thread([&] { accepted = poster->post([&runs] { ++runs; }); }).join();
    EXPECT_FALSE(accepted);

    // A second interpreter pumps events on the same thread, where a leftover post would still get
    // its turn. The 30 ms outlast the 5 ms delay.
    auto next = Interp::create();
    fixtures::pump_for(*next, std::chrono::milliseconds(30));
    EXPECT_EQ(runs, 0);
}

TEST(PostTest, PostingWhileTheInterpreterIsTornDownNeverCrashes) {
    for (int round = 0; round < 20; ++round) {
        auto interp = Interp::create();
        std::shared_ptr<Poster> poster = interp->poster();
        std::atomic<bool> stop = false;
        std::atomic<int> refused = 0;
        // Posts without pause, so that the reset below falls among running calls. The wait for a
        // first refusal ensures that posting also went on after the teardown, before the thread is
        // told to stop.
        std::thread poster_thread([&] {
            while (!stop) {
                if (!poster->post([] {})) ++refused;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let posts queue up
        interp.reset();
        while (refused == 0) std::this_thread::yield();
        stop = true;
        poster_thread.join();
    }
}

}  // namespace
}  // namespace trelvane::tk
