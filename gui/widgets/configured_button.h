#pragma once

#include "core/launcher/config.h"

#include <functional>

class QWidget;

namespace vorn {

// The windows that button actions open, given by the window that holds the buttons, so that
// buttons know no window.
struct WindowOpeners {
    std::function<void()> updateWindow; // "launch_game", after the holding window is hidden
    std::function<void()> wiki;         // "show_wiki"
};

// Builds one configured button for `window`: an image button when the entry names a picture,
// else a standard button with the caption. The caller places and sizes it.
QWidget* createButtonFromConfig(QWidget& window, const ButtonConfig& entry,
                                const WindowOpeners& open);

} // namespace vorn
