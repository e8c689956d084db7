#pragma once

#include <QWidget>

#include <memory>

class QApplication;
class QIcon;

namespace vorn {

// Builds the main window from a copy of the configuration in force and starts its server status
// task; the window is not shown yet. `iconResource` may be null.
std::unique_ptr<QWidget> buildMainWindow(QApplication& a, const QIcon* iconResource);

// Which window the launcher opens first: the main window, or, when it was started by a launcher
// that updated itself after the player asked to play, the update window with its pass at once.
enum class FirstWindow { Main, Update };

// Builds the main window, shows it (or, with FirstWindow::Update, leaves it hidden and opens the
// update window as its start button would), starts its background tasks and runs the event loop
// until the application quits; returns the event loop's result.
int StartGUI(QApplication& a, const QIcon* iconResource, FirstWindow first = FirstWindow::Main);

} // namespace vorn
