/*
 * Sizes and draws a button from a picture, a caption or both. NewCustomButton settles where the
 * picture comes from: a built-in one is decoded at once, while a file is only noted by its path
 * and read in the first paintEvent. The size hints ask whether a picture source exists, not
 * whether it decodes, so layout reads no file.
 */
#include "gui/widgets/button_widget.h"

#include "core/media/picture_path.h"
#include "gui/widgets/picture_view.h"

#include <QPainter>

#include <algorithm>

namespace vorn {

CustomButton::CustomButton(const QString& text, Picture picture, const QColor& textColor,
                           float fontSize, std::function<void()> onTapped, QWidget* parent)
    : QAbstractButton(parent)
    , picture(std::move(picture))
    , captionColor(textColor)
    , fontSize(fontSize)
{
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    // An empty function is not connected, since calling one throws std::bad_function_call.
    if (onTapped) {
        connect(this, &QAbstractButton::clicked, this,
                [onTapped = std::move(onTapped)] { onTapped(); });
    }
}

QFont CustomButton::captionFont() const
{
    QFont captionFont = font();
    if (fontSize > 0) {
        // 14.6 becomes 15 pixels. A size such as 0.3 rounds to 0, which Qt rejects as a pixel
        // size, hence the lower bound of 1.
        captionFont.setPixelSize(std::max(1, qRound(fontSize)));
    }
    return captionFont;
}

QSize CustomButton::sizeHint() const
{
    return minimumSizeHint();
}

QSize CustomButton::minimumSizeHint() const
{
    // A stretched picture asks for no room of its own; a caption alone asks for its text's size.
    QSize size(0, 0);
    if (!hasBackgroundImage() && !text().isEmpty()) {
        size = QFontMetrics(captionFont()).size(Qt::TextSingleLine, text());
    }
    return size.expandedTo(QSize(1, 1));
}

const QImage& CustomButton::backgroundImage()
{
    // The result is stored even when it is null, so an unreadable file is tried once and not again
    // at every repaint.
    if (!picture.image && picture.filePath) {
        picture.image = QImage(*picture.filePath);
    }
    // Shared by all buttons without a picture, so that a reference can be returned in that case
    // too.
    static const QImage none;
    return picture.image ? *picture.image : none;
}

void CustomButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage& image = backgroundImage();
    if (!image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), image);
    }
    if (!text().isEmpty()) {
        painter.setFont(captionFont());
        painter.setPen(captionColor);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
}

CustomButton* NewCustomButton(const std::string& text, const std::string& bgImagePath,
                              const QColor& textColor, float fontSize,
                              std::function<void()> onTapped, QWidget* parent)
{
    CustomButton::Picture picture;
    if (!bgImagePath.empty()) {
        if (auto embedded = getEmbeddedImage(bgImagePath)) {
            picture.image = std::move(*embedded);
        } else if (auto file = findPictureFile(bgImagePath)) {
            picture.filePath = QString::fromStdString(*file);
        }
    }
    return new CustomButton(QString::fromStdString(text), std::move(picture), textColor, fontSize,
                            std::move(onTapped), parent);
}

} // namespace vorn
