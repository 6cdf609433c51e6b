// Work handed to the main loop from worker threads: it runs there while the loop runs, and once
// the loop has ended (the window was closed while a query ran) it is dropped, never run on the
// worker while the process shuts down.
#ifdef TESSIVA_TEST_MAIN_THREAD
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/webview/main_thread.hpp"

namespace tessiva {
namespace {

TEST(MainThread, RepliesRunOnTheLoopWhileItRunsAndAreDroppedAfterIt) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const auto main_id = std::this_thread::get_id();
    set_main_loop_running(true);

    std::vector<int> order;  // touched on the loop's thread only
    std::atomic<bool> elsewhere{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            run_on_main_thread([&, i] {
                if (std::this_thread::get_id() != main_id) elsewhere = true;
                order.push_back(i);
                if (i == 49) g_main_loop_quit(loop);
            });
    });
    g_main_loop_run(loop);
    worker.join();
    set_main_loop_running(false);
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);

    // The loop has ended: a late reply from a worker is dropped, on no thread at all.
    std::atomic<int> late{0};
    std::thread straggler([&] { run_on_main_thread([&] { ++late; }); });
    straggler.join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(late, 0);
    g_main_loop_unref(loop);
}

}  // namespace
}  // namespace tessiva
#endif
