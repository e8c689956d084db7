#include "gui/common/restart.h"

#include "core/common/log.h"
#include "core/platform/file_lock.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Written once at start-up, then only read.
std::optional<LaunchCommand>& remembered()
{
    static std::optional<LaunchCommand> command;
    return command;
}

// The hand-over lock of a confirmed restart, held until the process ends: the new launcher
// removes this one's old files only once it is free. Guarded by its mutex.
void keepUntilExit(std::unique_ptr<platform::FileLock> lock)
{
    static std::mutex guard;
    static std::vector<std::unique_ptr<platform::FileLock>> kept;
    const std::scoped_lock hold(guard);
    kept.push_back(std::move(lock));
}

} // namespace

void rememberLaunchCommand(LaunchCommand command)
{
    remembered() = std::move(command);
}

HandoverOutcome restartAfterUpdate(const std::stop_token& stop, std::chrono::milliseconds bound)
{
    const std::optional<LaunchCommand>& command = remembered();
    if (!command || command->program.isEmpty()) {
        logLine("restart: the launcher's own command is not known");
        return HandoverOutcome::RolledBack;
    }
    std::vector<std::string> arguments;
    for (const QString& argument : command->arguments) {
        arguments.push_back(argument.toStdString());
    }
    HandoverResult result =
        handOverToNewLauncher(command->program.toStdString(), arguments, bound, stop);
    if (result.lock) {
        keepUntilExit(std::move(result.lock));
    }
    return result.outcome;
}

} // namespace vorn
