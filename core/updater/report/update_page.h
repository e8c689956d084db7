#pragma once

#include "core/launcher/color.h"
#include "core/launcher/config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// How the update window looks, worked out once from the configuration when it is built.
struct UpdatePageLook {
    std::string title;
    Rgba titleColor; // premultiplied by alpha
    std::int64_t titleSize = 0;
    std::string statusText;
    Rgba statusColor;
    std::int64_t statusSize = 0;
    std::optional<std::string> progressText;
    Rgba progressColor;
    std::int64_t progressSize = 0;
    std::string backgroundType;
    std::string backgroundPath;
    int width = 0;
    int height = 0;
};

UpdatePageLook updatePageLook(const LauncherConfig& config);

// The arguments of the window's own play button: the configured launch arguments split on white
// space, or, when they are blank, the default configuration's launch token.
std::vector<std::string> playButtonArguments(const GameSection& game);

// The programs that closing the update window ends.
std::vector<std::string> programsToEndOnClose(const std::string& gameExe);

} // namespace vorn
