/*
 * Starts the game within an instance limit and tracks started processes until they end. launchGame
 * counts processes by image name, starts another if the limit allows and sets gameStarted.
 * followStartedGame takes a process that is already started, lists it in cmds and waits for it on
 * a background task; the tasks share that list under its mutex.
 */
#include "core/window/game_process.h"

#include "core/common/background_task.h"
#include "core/common/text.h"

#include <algorithm>

namespace vorn {

std::atomic<bool> gameStarted{false};
GameProcessList cmds;

void followStartedGame(platform::ProcessId process, std::function<void()> lastEnded)
{
    {
        // Listed before the task starts, so even a process that ends at once is there to be
        // erased.
        const std::lock_guard lock(cmds.mutex);
        cmds.processes.push_back(process);
    }
    runInBackground([process, lastEnded = std::move(lastEnded)] {
        (void)platform::waitForProcess(process);
        bool last = false;
        {
            const std::lock_guard lock(cmds.mutex);
            auto& list = cmds.processes;
            const auto found = std::find_if(list.begin(), list.end(),
                                            [&](auto p) { return p.value == process.value; });
            if (found != list.end()) {
                list.erase(found);
            }
            // Tested under the same lock as the erase: when two listed games end together, the
            // first task leaves one entry and gets false, and only the second finds the list
            // empty.
            last = list.empty();
        }
        if (last && lastEnded) {
            lastEnded();
        }
    });
}

Result<int> countGameProcesses(const std::string& processName)
{
    auto names = platform::listProcessImageNames();
    if (!names) {
        return names.error();
    }
    const std::string wanted = foldCase(processName);
    int count = 0;
    for (const std::string& name : *names) {
        if (foldCase(name) == wanted) {
            ++count;
        }
    }
    return count;
}

std::string gameExecutable(const GameSection& game)
{
    return game.Executable.empty() ? "Vorn.exe" : game.Executable;
}

std::int64_t gameInstanceLimit(const GameSection& game)
{
    // A limit of 0 or less does not block launching; it gives 2.
    return game.MaxInstances < 1 ? 2 : game.MaxInstances;
}

LaunchOutcome launchGame(const GameSection& game, const std::vector<std::string>& arguments)
{
    LaunchOutcome outcome;
    const std::string executable = gameExecutable(game);
    outcome.limit = gameInstanceLimit(game);
    const Result<int> running = countGameProcesses(executable);
    // A failed count ends the launch instead of passing for 0 running games.
    if (!running) {
        outcome.kind = LaunchOutcome::Kind::CountFailed;
        outcome.error = running.error().text;
        return outcome;
    }
    // With a limit of 2, counts of 0 and 1 go on to the start and 2 stops here.
    if (*running >= outcome.limit) {
        outcome.kind = LaunchOutcome::Kind::LimitReached;
        return outcome;
    }
    auto process = platform::startProcess("./" + executable, arguments, {.workingDirectory = "."});
    if (!process) {
        outcome.kind = LaunchOutcome::Kind::StartFailed;
        outcome.error = process.error().text;
        return outcome;
    }
    gameStarted = true;
    outcome.process = *process;
    return outcome;
}

} // namespace vorn
