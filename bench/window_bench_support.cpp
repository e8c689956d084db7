#include "bench/window_bench_support.h"

#include "core/launcher/config.h"
#include "gui/updater/update_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>

namespace vorn::bench {
namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "game_bench";
    static char* argv[] = {name, nullptr};
    static const std::unique_ptr<QApplication> app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *app;
}

// The status line's text once the pass has ended, in step or not; empty while it runs.
QString outcome(const QWidget& window)
{
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        const QString text = label->text();
        if (text == QStringLiteral("Güncel! Oyuna hazırsın.") || text.contains("hatası") ||
            text.contains("alınamadı")) {
            return text;
        }
    }
    return {};
}

} // namespace

Status runPassInWindow(const std::filesystem::path& folder, const std::string& listUrl)
{
    QApplication& app = application();
    std::filesystem::current_path(folder);
    LauncherConfig config;
    config.Server.FilelistURL = listUrl;
    config.Features.AutoUpdate = true;
    setLauncherConfig(std::move(config));
    const QWidgetList before = QApplication::topLevelWidgets();
    StartUpdateGUI(app, nullptr);
    QWidget* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!before.contains(widget)) {
            window = widget;
        }
    }
    if (window == nullptr) {
        return Error{"no update window"};
    }
    // The pass's end, looked for at the screen's pace, as a player would see it.
    QEventLoop loop;
    QString ended;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ended = outcome(*window);
        if (!ended.isEmpty()) {
            loop.quit();
        }
    });
    // A pass that does not end within a bound ends the measurement with what the window shows.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            ended += label->text() + QStringLiteral(" | ");
        }
        loop.quit();
    });
    poll.start(16);
    bound.start(std::chrono::minutes(5));
    loop.exec();
    delete window;
    if (ended != QStringLiteral("Güncel! Oyuna hazırsın.")) {
        return Error{"the update window did not end in step: " + ended.toStdString()};
    }
    return {};
}

} // namespace vorn::bench
