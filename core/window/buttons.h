#pragma once

#include "core/launcher/color.h"
#include "core/launcher/config.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// What a configured button does when tapped. Names compare exactly, letter case included.
enum class ButtonAction { LaunchGame, LaunchGameArgs, OpenUrl, ShowWiki, Custom, Nothing };

ButtonAction parseButtonAction(std::string_view action);

// What an "open_url", "open_site" or "custom" button opens with the shell, or nothing.
std::optional<std::string> shellTargetFor(const ButtonConfig& button, ButtonAction action,
                                          const FeaturesSection& features);

// The game's arguments for a "launch_game_args" button: its url when set, else the configured
// launch arguments, split on runs of white space. No quoting is recognised.
std::vector<std::string> launchArgumentsFor(const ButtonConfig& button, const GameSection& game);

// The caption of an image button: its colour (white when unset or unreadable) and size (12 when
// 0 or less).
Rgba buttonTextColor(const ButtonConfig& button);
float buttonFontSize(const ButtonConfig& button);

} // namespace vorn
