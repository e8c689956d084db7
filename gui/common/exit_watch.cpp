/*
 * Ties one process-wide watcher to its callbacks: whether a game was started, how many processes
 * run, and how to quit.
 */
#include "gui/common/exit_watch.h"

#include "core/window/exit_watcher.h"
#include "core/window/game_process.h"
#include "gui/common/quit.h"

namespace vorn {
namespace {

ExitWatcher& processExitWatcher()
{
    // Made on first use; start and stop both reach this same object.
    static ExitWatcher watcher;
    return watcher;
}

} // namespace

void startExitWatcher(const std::string& executable)
{
    (void)processExitWatcher().start(
        gameStarted, [executable] { return countGameProcesses(executable); }, requestQuit);
}

void stopExitWatcher()
{
    processExitWatcher().stop();
}

} // namespace vorn
