#pragma once

#include <QString>

#include <cstdint>

class QWidget;

namespace vorn {

// Window-modal message boxes over `window` that return at once; the text is plain text.
void showErrorDialog(QWidget& window, const QString& text);

// The information dialog of a reached game instance limit.
void showLimitDialog(QWidget& window, std::int64_t limit);

} // namespace vorn
