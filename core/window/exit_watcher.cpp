/*
 * Polls a process count on a separate thread and calls a quit callback after two counts of 0 in a
 * row. ExitWatcher::start runs watchGameExit on a jthread, whose stop token cuts the sleeps
 * between counts short. The mutex keeps start and stop from overlapping, and the atomic ended
 * tells start that a thread still joinable has finished its watch.
 */
#include "core/window/exit_watcher.h"

#include <condition_variable>

namespace vorn {
namespace {

// Sleeps for `duration` unless a stop is requested first; false when it was.
bool sleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate never holds, so wait_for returns false on timeout and on a stop alike; the
    // token tells them apart.
    return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

} // namespace

void watchGameExit(const std::atomic<bool>& started, const std::function<Result<int>()>& count,
                   const std::function<void()>& quit, ExitWatcherTiming timing,
                   const std::stop_token& stop)
{
    auto noGameRunning = [&] {
        const Result<int> n = count();
        return n.ok() && *n == 0;
    };
    // With the default timing, a 0 counted at 3 s is checked again at 4 s; if a game runs by then,
    // the next count comes at 7 s.
    while (sleepUnlessStopped(timing.interval, stop)) {
        if (!started.load() || !noGameRunning()) {
            continue;
        }
        if (!sleepUnlessStopped(timing.confirm, stop)) {
            return;
        }
        if (noGameRunning()) {
            quit();
            return;
        }
    }
}

bool ExitWatcher::start(const std::atomic<bool>& started, std::function<Result<int>()> count,
                        std::function<void()> quit, ExitWatcherTiming timing)
{
    const std::lock_guard lock(mutex);
    if (thread.joinable() && !ended) {
        return false;
    }
    thread = {};
    // Cleared before the new thread exists, since clearing it afterwards could wipe out the true
    // that a very short watch had already stored.
    ended = false;
    // started is captured by reference, so it must outlive the thread.
    thread = std::jthread([this, &started, count = std::move(count), quit = std::move(quit),
                           timing](const std::stop_token& stop) {
        watchGameExit(started, count, quit, timing, stop);
        ended = true;
    });
    return true;
}

void ExitWatcher::stop()
{
    const std::lock_guard lock(mutex);
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
    thread = {};
}

} // namespace vorn
