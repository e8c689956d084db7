#pragma once

#include "gui/widgets/configured_button.h"

class QApplication;
class QIcon;

namespace vorn {

// Builds and shows the update window, starts its update task and the exit watcher, and returns.
// The window lives until the application quits. `icon` may be null.
void StartUpdateGUI(QApplication& a, const QIcon* icon);

// The windows that the launcher windows' buttons open: an update window and a wiki window, each
// with `icon` (copied; may be null).
WindowOpeners buttonWindowOpeners(QApplication& a, const QIcon* icon);

} // namespace vorn
