/*
 * Builds and shows the update window from the launcher configuration, with a built-in fallback for
 * each empty or zero setting, and returns without waiting for the window to close.
 */
#include "updater/update_window.h"

#include "launcher/config.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace vorn {

// For now the window only tells the player what it is about to do; the file check and the play
// controls are added on top of this.
void StartUpdateGUI(QApplication& a, const QIcon* icon)
{
    const LauncherConfig config = launcherConfig;
    auto* window = new QWidget;
    // The window has no parent to own it, so closing it is what frees it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName("updateWindow");
    const std::string& title = config.UpdatePage.Title;
    const std::string& launcherTitle = config.Launcher.Title;
    // With an empty update title and a launcher title of "Abc", the window is called "Abc -
    // Güncelleyici".
    window->setWindowTitle(!title.empty()           ? QString::fromStdString(title)
                           : !launcherTitle.empty() ? QString::fromStdString(launcherTitle) +
                                                          QStringLiteral(" - Güncelleyici")
                                                    : QStringLiteral("VornTR Güncelleyici"));
    if (icon != nullptr) {
        window->setWindowIcon(*icon);
    } else if (!a.windowIcon().isNull()) {
        window->setWindowIcon(a.windowIcon());
    }
    // Each dimension falls back separately: a width of 900 with a height of 0 gives 900 by 500.
    window->resize(config.Launcher.Width > 0 ? static_cast<int>(config.Launcher.Width) : 700,
                   config.Launcher.Height > 0 ? static_cast<int>(config.Launcher.Height) : 500);
    const std::string& statusText = config.UpdatePage.StatusText;
    auto* status = new QLabel(statusText.empty() ? QStringLiteral("Dosyalar kontrol ediliyor...")
                                                 : QString::fromStdString(statusText),
                              window);
    status->setObjectName("statusLabel");
    // Markup in a configured status text is shown literally instead of being rendered.
    status->setTextFormat(Qt::PlainText);
    status->setAlignment(Qt::AlignCenter);
    (new QVBoxLayout(window))->addWidget(status);
    window->show();
}

} // namespace vorn
