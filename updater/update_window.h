#pragma once

class QApplication;
class QIcon;

namespace vorn {

// Opens the update window. `icon` may be null.
void StartUpdateGUI(QApplication& a, const QIcon* icon);

} // namespace vorn
