#pragma once

#include <QString>
#include <QStringList>

namespace vorn {

// How the launcher was started: its program and the arguments it was given (without the program).
struct LaunchCommand {
    QString program;
    QStringList arguments;
};

// Remembers the command at start-up, before any window exists, so that the launcher can start
// itself again after an update replaced its own program or libraries.
void rememberLaunchCommand(LaunchCommand command);

// Starts the remembered command again, detached, in the current folder (the game folder); false,
// with a line on the log, when none was remembered or it could not be started.
bool startLauncherAgain();

} // namespace vorn
