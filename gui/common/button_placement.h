#pragma once

#include "core/launcher/config.h"

#include <functional>
#include <vector>

class QWidget;

namespace vorn {

// Builds every configured button with `make` into `layer`, each at its configured position and
// size, shown. Returns them in the order of `entries`.
std::vector<QWidget*>
placeConfiguredButtons(const std::vector<ButtonConfig>& entries, QWidget& layer,
                       const std::function<QWidget*(const ButtonConfig&)>& make);

} // namespace vorn
