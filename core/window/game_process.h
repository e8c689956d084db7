#pragma once

#include "core/common/result.h"
#include "core/launcher/config.h"
#include "core/platform/process.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vorn {

// Set after every successful game start and never cleared; the exit watchers read it.
extern std::atomic<bool> gameStarted;

// The game processes started by the update window's play button, in start order. When the last
// one ends, the launcher quits.
struct GameProcessList {
    std::mutex mutex;
    std::vector<platform::ProcessId> processes;
};
extern GameProcessList cmds;

// Lists a game started by the update window's play button in cmds and waits for its end on a
// background task. When it ends it leaves the list, and when no listed game is left `lastEnded`
// is called on that task, after the list's lock is released.
void followStartedGame(platform::ProcessId process, std::function<void()> lastEnded);

// Running processes whose image name equals `processName`, ignoring letter case.
Result<int> countGameProcesses(const std::string& processName);

// The game's program name and instance limit after their defaults.
std::string gameExecutable(const GameSection& game);
std::int64_t gameInstanceLimit(const GameSection& game);

struct LaunchOutcome {
    enum class Kind { Started, LimitReached, CountFailed, StartFailed };
    Kind kind = Kind::Started;
    std::int64_t limit = 0;      // the limit in force
    std::string error;           // CountFailed, StartFailed: the underlying error's text
    platform::ProcessId process; // Started
};

// The launch rule: counts the running game processes and, below the limit, starts "./" plus the
// executable with `arguments` in the working directory and sets gameStarted. Nothing waits for
// the started process; the caller decides.
LaunchOutcome launchGame(const GameSection& game, const std::vector<std::string>& arguments);

} // namespace vorn
