// Memory over many rounds of the thread traffic of one conversion: short-lived threads (worker,
// progress reader, duration prober) that each post to the event loop and end. Prints the heap in
// use after a warm-up and every 100 rounds; a flat line is the goal.
//
//   tests/display/run_with_display build/bench/post_memory_bench [rounds]

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tk/interp.h"
#include "tk/poster.h"

namespace {

constexpr int THREADS_PER_ROUND = 3;
constexpr int POSTS_PER_THREAD = 20;
constexpr int WARM_UP_ROUNDS = 20;

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    auto interp = trelvane::tk::Interp::create("post_memory_bench");
    const auto poster = interp->poster();
    std::atomic<int> handled{0};
    std::size_t after_warm_up = 0;
    for (int round = 1; round <= rounds; ++round) {
        handled = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS_PER_ROUND; ++t) {
            threads.emplace_back([&] {
                for (int p = 0; p < POSTS_PER_THREAD; ++p) poster->post([&] { ++handled; });
            });
        }
        for (std::thread& thread : threads) thread.join();
        while (handled < THREADS_PER_ROUND * POSTS_PER_THREAD) interp->process_pending_events();
        if (round == WARM_UP_ROUNDS) after_warm_up = heap_in_use();
        if (round > WARM_UP_ROUNDS && round % 100 == 0) {
            const std::size_t now = heap_in_use();
            std::printf(
                "round %4d: heap %8zu bytes, %+7.1f bytes per round since the warm-up\n", round, now,
                (static_cast<double>(now) - static_cast<double>(after_warm_up)) / (round - WARM_UP_ROUNDS));
        }
    }
    return 0;
}
