#include "core/common/log.h"
#include "core/launcher/config.h"
#include "core/launcher/file_removal.h"
#include "core/launcher/icon.h"
#include "core/updater/install/launcher_handover.h"
#include "gui/common/restart.h"
#include "gui/window/main_window.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QStyleFactory>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

bool configFileIsAbsent()
{
    std::error_code error;
    (void)std::filesystem::status("launcher_config.json", error);
    return error == std::errc::no_such_file_or_directory;
}

std::optional<QIcon> resolveIcon()
{
    const auto bytes = vorn::readIconFile(vorn::launcherConfig().Launcher.Icon);
    if (!bytes) {
        return std::nullopt;
    }
    QPixmap pixmap;
    pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                        static_cast<uint>(bytes->size()));
    return QIcon(pixmap);
}

} // namespace

int main(int argc, char** argv)
{
    if (configFileIsAbsent()) {
        vorn::logLine("launcher_config.json bulunamadı, eski config formatı kullanılıyor");
    } else if (auto status = vorn::loadLauncherConfig("launcher_config.json"); !status.ok()) {
        vorn::logLine("Config yüklenirken hata: " + status.error().text);
        return 1;
    }

    // Qt reads its own options from the command line; the launcher takes none, so it hands Qt
    // the program name only.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    // The one switch the launcher reads is the one its own restart after an update adds; the other
    // arguments are passed on unread to the next restart.
    vorn::StartKind start = vorn::StartKind::Plain;
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == vorn::afterUpdateSwitch) {
            start = vorn::StartKind::AfterUpdate;
        } else {
            arguments.append(QString::fromLocal8Bit(argv[i]));
        }
    }
    // Read now: once an update has replaced the program, the system may no longer name it.
    vorn::rememberLaunchCommand({QCoreApplication::applicationFilePath(), arguments});
    // With the program, its libraries and Qt's platform plugin loaded, this launcher has started:
    // it confirms so to the one that updated it, and then removes that one's old files.
    if (vorn::takeOverFromOldLauncher(start) == vorn::StartVerdict::GiveUp) {
        std::fflush(stdout);
        return 0;
    }
    // One look on every system: the skin draws the windows, and Windows' own style would put the
    // progress bar's percentage beside the bar, in black on the skin's background.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const std::optional<QIcon> icon = resolveIcon();
    if (icon) {
        app.setWindowIcon(*icon);
    }

    vorn::deleteFilesOnStartup();

    // After an update of its own the player has already asked to play: straight on to the pass.
    const int status =
        vorn::StartGUI(app, icon ? &*icon : nullptr,
                       start == vorn::StartKind::AfterUpdate ? vorn::FirstWindow::Update
                                                             : vorn::FirstWindow::Main);
    // Windows own their long work (the update pass, animations): deleting them stops it and
    // waits for it, so nothing of theirs runs while the program ends.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        windows.append(window);
    }
    for (const QPointer<QWidget>& window : windows) {
        if (window && window->parentWidget() == nullptr) {
            delete window.data();
        }
    }
    std::fflush(stdout);
    return status;
}
