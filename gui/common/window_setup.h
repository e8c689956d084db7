#pragma once

#include "core/launcher/color.h"

#include <QColor>
#include <QString>

class QIcon;
class QLabel;
class QWidget;

namespace vorn {

QColor toQColor(Rgba c);

// Gives a top-level window `icon`, or the application's icon when `icon` is null and the
// application has one.
void setWindowIconOrDefault(QWidget& window, const QIcon* icon);

// Makes the window's size fixed so the user cannot resize it; title bar and frame stay, as the
// configured "borderless" look has always been.
void setBorderlessWindow(QWidget& window);

// Moves a top-level window to the middle of its screen's available area.
void centerOnScreen(QWidget& window);

// How a line of text in a launcher window looks. A pixel size of 0 or less keeps the standard
// size, since Qt draws no text of such a size.
struct LabelStyle {
    QColor colour;
    std::int64_t pixelSize = 0;
    bool bold = false;
    Qt::Alignment alignment = Qt::AlignCenter;
};

// A label that shows `text` as plain text: configured and downloaded texts are never read as
// markup.
QLabel* makeLabel(const QString& text, const LabelStyle& style, QWidget* parent);
void setTextColour(QLabel& label, const QColor& colour);

} // namespace vorn
