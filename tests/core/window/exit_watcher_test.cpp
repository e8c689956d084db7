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
    bool startedAtOnce = true;
    std::size_t countsMade = 0;
    int quits = 0;

    void run()
    {
        std::atomic<bool> started = startedAtOnce;
        auto count = [&]() -> Result<int> {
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
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(counts.load(), 0);
    started = true;
    watcher.join();
    EXPECT_EQ(counts.load(), 2);
    EXPECT_EQ(quits.load(), 1);
}

} // namespace
} // namespace vorn
