#include "core/updater/report/update_page.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(UpdatePageLook, TitleRule)
{
    struct Case {
        const char* pageTitle;
        const char* launcherTitle;
        const char* expected;
    };
    const Case cases[] = {{"Yama", "Vorn", "Yama"},
                          {"", "Vorn", "Vorn - Güncelleyici"},
                          {"", "", "VornTR Güncelleyici"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        LauncherConfig config;
        config.UpdatePage.Title = c.pageTitle;
        config.Launcher.Title = c.launcherTitle;
        EXPECT_EQ(updatePageLook(config).title, c.expected);
    }
}

TEST(UpdatePageLook, ColoursSizesAndDefaults)
{
    LauncherConfig empty;
    const UpdatePageLook d = updatePageLook(empty);
    EXPECT_EQ(d.titleColor, (Rgba{0, 120, 150, 155}));
    EXPECT_EQ(d.statusColor, (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(d.progressColor, (Rgba{204, 204, 204, 255}));
    EXPECT_EQ(d.titleSize, 24);
    EXPECT_EQ(d.statusSize, 11);
    EXPECT_EQ(d.progressSize, 9);
    EXPECT_EQ(d.statusText, "Dosyalar kontrol ediliyor...");
    EXPECT_FALSE(d.progressText.has_value());
    EXPECT_EQ(d.backgroundType, "image");
    EXPECT_EQ(d.backgroundPath, "main.png");
    EXPECT_EQ(d.width, 700);
    EXPECT_EQ(d.height, 500);

    LauncherConfig c;
    c.UpdatePage.TitleColor = "#ffffff";
    c.UpdatePage.StatusColor = "#zz0000";
    c.UpdatePage.ProgressColor = "#102030";
    c.UpdatePage.TitleSize = -3;
    c.UpdatePage.StatusSize = 15;
    c.UpdatePage.ProgressText = "İlerleme";
    c.Launcher.Background = {"gif", "tema.gif"};
    c.Launcher.Width = 0;
    c.Launcher.Height = 640;
    const UpdatePageLook l = updatePageLook(c);
    EXPECT_EQ(l.titleColor, (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(l.statusColor, (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(l.progressColor, (Rgba{16, 32, 48, 255}));
    EXPECT_EQ(l.titleSize, -3);
    EXPECT_EQ(l.statusSize, 15);
    EXPECT_EQ(l.progressText, "İlerleme");
    EXPECT_EQ(l.backgroundType, "gif");
    EXPECT_EQ(l.backgroundPath, "tema.gif");
    EXPECT_EQ(l.width, 700);
    EXPECT_EQ(l.height, 640);

    c.UpdatePage.Background = {"GIF", "other.png"};
    EXPECT_EQ(updatePageLook(c).backgroundType, "GIF");
    EXPECT_EQ(updatePageLook(c).backgroundPath, "other.png");
}

TEST(UpdatePageLook, PlayArgumentsFallBackToTheDefaultToken)
{
    LauncherConfig defaults;
    ASSERT_TRUE(parseLauncherConfig(launcherConfigJSON, defaults).ok());
    const std::vector<std::string> token{defaults.Game.LaunchArgs};
    struct Case {
        const char* launchArgs;
        std::vector<std::string> expected;
    };
    const Case cases[] = {{"", token}, {"  \t ", token}, {"a  b", {"a", "b"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launchArgs);
        GameSection game;
        game.LaunchArgs = c.launchArgs;
        EXPECT_EQ(playButtonArguments(game), c.expected);
    }
}

TEST(UpdatePageLook, ProgramsEndedOnClose)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(programsToEndOnClose("Vorn.exe"), (Names{"Vorn.exe", "VornPlus.exe", "vorplus.exe"}));
    EXPECT_EQ(programsToEndOnClose("vorn.exe"), (Names{"vorn.exe"}));
    EXPECT_EQ(programsToEndOnClose("Other.exe"), (Names{"Other.exe"}));
}

} // namespace
} // namespace vorn
