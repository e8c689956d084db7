#include "tests/support/gui/gui_test.h"

#include "core/window/game_process.h"
#include "gui/common/exit_watch.h"
#include "tests/support/fake_game.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::test {

void GuiTest::TearDown()
{
    // Windows start the process's exit watcher; each test starts from none.
    stopExitWatcher();
    closeAllWindows();
    if (!gameName.empty()) {
        tellGameToQuit(".", gameName);
        // The game looks for its quit file every 20 ms; it must see it before the folder goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    {
        const std::lock_guard lock(cmds.mutex);
        cmds.processes.clear();
    }
    gameStarted = false;
    LauncherTest::TearDown();
}

void GuiTest::closeAllWindows()
{
    // A window deletes the windows it owns (a message box, a viewer) with it, so each one is
    // held by a guarded pointer that tells whether it is already gone.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        windows.emplace_back(w);
    }
    for (const QPointer<QWidget>& w : windows) {
        delete w.data();
    }
    // What they and their tasks left queued (deferred deletions, posted results, a request to
    // quit) is handled now rather than in the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

std::vector<QWidget*> GuiTest::windowsNamed(const QString& name)
{
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name) {
            found.push_back(w);
        }
    }
    return found;
}

QWidget* GuiTest::windowNamed(const QString& name)
{
    const std::vector<QWidget*> found = windowsNamed(name);
    return found.empty() ? nullptr : found.front();
}

std::string GuiTest::installGame()
{
    gameName = uniqueGameName();
    installFakeGame(".", gameName);
    configure([&](LauncherConfig& config) { config.Game.Executable = gameName; });
    return gameName;
}

} // namespace vorn::test
