#include "core/updater/report/update_page.h"

#include "core/common/text.h"

namespace vorn {
namespace {

std::int64_t sizeOr(std::int64_t size, std::int64_t fallback)
{
    return size == 0 ? fallback : size;
}

} // namespace

UpdatePageLook updatePageLook(const LauncherConfig& config)
{
    const UpdatePageSection& page = config.UpdatePage;
    UpdatePageLook look;
    if (!page.Title.empty()) {
        look.title = page.Title;
    } else if (!config.Launcher.Title.empty()) {
        look.title = config.Launcher.Title + " - Güncelleyici";
    } else {
        look.title = "VornTR Güncelleyici";
    }
    // The title's default is given with its colour channels premultiplied by alpha.
    look.titleColor = parseHexColor(page.TitleColor).orDefault(Rgba{0, 120, 150, 155});
    look.titleSize = sizeOr(page.TitleSize, 24);
    look.statusText = page.StatusText.empty() ? "Dosyalar kontrol ediliyor..." : page.StatusText;
    look.statusColor = parseHexColor(page.StatusColor).orDefault(Rgba{255, 255, 255, 255});
    look.statusSize = sizeOr(page.StatusSize, 11);
    if (!page.ProgressText.empty()) {
        look.progressText = page.ProgressText;
    }
    look.progressColor = parseHexColor(page.ProgressColor).orDefault(Rgba{204, 204, 204, 255});
    look.progressSize = sizeOr(page.ProgressSize, 9);

    look.backgroundType = !page.Background.Type.empty() ? page.Background.Type
                          : !config.Launcher.Background.Type.empty()
                              ? config.Launcher.Background.Type
                              : "image";
    look.backgroundPath = !page.Background.Path.empty() ? page.Background.Path
                          : !config.Launcher.Background.Path.empty()
                              ? config.Launcher.Background.Path
                              : "main.png";
    look.width = config.Launcher.Width < 1 ? 700 : static_cast<int>(config.Launcher.Width);
    look.height = config.Launcher.Height < 1 ? 500 : static_cast<int>(config.Launcher.Height);
    return look;
}

std::vector<std::string> playButtonArguments(const GameSection& game)
{
    std::vector<std::string> arguments = splitFields(game.LaunchArgs);
    if (!arguments.empty()) {
        return arguments;
    }
    LauncherConfig defaults;
    (void)parseLauncherConfig(launcherConfigJSON, defaults);
    return splitFields(defaults.Game.LaunchArgs);
}

std::vector<std::string> programsToEndOnClose(const std::string& gameExe)
{
    if (gameExe == "Vorn.exe") {
        return {"Vorn.exe", "VornPlus.exe", "vorplus.exe"};
    }
    return {gameExe};
}

} // namespace vorn
