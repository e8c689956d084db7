/*
 * Small helpers that give windows their icon, size and position and labels their font and colour.
 * makeLabel applies a whole LabelStyle, while setTextColour also serves labels made elsewhere.
 */
#include "gui/common/window_setup.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace vorn {

QColor toQColor(Rgba c)
{
    return QColor(c.r, c.g, c.b, c.a);
}

void setWindowIconOrDefault(QWidget& window, const QIcon* icon)
{
    if (icon != nullptr) {
        window.setWindowIcon(*icon);
    } else if (!QApplication::windowIcon().isNull()) {
        window.setWindowIcon(QApplication::windowIcon());
    }
}

void setBorderlessWindow(QWidget& window)
{
    // Freezes the size the window has at this moment, so any resize() has to come first.
    window.setFixedSize(window.size());
}

void centerOnScreen(QWidget& window)
{
    QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // The frame includes title bar and borders, and move() places the frame's corner, so the
    // decorated window is centred.
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void setTextColour(QLabel& label, const QColor& colour)
{
    // Editing a copy of the label's own palette keeps its other colours.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

QLabel* makeLabel(const QString& text, const LabelStyle& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(style.alignment);
    setTextColour(*label, style.colour);
    QFont font = label->font();
    if (style.pixelSize > 0) {
        // Capping before the cast keeps a 64-bit size within int: 5000 becomes 4096, 14 stays 14.
        font.setPixelSize(static_cast<int>(std::min<std::int64_t>(style.pixelSize, 4096)));
    }
    font.setBold(style.bold);
    label->setFont(font);
    return label;
}

} // namespace vorn
