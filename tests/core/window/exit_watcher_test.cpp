/*
 * Checks the watch that calls back once the started game is gone. The watch waits for a flag, then
 * counts running games at intervals, and quits after two counts of zero in a row. The first tests
 * drive the loop directly with made-up counts, the later ones through ExitWatcher, which runs one
 * watch at a time and can be stopped. Intervals of 1 ms keep the tests short.
 */
#include "core/window/exit_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Runs the watcher over a script of counts (an error where the entry is negative) and records
// how many counts it made before quitting.
struct ScriptedWatch {
    std::vector<int> script;
    // Has to be true for run to return, because the flag given to the watcher is local to run and
    // nothing else can set it.
    bool startedAtOnce = true;
    std::size_t countsMade = 0;
    int quits = 0;

    void run()
    {
        std::atomic<bool> started = startedAtOnce;
        auto count = [&]() -> Result<int> {
            // Past the end of the script the count is 0, so a script without two closing zeros
            // still comes to an end.
            const int next = countsMade < script.size() ? script[countsMade] : 0;
            ++countsMade;
            if (next < 0) {
                return Error{"tasklist failed"};
            }
            return next;
        };
        watchGameExit(
            started, count, [&] { ++quits; }, ExitWatcherTiming{1ms, 1ms});
    }
};

TEST(ExitWatcher, QuitsAfterTwoEmptyCountsInARow)
{
    struct Case {
        const char* name;
        std::vector<int> script;
        std::size_t countsBeforeQuit;
    };
    // In {0, 1, 0, 0} the first zero opens the confirmation, the 1 cancels it, and only the last
    // two zeros lead to the quit, after four counts. A failed count cancels it in the same way.
    const Case cases[] = {
        {"game already gone", {0, 0}, 2},
        {"game running, then gone", {1, 2, 1, 0, 0}, 5},
        {"game started again within the confirmation", {0, 1, 0, 0}, 4},
        {"failed counts count as running", {-1, 0, -1, 0, 0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWatch watch{c.script};
        watch.run();
        EXPECT_EQ(watch.countsMade, c.countsBeforeQuit);
        EXPECT_EQ(watch.quits, 1);
    }
}

TEST(ExitWatcher, CountsNothingUntilAGameWasStarted)
{
    std::atomic<bool> started = false;
    std::atomic<int> counts = 0;
    std::atomic<int> quits = 0;
    std::thread watcher([&] {
        watchGameExit(
            started,
            [&]() -> Result<int> {
                ++counts;
                return 0;
            },
            [&] { ++quits; }, ExitWatcherTiming{1ms, 1ms});
    });
    // Long enough for many 1 ms intervals, so a watch that ignored the flag would have counted by
    // now.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(counts.load(), 0);
    started = true;
    watcher.join();
    EXPECT_EQ(counts.load(), 2);
    EXPECT_EQ(quits.load(), 1);
}

TEST(ExitWatcher, OneWatchAtATimeAndStopEndsItPromptly)
{
    std::atomic<bool> started = true;
    std::atomic<int> firstCounts = 0;
    std::atomic<int> secondCounts = 0;
    std::atomic<int> quits = 0;
    auto running = [](std::atomic<int>& counts) {
        return [&counts]() -> Result<int> {
            ++counts;
            return 1;
        };
    };
    ExitWatcher watcher;
    ASSERT_TRUE(watcher.start(
        started, running(firstCounts), [&] { ++quits; }, ExitWatcherTiming{1ms, 1ms}));
    // The refused start must leave the first watch alone and never call its own count, which is
    // why secondCounts is still 0 below.
    EXPECT_FALSE(watcher.start(
        started, running(secondCounts), [&] { ++quits; }, ExitWatcherTiming{1ms, 1ms}));
    // Waits until the watch is certainly counting, so that stop has a live loop to end.
    while (firstCounts < 3) {
        std::this_thread::sleep_for(1ms);
    }
    watcher.stop();
    const int countsAtStop = firstCounts;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(firstCounts.load(), countsAtStop);
    EXPECT_EQ(secondCounts.load(), 0);

    // A watch with the usual 3 s interval ends at once when stopped.
    ASSERT_TRUE(watcher.start(started, running(secondCounts), [&] { ++quits; }));
    watcher.stop();
    EXPECT_EQ(secondCounts.load(), 0);
    // Being stopped is not a quit: the callback is kept for a game that has gone.
    EXPECT_EQ(quits.load(), 0);
}

TEST(ExitWatcher, WatchesAfreshOnceAWatchHasQuit)
{
    std::atomic<bool> started = true;
    std::atomic<int> quits = 0;
    auto gone = []() -> Result<int> { return 0; };
    ExitWatcher watcher;
    ASSERT_TRUE(watcher.start(
        started, gone, [&] { ++quits; }, ExitWatcherTiming{1ms, 1ms}));
    while (quits < 1) {
        std::this_thread::sleep_for(1ms);
    }
    // The first watch may still be returning; the second start waits for nothing but its end.
    while (!watcher.start(
        started, gone, [&] { ++quits; }, ExitWatcherTiming{1ms, 1ms})) {
        std::this_thread::sleep_for(1ms);
    }
    while (quits < 2) {
        std::this_thread::sleep_for(1ms);
    }
    // The callbacks hold references to the locals above, so the watch has to be over before they
    // go out of scope.
    watcher.stop();
    EXPECT_EQ(quits.load(), 2);
}

} // namespace
} // namespace vorn
