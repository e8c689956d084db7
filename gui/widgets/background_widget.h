#pragma once

#include <string>

class QWidget;

namespace vorn {

// A window background by its configured kind, compared exactly: "gif" an animated GIF, "video" a
// video thumbnail with automatic playback, anything else a still picture stretched over the
// window. With `embeddedFirst`, a still picture named like a built-in picture is that picture.
QWidget* makeBackground(const std::string& type, const std::string& path, bool embeddedFirst,
                        QWidget* parent);

} // namespace vorn
