#pragma once

#include <QColor>
#include <QSize>

#include <string>

namespace vorn::test {

// The bytes of a JPEG picture of `size` in one colour, as a server would send it. `quality` is
// QImage::save's: -1 leaves Qt's default.
std::string jpegBytes(QSize size, const QColor& fill, int quality = -1);

} // namespace vorn::test
