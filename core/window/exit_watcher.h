#pragma once

#include "core/common/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vorn {

struct ExitWatcherTiming {
    std::chrono::milliseconds interval{std::chrono::seconds(3)};
    std::chrono::milliseconds confirm{std::chrono::seconds(1)};
};

// Ends the launcher once a game it started has exited: every `interval`, when `started` is set,
// counts the game's processes; at 0 it waits `confirm` and counts again, and a second 0 calls
// `quit` once and returns. A failed count counts as a game still running. Blocks its thread until
// it quits or `stop` is requested.
void watchGameExit(const std::atomic<bool>& started, const std::function<Result<int>()>& count,
                   const std::function<void()>& quit, ExitWatcherTiming timing = {},
                   const std::stop_token& stop = {});

// Owns one run of watchGameExit on a thread of its own. Destroying it stops the watch and waits
// for the thread.
class ExitWatcher final {
public:
    // Starts the watch unless one is still watching; true when this call started it.
    bool start(const std::atomic<bool>& started, std::function<Result<int>()> count,
               std::function<void()> quit, ExitWatcherTiming timing = {});
    // Ends the watch, if any, and waits for its thread; a later start() watches afresh.
    void stop();

private:
    std::mutex mutex;
    std::atomic<bool> ended{false};
    std::jthread thread;
};

} // namespace vorn
