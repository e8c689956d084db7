#pragma once

#include "core/launcher/config.h"

#include <cstdint>

class QApplication;
class QIcon;
class QWidget;

namespace vorn {

// Builds one configured button for `window`: an image button when the entry names a picture,
// else a standard button with the caption. The caller places and sizes it. `icon` may be null;
// it is copied for the windows that the button's action opens.
QWidget* createButtonFromConfig(QWidget& window, QApplication& app, const QIcon* icon,
                                const ButtonConfig& entry);

// The information dialog of a reached game instance limit, over `window`.
void showLimitDialog(QWidget& window, std::int64_t limit);

// Hides `window` and opens the update window: the effect of "launch_game".
void openUpdateWindowFrom(QWidget& window, QApplication& app, const QIcon* icon);

} // namespace vorn
