/*
 * Checks how JSON text becomes a LauncherConfig, how loading chooses between the embedded text and
 * a file, and how hex colours are read. parseLauncherConfig fills a struct owned by the test,
 * while loadLauncherConfig changes the configuration that launcherConfig() returns. That one is
 * shared by all loads within a test, so several tests reset it with setLauncherConfig({}) to prove
 * where a value came from.
 */
#include "core/launcher/color.h"
#include "core/launcher/config.h"
#include "tests/support/launcher_test.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

class ConfigTest : public test::LauncherTest {};

// The expected values repeat the built-in text, so a change there has to be made here too.
TEST_F(ConfigTest, DefaultTextCarriesEveryConfiguredValue)
{
    LauncherConfig c;
    ASSERT_TRUE(parseLauncherConfig(launcherConfigJSON, c).ok());

    EXPECT_EQ(c.Launcher.Title, "VornTR Launcher v1");
    EXPECT_EQ(c.Launcher.Width, 700);
    EXPECT_EQ(c.Launcher.Height, 500);
    EXPECT_EQ(c.Launcher.Icon, "C:\\VornTR\\icon.ico");
    EXPECT_TRUE(c.Launcher.Borderless);
    EXPECT_EQ(c.Launcher.Background.Type, "gif");
    EXPECT_EQ(c.Launcher.Background.Path, "tema.gif");

    struct Expected {
        const char* action;
        int x, y;
        const char* image;
        const char* url;
    };
    // Listed in the order of the JSON array, since entries are compared by index. Only fields that
    // differ between buttons are here; the shared ones are asserted as constants in `check`.
    const Expected buttons[] = {
        {"launch_game", 550, 300, "oyna.png", ""},
        {"open_url", 550, 1, "des.png", "https://www.example.com/VornTR/support.php"},
        {"custom", 0, 300, "ayar.png", "ayarlar.exe"},
        {"open_url", 0, 0, "str.png", "https://www.example.com/VornTR"},
    };
    const Expected updateButtons[] = {
        {"launch_game_args", 550, 300, "oyna.png", ""},
        {"show_wiki", 550, 1, "2.png", ""},
    };
    // A failed ASSERT leaves only the lambda: a wrong count stops before anything is indexed out
    // of range, and the rest of the test still runs. `expected` is taken as auto so that it stays
    // an array and std::size can count it.
    auto check = [](const std::vector<ButtonConfig>& actual, const auto& expected) {
        ASSERT_EQ(actual.size(), std::size(expected));
        for (std::size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(i);
            const ButtonConfig& b = actual[i];
            EXPECT_EQ(b.Action, expected[i].action);
            EXPECT_EQ(b.X, expected[i].x);
            EXPECT_EQ(b.Y, expected[i].y);
            EXPECT_EQ(b.Width, 150);
            EXPECT_EQ(b.Height, 150);
            EXPECT_EQ(b.Text, "");
            EXPECT_EQ(b.BackgroundImage, expected[i].image);
            EXPECT_EQ(b.BackgroundColor, "#4a4a4a");
            EXPECT_EQ(b.TextColor, "#ffffff");
            EXPECT_EQ(b.FontSize, 12);
            EXPECT_EQ(b.URL, expected[i].url);
        }
    };
    check(c.Buttons, buttons);
    check(c.UpdatePage.Buttons, updateButtons);

    EXPECT_EQ(c.Server.IP, "");
    EXPECT_EQ(c.Server.Port, 0);
    EXPECT_EQ(c.Server.BaseURL, "");
    EXPECT_EQ(c.Server.FilelistURL, "");
    EXPECT_EQ(c.Game.Executable, "Vorn.exe");
    EXPECT_EQ(c.Game.MaxInstances, 2);
    EXPECT_EQ(c.Game.LaunchArgs.size(), 22U);
    // Only length and character set are checked, so another value of the same shape passes too.
    // The cast is needed because isalnum is undefined for negative char values.
    for (char ch : c.Game.LaunchArgs) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
    }
    EXPECT_TRUE(c.Features.AutoUpdate);
    EXPECT_TRUE(c.Features.ServerStatusCheck);
    EXPECT_TRUE(c.Features.ShowSiteButton);
    EXPECT_EQ(c.Features.SiteURL, "https://www.example.com/VornTR");

    EXPECT_EQ(c.UpdatePage.Title, "");
    EXPECT_EQ(c.UpdatePage.Background.Type, "image");
    EXPECT_EQ(c.UpdatePage.Background.Path, "main.png");
    EXPECT_EQ(c.UpdatePage.TitleColor, "#ff0000");
    EXPECT_EQ(c.UpdatePage.TitleSize, 24);
    EXPECT_EQ(c.UpdatePage.StatusText, "Dosyalar kontrol ediliyor...");
    EXPECT_EQ(c.UpdatePage.StatusColor, "#ff0000");
    EXPECT_EQ(c.UpdatePage.StatusSize, 11);
    EXPECT_EQ(c.UpdatePage.ProgressText, "");
    EXPECT_EQ(c.UpdatePage.ProgressColor, "#ff0000");
    EXPECT_EQ(c.UpdatePage.ProgressSize, 9);
    EXPECT_EQ(c.ServerStatus.X, 250);
    EXPECT_EQ(c.ServerStatus.Y, 435);
    EXPECT_EQ(c.ServerStatus.Color, "#80ff00");
    EXPECT_TRUE(c.FilesToDelete.empty());
}

// Keys match in any letter case, unknown keys are skipped whatever they hold, and null leaves the
// field at its empty value. A section that appears twice is merged: the second "launcher" adds the
// height and keeps title and width.
TEST_F(ConfigTest, ReadingRules)
{
    LauncherConfig c;
    ASSERT_TRUE(parseLauncherConfig(R"({
        "LAUNCHER": {"Title": "T", "wIdTh": 9007199254740993, "unknown": [1, {"x": 2}]},
        "launcher": {"height": -5},
        "Server_Status": {"x": null, "color": "#000000"},
        "Buttons": [{"ACTION": "open_url", "Url": "u"}, null],
        "game": {"max_instances": 9223372036854775807, "executable": null},
        "files_to_delete": ["a", null, "b"],
        "something_else": true
    } )",
                                    c)
                    .ok());
    EXPECT_EQ(c.Launcher.Title, "T");
    // This is 2^53 + 1, which a double cannot hold; reading through floating point would give a
    // number ending in 992.
    EXPECT_EQ(c.Launcher.Width, 9007199254740993);
    EXPECT_EQ(c.Launcher.Height, -5);
    EXPECT_EQ(c.ServerStatus.X, 0);
    EXPECT_EQ(c.ServerStatus.Color, "#000000");
    // A null element is not dropped: it becomes an entry with default fields, so later entries
    // keep their index. The same goes for the empty string in FilesToDelete below.
    ASSERT_EQ(c.Buttons.size(), 2U);
    EXPECT_EQ(c.Buttons[0].Action, "open_url");
    EXPECT_EQ(c.Buttons[0].URL, "u");
    EXPECT_EQ(c.Buttons[1].Action, "");
    EXPECT_EQ(c.Game.MaxInstances, 9223372036854775807);
    EXPECT_EQ(c.Game.Executable, "");
    EXPECT_EQ(c.FilesToDelete, (std::vector<std::string>{"a", "", "b"}));
    // Absent keys get the struct's defaults, not the values of the built-in text, where AutoUpdate
    // is true.
    EXPECT_FALSE(c.Features.AutoUpdate);
    EXPECT_TRUE(c.UpdatePage.Buttons.empty());
}

// One wrong value fails the whole document. Numbers must be written as integers, so 7e2 is refused
// although it equals 700, and 9223372036854775808 is one more than a signed 64-bit field can hold.
// An empty text, text after the document and a top-level array fail as well.
TEST_F(ConfigTest, WrongTypesFailTheDocument)
{
    const char* cases[] = {
        R"({"launcher": {"width": "700"}})",
        R"({"launcher": {"width": 700.5}})",
        R"({"launcher": {"width": 7e2}})",
        R"({"launcher": {"width": 9223372036854775808}})",
        R"({"launcher": {"title": false}})",
        R"({"launcher": []})",
        R"({"launcher": {"borderless": "true"}})",
        R"({"buttons": {"text": "x"}})",
        R"({"buttons": ["x"]})",
        R"({"files_to_delete": [1]})",
        R"([])",
        R"({"launcher": {}} trailing)",
        R"()",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        LauncherConfig c;
        auto error = parseLauncherConfig(text, c);
        // Must hold before error() is read on the next line.
        ASSERT_FALSE(error.ok());
        EXPECT_FALSE(error.error().text.empty());
    }
}

TEST_F(ConfigTest, DefaultTextWinsOverTheFile)
{
    // This file would fail to parse, so a successful load shows that its content was not used.
    test::writeFile("launcher_config.json", "{ not json");
    ASSERT_TRUE(loadLauncherConfig("launcher_config.json").ok());
    EXPECT_EQ(launcherConfig().Launcher.Title, "VornTR Launcher v1");

    setLauncherConfig({});
    // With an embedded text given, a missing file is no error.
    ASSERT_TRUE(loadLauncherConfig("absent.json", R"({"launcher": {"title": "x"}})").ok());
    EXPECT_EQ(launcherConfig().Launcher.Title, "x");
}

// The prefix of the message tells which source failed: the embedded text, a file that could not be
// opened, or a file that could not be parsed. An empty second argument makes the load turn to the
// file.
TEST_F(ConfigTest, LoadErrorTexts)
{
    // A broken embedded text is reported as such; the load does not go on to the file.
    auto embedded = loadLauncherConfig("launcher_config.json", "{");
    ASSERT_FALSE(embedded.ok());
    EXPECT_TRUE(embedded.error().text.starts_with("embedded config JSON parse hatası: "))
        << embedded.error().text;

    auto missing = loadLauncherConfig("absent.json", "");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "config dosyası okunamadı ve embedded config bulunamadı: open "
                                    "absent.json: No such file or directory");

    test::writeFile("bad.json", R"({"game": {"max_instances": "2"}})");
    auto bad = loadLauncherConfig("bad.json", "");
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().text.starts_with("config JSON parse hatası: ")) << bad.error().text;

    // Reset first, so the 3 below can only come from good.json.
    setLauncherConfig({});
    test::writeFile("good.json", R"({"game": {"max_instances": 3}})");
    ASSERT_TRUE(loadLauncherConfig("good.json", "").ok());
    EXPECT_EQ(launcherConfig().Game.MaxInstances, 3);
}

TEST_F(ConfigTest, NestingDeeperThanTheBoundIsRefused)
{
    // The document and "launcher" open two levels before the unknown key's value.
    auto withDepth = [](std::size_t depth) {
        return R"({"launcher": {"title": "deep", "unknown": )" + std::string(depth, '[') +
               std::string(depth, ']') + "}}";
    };
    struct Case {
        std::size_t depth;
        bool accepted;
    };
    // With the two outer objects, 62 arrays make 64 levels, which is just allowed, and 63 make 65.
    // The very deep case checks that the bound ends the reading early, where unbounded recursion
    // could exhaust the stack.
    const Case cases[] = {{62, true}, {63, false}, {100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const std::string text = withDepth(c.depth);
        test::writeFile("deep.json", text);
        // The accepted case leaves "deep" behind; without the reset the title check of the refused
        // cases would see it.
        setLauncherConfig({});
        auto fromFile = loadLauncherConfig("deep.json", "");
        auto embedded = loadLauncherConfig("absent.json", text);
        if (c.accepted) {
            ASSERT_TRUE(fromFile.ok()) << fromFile.error().text;
            ASSERT_TRUE(embedded.ok()) << embedded.error().text;
            EXPECT_EQ(launcherConfig().Launcher.Title, "deep");
        } else {
            ASSERT_FALSE(fromFile.ok());
            EXPECT_EQ(fromFile.error().text,
                      "config JSON parse hatası: json: nesting deeper than 64 levels");
            ASSERT_FALSE(embedded.ok());
            EXPECT_EQ(embedded.error().text,
                      "embedded config JSON parse hatası: json: nesting deeper than 64 levels");
            // A refused load must leave the configuration as it was, here the freshly reset one.
            EXPECT_EQ(launcherConfig().Launcher.Title, "");
        }
    }
}

// The fields that count come after 400000 unknown keys, so a reader that gave up early would keep
// "first" and a width of 0. It also shows that the last of repeated keys wins, even when their
// letter case differs.
TEST_F(ConfigTest, SectionWithManyUnknownKeysIsReadWhole)
{
    std::string text = R"({"launcher": {"title": "first")";
    for (int i = 0; i < 400000; ++i) {
        text += ",\"k" + std::to_string(i) + "\": [" + std::to_string(i) + "]";
    }
    text += R"(, "Title": "last", "width": 640}})";
    LauncherConfig c;
    ASSERT_TRUE(parseLauncherConfig(text, c).ok());
    EXPECT_EQ(c.Launcher.Title, "last");
    EXPECT_EQ(c.Launcher.Width, 640);
}

TEST(HexColor, Cases)
{
    const Rgba white{255, 255, 255, 255};
    struct Case {
        const char* text;
        Rgba rgba;
        bool fallback;
    };
    // A field is at most two characters wide, skipped white space included. "# 80ff00" is
    // therefore read as " 8", "0f" and "f0", which gives 8, 15 and 240, and the last 0 is left
    // over. Text after the third field is ignored, so "#80ff00ff" keeps alpha 255. "#80ff0" is
    // refused for being shorter than seven characters, and a line feed is not skipped as a blank
    // is.
    const Case cases[] = {
        {"#80ff00", {128, 255, 0, 255}, false},
        {"#80FF00", {128, 255, 0, 255}, false},
        {"#80ff00ff", {128, 255, 0, 255}, false},
        {"#80ff00 and more", {128, 255, 0, 255}, false},
        {"#ffffff", white, false},
        {"#000000", {0, 0, 0, 255}, false},
        {"# 80ff00", {8, 15, 240, 255}, false},
        {"#abc", white, true},
        {"80ff00", white, true},
        {"80ff00ff", white, true},
        {"#zz0000", white, true},
        {"#80ff0", white, true},
        {"#80ffzz", white, true},
        {"#\n80ff00", white, true},
        {"", white, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const HexColor color = parseHexColor(c.text);
        EXPECT_EQ(color.rgba, c.rgba);
        // The flag is needed because white is also a valid colour: "#ffffff" and a refused text
        // give the same rgba.
        EXPECT_EQ(color.fallback, c.fallback);
    }
    const Rgba grey{180, 180, 180, 255};
    // orDefault goes by the flag, so a white that was really configured is not replaced by the
    // grey.
    EXPECT_EQ(parseHexColor("#abc").orDefault(grey), grey);
    EXPECT_EQ(parseHexColor("#ffffff").orDefault(grey), white);
}

} // namespace
} // namespace vorn
