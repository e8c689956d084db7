#pragma once

#include "core/common/result.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace vorn {

struct ExitWatcherTiming {
    std::chrono::milliseconds interval{std::chrono::seconds(3)};
    std::chrono::milliseconds confirm{std::chrono::seconds(1)};
};

// Ends the launcher once a game it started has exited: every `interval`, when `started` is set,
// counts the game's processes; at 0 it waits `confirm` and counts again, and a second 0 calls
// `quit` once and returns. A failed count counts as a game still running. Blocks its thread.
void watchGameExit(const std::atomic<bool>& started, const std::function<Result<int>()>& count,
                   const std::function<void()>& quit, ExitWatcherTiming timing = {});

} // namespace vorn
