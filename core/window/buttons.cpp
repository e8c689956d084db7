/*
 * Turns a button's configuration into what a tap and the caption need: an action, a shell target,
 * launch arguments, a text colour and a font size. The functions keep no state. shellTargetFor
 * relies on the action that parseButtonAction gives, so the name is parsed first.
 */
#include "core/window/buttons.h"

#include "core/common/text.h"

namespace vorn {

ButtonAction parseButtonAction(std::string_view action)
{
    if (action == "launch_game") {
        return ButtonAction::LaunchGame;
    }
    if (action == "launch_game_args") {
        return ButtonAction::LaunchGameArgs;
    }
    if (action == "open_url" || action == "open_site") {
        return ButtonAction::OpenUrl;
    }
    if (action == "show_wiki") {
        return ButtonAction::ShowWiki;
    }
    if (action == "custom") {
        return ButtonAction::Custom;
    }
    return ButtonAction::Nothing;
}

std::optional<std::string> shellTargetFor(const ButtonConfig& button, ButtonAction action,
                                          const FeaturesSection& features)
{
    // The button's own URL wins. Without one, an OpenUrl button falls back to features.SiteURL,
    // while a Custom button gives nothing.
    if (!button.URL.empty() &&
        (action == ButtonAction::OpenUrl || action == ButtonAction::Custom)) {
        return button.URL;
    }
    if (action == ButtonAction::OpenUrl && !features.SiteURL.empty()) {
        return features.SiteURL;
    }
    return std::nullopt;
}

std::vector<std::string> launchArgumentsFor(const ButtonConfig& button, const GameSection& game)
{
    // A set URL replaces LaunchArgs completely; the two are never merged.
    return splitFields(button.URL.empty() ? game.LaunchArgs : button.URL);
}

Rgba buttonTextColor(const ButtonConfig& button)
{
    const Rgba white{255, 255, 255, 255};
    return button.TextColor.empty() ? white : parseHexColor(button.TextColor).rgba;
}

float buttonFontSize(const ButtonConfig& button)
{
    return button.FontSize <= 0 ? 12.0F : static_cast<float>(button.FontSize);
}

} // namespace vorn
