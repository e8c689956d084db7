/*
 * Turns a button entry of the configuration into a widget and runs the entry's action when it is
 * tapped. The action name is parsed once, while the button is built; the tap then leads to the
 * update window, a game start, the shell or the wiki. A start that fails or meets the instance
 * limit ends in a message box over the window. The tap handler keeps references to the window and
 * the application, so both must outlive the button.
 */
#include "gui/window/button_actions.h"

#include "core/platform/process.h"
#include "core/platform/shell.h"
#include "gui/updater/update_window.h"
#include "gui/widgets/button_widget.h"
#include "gui/wiki/wiki_dialog.h"
#include "core/window/buttons.h"
#include "core/window/game_process.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <optional>

namespace vorn {
namespace {

// open() returns at once, so the box lives on the heap and deletes itself when closed; callers get
// no answer back.
void showDialog(QWidget& window, QMessageBox::Icon kind, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(kind, title, text, QMessageBox::Ok, &window);
    // Error texts are shown as they are; Qt would otherwise guess the format and might render one
    // with tags as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void launchFromButton(QWidget& window, const ButtonConfig& entry)
{
    // Read at the tap, so the game settings are those in force now, while `entry` is the copy
    // taken when the button was built.
    const LauncherConfig config = launcherConfig();
    const LaunchOutcome outcome = launchGame(config.Game, launchArgumentsFor(entry, config.Game));
    switch (outcome.kind) {
    case LaunchOutcome::Kind::Started:
        // Nothing depends on its end; it is only reaped.
        platform::releaseProcess(outcome.process);
        break;
    case LaunchOutcome::Kind::LimitReached:
        showLimitDialog(window, outcome.limit);
        break;
    case LaunchOutcome::Kind::CountFailed:
        showDialog(window, QMessageBox::Critical, QStringLiteral("Hata"),
                   QStringLiteral("Oyun durumu kontrol edilemedi: ") +
                       QString::fromStdString(outcome.error));
        break;
    case LaunchOutcome::Kind::StartFailed:
        showDialog(window, QMessageBox::Critical, QStringLiteral("Hata"),
                   QString::fromStdString(outcome.error));
        break;
    }
}

} // namespace

void showLimitDialog(QWidget& window, std::int64_t limit)
{
    showDialog(window, QMessageBox::Information, QStringLiteral("Uyarı"),
               QStringLiteral("Maksimum oyun sayısına (%1) ulaşıldı.\nYeni oyun başlatılamaz.")
                   .arg(limit));
}

void openUpdateWindowFrom(QWidget& window, QApplication& app, const QIcon* icon)
{
    window.hide();
    StartUpdateGUI(app, icon);
}

QWidget* createButtonFromConfig(QWidget& window, QApplication& app, const QIcon* icon,
                                const ButtonConfig& entry)
{
    // The handler keeps its own copy, as it may run after the caller's icon is gone; a null icon
    // becomes nullopt and is passed on as null.
    const std::optional<QIcon> windowIcon = icon != nullptr ? std::optional(*icon) : std::nullopt;
    const ButtonAction action = parseButtonAction(entry.Action);
    auto onTapped = [&window, &app, windowIcon, entry, action] {
        switch (action) {
        case ButtonAction::LaunchGame:
            openUpdateWindowFrom(window, app, windowIcon ? &*windowIcon : nullptr);
            break;
        case ButtonAction::LaunchGameArgs:
            launchFromButton(window, entry);
            break;
        case ButtonAction::OpenUrl:
        case ButtonAction::Custom:
            // Both actions share this path; without a target the tap does nothing.
            if (auto target =
                    shellTargetFor(entry, action, FeaturesSection(launcherConfig().Features))) {
                platform::openWithShell(*target);
            }
            break;
        case ButtonAction::ShowWiki:
            showWikiDialog(app, windowIcon ? &*windowIcon : nullptr);
            break;
        case ButtonAction::Nothing:
            break;
        }
    };

    if (!entry.BackgroundImage.empty()) {
        const Rgba c = buttonTextColor(entry);
        return NewCustomButton(entry.Text, entry.BackgroundImage, QColor(c.r, c.g, c.b, c.a),
                               buttonFontSize(entry), std::move(onTapped));
    }
    // Made without a parent, so the caller has to adopt it.
    auto* button = new QPushButton(QString::fromStdString(entry.Text));
    QObject::connect(button, &QPushButton::clicked, button, std::move(onTapped));
    return button;
}

} // namespace vorn
