/*
 * Draws a picture scaled to its widget and decodes built-in pictures. The content's minimum size
 * serves as both size hints and is independent of the picture, so a new picture repaints but does
 * not move the layout.
 */
#include "gui/widgets/picture_view.h"

#include "core/media/embedded_pictures.h"

#include <QPainter>

namespace vorn {

PictureView::PictureView(QWidget* parent, Mode mode)
    : QWidget(parent)
    , mode(mode)
{
    // Mouse events go to the widget underneath, so a picture laid over a button or a click area
    // does not swallow clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PictureView::setImage(QImage image)
{
    picture = std::move(image);
    update();
}

void PictureView::setMode(Mode newMode)
{
    mode = newMode;
    update();
}

void PictureView::setMinimumContentSize(QSize size)
{
    minimumContent = size;
    updateGeometry();
}

QSize PictureView::sizeHint() const
{
    return minimumContent;
}

QSize PictureView::minimumSizeHint() const
{
    return minimumContent;
}

void PictureView::paintEvent(QPaintEvent*)
{
    if (picture.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect target = rect();
    if (mode == Mode::Fit) {
        // A 400 by 200 picture in a 300 by 300 widget becomes 300 by 150 and is centred, leaving
        // 75 pixels above and below.
        const QSize fitted = picture.size().scaled(target.size(), Qt::KeepAspectRatio);
        target = QRect(QPoint(0, 0), fitted);
        target.moveCenter(rect().center());
    }
    painter.drawImage(target, picture);
}

std::optional<QImage> getEmbeddedImage(const std::string& path)
{
    const auto picture = findEmbeddedPicture(path);
    if (!picture) {
        return std::nullopt;
    }
    return QImage::fromData(reinterpret_cast<const uchar*>(picture->bytes.data()),
                            static_cast<int>(picture->bytes.size()), "PNG");
}

} // namespace vorn
