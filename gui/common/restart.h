#pragma once

#include "core/updater/install/launcher_handover.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

namespace vorn {

// How the launcher was started: its program and the arguments it was given (without the program,
// and without afterUpdateSwitch, which only a restart adds).
struct LaunchCommand {
    QString program;
    QStringList arguments;
};

// Remembers the command at start-up, before any window exists, so that the launcher can start
// itself again after an update replaced its own program or libraries.
void rememberLaunchCommand(LaunchCommand command);

// Starts the remembered command again in the current folder (the game folder) and hands over to
// it (launcher_handover.h): Confirmed when the new launcher confirmed its start within `bound`,
// and then the hand-over lock is kept until this process ends; RolledBack when it did not (its
// files are back); Busy when another launcher hands over. Without a remembered command nothing is
// started or put back, and the outcome is RolledBack. Blocks: call it off the UI
// thread.
HandoverOutcome restartAfterUpdate(const std::stop_token& stop,
                                   std::chrono::milliseconds bound = launcherStartBound);

} // namespace vorn
