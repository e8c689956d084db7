/*
 * Turns one configured button entry into a widget whose click runs the entry's action. The action
 * is parsed once while building, but the launcher configuration is read again at each click that
 * needs it. Windows are opened only through the given openers, and an empty opener is skipped.
 */
#include "gui/widgets/configured_button.h"

#include "core/platform/process.h"
#include "core/platform/shell.h"
#include "core/window/buttons.h"
#include "core/window/game_process.h"
#include "gui/common/launch_report.h"
#include "gui/common/window_setup.h"
#include "gui/widgets/button_widget.h"

#include <QPushButton>

namespace vorn {
namespace {

void launchFromButton(QWidget& window, const ButtonConfig& entry)
{
    const GameSection game = launcherConfig().Game;
    const LaunchOutcome outcome = launchGame(game, launchArgumentsFor(entry, game));
    if (reportLaunch(window, outcome, nullptr)) {
        // Nothing depends on its end; it is only reaped.
        platform::releaseProcess(outcome.process);
    }
}

} // namespace

QWidget* createButtonFromConfig(QWidget& window, const ButtonConfig& entry,
                                const WindowOpeners& open)
{
    const ButtonAction action = parseButtonAction(entry.Action);
    // The entry and the openers are copied because the click comes long after this function has
    // returned. The window is held by reference and must outlive the button.
    auto onTapped = [&window, open, entry, action] {
        switch (action) {
        case ButtonAction::LaunchGame:
            // The window is hidden even when no update opener was given.
            window.hide();
            if (open.updateWindow) {
                open.updateWindow();
            }
            break;
        case ButtonAction::LaunchGameArgs:
            launchFromButton(window, entry);
            break;
        case ButtonAction::OpenUrl:
        case ButtonAction::Custom:
            // Without a target, the click does nothing.
            if (auto target = shellTargetFor(entry, action, launcherConfig().Features)) {
                platform::openWithShell(*target);
            }
            break;
        case ButtonAction::ShowWiki:
            if (open.wiki) {
                open.wiki();
            }
            break;
        case ButtonAction::Nothing:
            break;
        }
    };

    if (!entry.BackgroundImage.empty()) {
        return NewCustomButton(entry.Text, entry.BackgroundImage, toQColor(buttonTextColor(entry)),
                               buttonFontSize(entry), std::move(onTapped));
    }
    auto* button = new QPushButton(QString::fromStdString(entry.Text));
    // The button is the connection's context, so the handler is dropped together with it.
    QObject::connect(button, &QPushButton::clicked, button, std::move(onTapped));
    return button;
}

} // namespace vorn
