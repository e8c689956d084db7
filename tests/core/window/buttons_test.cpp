/*
 * Checks how the strings and numbers configured for a button turn into what a press does and how
 * its caption looks. The action name is first parsed into an enum value, and that value, the
 * button's address and the site address then decide what is handed to the shell. Launch arguments
 * and caption style are worked out separately, each with its own fallback.
 */
#include "core/window/buttons.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Case and trailing spaces count, and a name that is not in the list becomes Nothing instead of an
// error. Two names, "open_url" and "open_site", lead to the same action.
TEST(ButtonActions, NamesCompareExactly)
{
    struct Case {
        const char* name;
        ButtonAction action;
    };
    const Case cases[] = {{"launch_game", ButtonAction::LaunchGame},
                          {"launch_game_args", ButtonAction::LaunchGameArgs},
                          {"open_url", ButtonAction::OpenUrl},
                          {"open_site", ButtonAction::OpenUrl},
                          {"show_wiki", ButtonAction::ShowWiki},
                          {"custom", ButtonAction::Custom},
                          {"Open_Url", ButtonAction::Nothing},
                          {"open_url ", ButtonAction::Nothing},
                          {"", ButtonAction::Nothing},
                          {"quit", ButtonAction::Nothing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseButtonAction(c.name), c.action);
    }
}

TEST(ButtonActions, ShellTargets)
{
    const std::string site = "https://www.example.com/VornTR";
    struct Case {
        const char* action;
        const char* url;
        std::string siteURL;
        std::optional<std::string> target;
    };
    // The button's own address comes first and the site address fills in only for the OpenUrl
    // action; with both empty there is no target. A custom button has no such fallback, and
    // launching the game gives no target even when an address is set.
    const Case cases[] = {
        {"open_url", "https://a/b", site, "https://a/b"},
        {"open_url", "", site, site},
        {"open_site", "", site, site},
        {"open_url", "", "", std::nullopt},
        {"custom", "ayarlar.exe", site, "ayarlar.exe"},
        {"custom", "", site, std::nullopt},
        {"launch_game", "https://a/b", site, std::nullopt},
        {"Open_Url", "https://a/b", site, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.url);
        ButtonConfig button;
        button.URL = c.url;
        FeaturesSection features;
        features.SiteURL = c.siteURL;
        EXPECT_EQ(shellTargetFor(button, parseButtonAction(c.action), features), c.target);
    }
}

TEST(ButtonActions, LaunchArguments)
{
    using Args = std::vector<std::string>;
    struct Case {
        const char* url;
        const char* launchArgs;
        Args expected;
    };
    // The button's text replaces the configured arguments as soon as it is not empty, even if it
    // is all blanks: three spaces give no arguments, not "ignored". Quotes do not group words, so
    // "quoted words" in quotes is split in two, each half keeping its quote.
    const Case cases[] = {
        {"first    second", "token", {"first", "second"}},
        {"", "q7Rk2mVx9TbN4sLw8ZcH3p", {"q7Rk2mVx9TbN4sLw8ZcH3p"}},
        {"", "", {}},
        {"   ", "ignored", {}},
        {"", " \t ", {}},
        {"\ta\u00a0b\u3000c\n", "", {"a", "b", "c"}},
        {"; rm -rf ~", "", {";", "rm", "-rf", "~"}},
        {"\"quoted words\"", "", {"\"quoted", "words\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ButtonConfig button;
        button.URL = c.url;
        GameSection game;
        game.LaunchArgs = c.launchArgs;
        EXPECT_EQ(launchArgumentsFor(button, game), c.expected);
    }
}

TEST(ButtonActions, CaptionColourAndSize)
{
    const Rgba white{255, 255, 255, 255};
    struct Case {
        const char* color;
        std::int64_t fontSize;
        Rgba expectedColor;
        float expectedSize;
    };
    // A colour needs six hex digits, so "#abc" falls back to white, while "#102030" reads as 16,
    // 32, 48. Sizes of zero or below become 12; a size of 1 is kept.
    const Case cases[] = {{"", 0, white, 12},
                          {"#abc", -3, white, 12},
                          {"#102030", 18, {16, 32, 48, 255}, 18},
                          {"#ffffff", 1, white, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        ButtonConfig button;
        button.TextColor = c.color;
        button.FontSize = c.fontSize;
        EXPECT_EQ(buttonTextColor(button), c.expectedColor);
        EXPECT_EQ(buttonFontSize(button), c.expectedSize);
    }
}

} // namespace
} // namespace vorn
