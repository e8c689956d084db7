/*
 * Keeps the launcher's own command in one process-wide slot so that a later restart can run it
 * again.
 */
#include "gui/common/restart.h"

#include "core/common/log.h"

#include <QDir>
#include <QProcess>

#include <optional>

namespace vorn {
namespace {

// Written once at start-up, then only read on the UI thread.
std::optional<LaunchCommand>& remembered()
{
    static std::optional<LaunchCommand> command;
    return command;
}

} // namespace

void rememberLaunchCommand(LaunchCommand command)
{
    remembered() = std::move(command);
}

bool startLauncherAgain()
{
    const std::optional<LaunchCommand>& command = remembered();
    // An empty program name counts as no command, since there is nothing to start.
    if (!command || command->program.isEmpty()) {
        logLine("restart: the launcher's own command is not known");
        return false;
    }
    if (!QProcess::startDetached(command->program, command->arguments, QDir::currentPath())) {
        logLine("restart: could not start " + command->program.toStdString());
        return false;
    }
    // The new process is running beside this one; quitting is left to the caller.
    return true;
}

} // namespace vorn
