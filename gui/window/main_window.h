#pragma once

#include "core/launcher/config.h"

#include <QWidget>

#include <memory>
#include <string>

class QApplication;
class QIcon;

namespace vorn {

// Builds the main window from a copy of launcherConfig() and starts its server status task; the
// window is not shown yet. `iconResource` may be null.
std::unique_ptr<QWidget> buildMainWindow(QApplication& a, const QIcon* iconResource);

// Builds and shows the main window, starts its background tasks and runs the event loop until the
// application quits; returns the event loop's result.
int StartGUI(QApplication& a, const QIcon* iconResource);

// Ends the application once a game started from the launcher has exited: the exit watcher on a
// background task, counting processes named `executable`.
void startExitWatcher(const std::string& executable);

// Makes the window's size fixed so the user cannot resize it; title bar and frame stay.
void setBorderlessWindow(QWidget& window);

} // namespace vorn
