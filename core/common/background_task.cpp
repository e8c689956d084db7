/*
 * Each task gets a new thread, detached at once; an exception that leaves the task ends the
 * process.
 */
#include "core/common/background_task.h"

#include <thread>

namespace vorn {

void runInBackground(std::function<void()> task)
{
    std::thread(std::move(task)).detach();
}

} // namespace vorn
