#pragma once

#include "core/window/game_process.h"

class QLabel;
class QWidget;

namespace vorn {

// Tells the player why a launch from `window` did not start and returns whether the game
// started. A reached limit is the information dialog. A failed count or start goes to
// `statusLine` when the window has one (the update window's play button), else to an error
// dialog (a configured button).
bool reportLaunch(QWidget& window, const LaunchOutcome& outcome, QLabel* statusLine);

} // namespace vorn
