#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vorn {

// Moves a top-level window to the middle of its screen's available area.
inline void centerOnScreen(QWidget& window)
{
    QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace vorn
