/*
 * Paints one image scaled to the widget, and decodes embedded PNG pictures into images that can be
 * shown this way. The setters only store state and ask Qt for a repaint or a new layout.
 */
#include "widgets/image_view.h"

#include "widgets/resources.h"

#include <QPainter>

namespace vorn {

ImageView::ImageView(QWidget* parent, Mode mode)
    : QWidget(parent)
    , mode(mode)
{
    // Clicks pass through to whatever lies beneath the picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageView::setImage(QImage image)
{
    picture = std::move(image);
    update();
}

void ImageView::setMode(Mode newMode)
{
    mode = newMode;
    update();
}

void ImageView::setMinimumContentSize(QSize size)
{
    minimumContent = size;
    // Makes the parent layout ask for the size hints again.
    updateGeometry();
}

QSize ImageView::sizeHint() const
{
    return minimumContent;
}

QSize ImageView::minimumSizeHint() const
{
    return minimumContent;
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (picture.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect target = rect();
    if (mode == Mode::Fit) {
        // A 200x100 picture in a 300x300 widget becomes 300x150, centred; outside Fit mode it is
        // stretched over the whole widget.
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
    // Bytes that do not decode give a null image, not nullopt, and paintEvent draws nothing for
    // it.
    return QImage::fromData(reinterpret_cast<const uchar*>(picture->bytes.data()),
                            static_cast<int>(picture->bytes.size()), "PNG");
}

} // namespace vorn
