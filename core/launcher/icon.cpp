/*
 * Tries the configured icon path and then two fixed names, and returns the first file's bytes
 * without checking that they form an image.
 */
#include "core/launcher/icon.h"

#include "core/common/file_io.h"

namespace vorn {

std::optional<std::string> readIconFile(const std::string& configuredIcon)
{
    for (const std::string& candidate :
         {configuredIcon, std::string("icon.png"), std::string("icon.ico")}) {
        if (candidate.empty()) {
            continue;
        }
        if (auto bytes = readWholeFile(candidate)) {
            return std::move(*bytes);
        }
    }
    return std::nullopt;
}

} // namespace vorn
