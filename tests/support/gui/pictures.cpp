/*
 * Encodes a single-colour picture as JPEG in memory through Qt's image writer, and throws when
 * writing fails so that an empty result does not pass for a picture.
 */
#include "tests/support/gui/pictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <stdexcept>

namespace vorn::test {

std::string jpegBytes(QSize size, const QColor& fill, int quality)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", quality)) {
        throw std::runtime_error("Qt could not write a JPEG picture");
    }
    return bytes.toStdString();
}

} // namespace vorn::test
