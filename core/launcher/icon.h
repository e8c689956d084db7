#pragma once

#include <optional>
#include <string>

namespace vorn {

// The bytes of the application icon: the first of the configured icon path (when set),
// "icon.png" and "icon.ico" that can be read whole. A candidate that cannot be read is passed
// over silently.
std::optional<std::string> readIconFile(const std::string& configuredIcon);

} // namespace vorn
