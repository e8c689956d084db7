#pragma once

class QApplication;
class QIcon;

namespace vorn {

// Builds and shows the update window, starts its update task and exit watcher, and returns. The
// window lives until the application quits. `icon` may be null.
void StartUpdateGUI(QApplication& a, const QIcon* icon);

} // namespace vorn
