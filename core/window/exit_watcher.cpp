#include "core/window/exit_watcher.h"

#include <thread>

namespace vorn {

void watchGameExit(const std::atomic<bool>& started, const std::function<Result<int>()>& count,
                   const std::function<void()>& quit, ExitWatcherTiming timing)
{
    auto noGameRunning = [&] {
        const Result<int> n = count();
        return n.ok() && *n == 0;
    };
    while (true) {
        std::this_thread::sleep_for(timing.interval);
        if (!started.load() || !noGameRunning()) {
            continue;
        }
        std::this_thread::sleep_for(timing.confirm);
        if (noGameRunning()) {
            quit();
            return;
        }
    }
}

} // namespace vorn
