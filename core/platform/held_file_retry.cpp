/*
 * Repeats a file operation while its error says another program holds the file, sleeping between
 * tries in a way that a stop request cuts short.
 */
#include "core/platform/held_file_retry.h"

#include <condition_variable>
#include <mutex>

namespace vorn::platform {

std::error_code retryWhileHeld(const std::function<std::error_code()>& attempt,
                               const std::stop_token& stop)
{
    return retryWhileHeld(attempt, [&stop](std::chrono::milliseconds pause) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate is never true, so only the timeout or a stop ends the wait.
        woken.wait_for(lock, stop, pause, [] { return false; });
        return !stop.stop_requested();
    });
}

std::error_code retryWhileHeld(const std::function<std::error_code()>& attempt, const Pause& pause)
{
    std::error_code error = attempt();
    for (const std::chrono::milliseconds wait : heldFilePauses) {
        // Tested in this order so that success or another kind of error costs no pause.
        if (!error || !isHeldByAnotherProgram(error) || !pause(wait)) {
            break;
        }
        error = attempt();
    }
    return error;
}

} // namespace vorn::platform
