#include "widgets/image_view.h"

#include <QPainter>

namespace vorn {

ImageView::ImageView(QWidget* parent, Mode mode)
    : QWidget(parent)
    , mode(mode)
{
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
        const QSize fitted = picture.size().scaled(target.size(), Qt::KeepAspectRatio);
        target = QRect(QPoint(0, 0), fitted);
        target.moveCenter(rect().center());
    }
    painter.drawImage(target, picture);
}

} // namespace vorn
