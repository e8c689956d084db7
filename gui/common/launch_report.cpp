/*
 * Maps the outcome of a launch to a return value and, unless the game started, to one message in a
 * dialog or on the caller's status line.
 */
#include "gui/common/launch_report.h"

#include "gui/common/dialogs.h"

#include <QLabel>

namespace vorn {

bool reportLaunch(QWidget& window, const LaunchOutcome& outcome, QLabel* statusLine)
{
    const QString error = QString::fromStdString(outcome.error);
    switch (outcome.kind) {
    case LaunchOutcome::Kind::Started:
        return true;
    case LaunchOutcome::Kind::LimitReached:
        // A reached limit gets its dialog even when a status line was passed.
        showLimitDialog(window, outcome.limit);
        return false;
    case LaunchOutcome::Kind::CountFailed: {
        const QString text = QStringLiteral("Oyun durumu kontrol edilemedi: ") + error;
        if (statusLine != nullptr) {
            statusLine->setText(text);
        } else {
            showErrorDialog(window, text);
        }
        return false;
    }
    case LaunchOutcome::Kind::StartFailed:
        if (statusLine != nullptr) {
            // Only the status line needs the lead-in; the dialog shows the error text alone.
            statusLine->setText(QStringLiteral("Oyun başlatılamadı: ") + error);
        } else {
            showErrorDialog(window, error);
        }
        return false;
    }
    return false;
}

} // namespace vorn
