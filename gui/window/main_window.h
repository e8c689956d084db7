#pragma once

#include <QWidget>

#include <memory>

class QApplication;
class QIcon;

namespace vorn {

// Builds the main window from a copy of the configuration in force and starts its server status
// task; the window is not shown yet. `iconResource` may be null.
std::unique_ptr<QWidget> buildMainWindow(QApplication& a, const QIcon* iconResource);

// Builds and shows the main window, starts its background tasks and runs the event loop until the
// application quits; returns the event loop's result.
int StartGUI(QApplication& a, const QIcon* iconResource);

} // namespace vorn
