#include "gui/updater/update_window.h"

#include "core/common/background_task.h"
#include "core/platform/process.h"
#include "core/updater/update_page.h"
#include "core/updater/sync_pass.h"
#include "gui/widgets/background_widget.h"
#include "gui/common/post_to_gui.h"
#include "gui/window/button_actions.h"
#include "core/window/game_process.h"
#include "gui/window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vorn {
namespace {

constexpr int progressSteps = 1000;

QColor toQColor(Rgba c)
{
    return QColor(c.r, c.g, c.b, c.a);
}

// The title's colour is given premultiplied by alpha; a parsed colour is opaque, where both forms
// are the same.
QColor fromPremultiplied(Rgba c)
{
    return QColor::fromRgba(qUnpremultiply(qRgba(c.r, c.g, c.b, c.a)));
}

QLabel* makeLine(const std::string& text, const QColor& colour, std::int64_t size, bool bold,
                 QWidget* parent)
{
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    QFont font = label->font();
    // Qt draws no text of size 0 or less; such a size keeps the standard one.
    if (size > 0) {
        font.setPixelSize(static_cast<int>(std::min<std::int64_t>(size, 4096)));
    }
    font.setBold(bold);
    label->setFont(font);
    return label;
}

class UpdateWindow final : public QWidget {
public:
    UpdateWindow(QApplication& app, const QIcon* icon)
        : config(launcherConfig())
        , look(updatePageLook(config))
        , gameExe(gameExecutable(config.Game))
    {
        setObjectName("updateWindow");
        setWindowTitle(QString::fromStdString(look.title));
        if (icon != nullptr) {
            setWindowIcon(*icon);
        } else if (!app.windowIcon().isNull()) {
            setWindowIcon(app.windowIcon());
        }
        resize(look.width, look.height);
        if (config.Launcher.Borderless) {
            setBorderlessWindow(*this);
        } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - rect().center());
        }

        auto* stack = new QGridLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        stack->addWidget(makeBackground(look.backgroundType, look.backgroundPath, true, this), 0,
                         0);

        auto* column = new QWidget(this);
        column->setObjectName("updateColumn");
        auto* lines = new QVBoxLayout(column);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->addWidget(
            makeLine(look.title, fromPremultiplied(look.titleColor), look.titleSize, true, column));
        lines->itemAt(0)->widget()->setObjectName("titleLabel");
        statusLabel =
            makeLine(look.statusText, toQColor(look.statusColor), look.statusSize, false, column);
        statusLabel->setObjectName("statusLabel");
        lines->addWidget(statusLabel);
        progress = new QProgressBar(column);
        progress->setObjectName("progress");
        progress->setRange(0, progressSteps);
        progress->setValue(0);
        lines->addWidget(progress);
        if (look.progressText) {
            auto* caption = makeLine(*look.progressText, toQColor(look.progressColor),
                                     look.progressSize, false, column);
            caption->setObjectName("progressLabel");
            lines->addWidget(caption);
        }

        QWidget* buttonsLayer = nullptr;
        if (config.UpdatePage.Buttons.empty()) {
            playButton = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay),
                                         QStringLiteral("Oyna"), column);
            playButton->setObjectName("playButton");
            playButton->setEnabled(false);
            playButton->hide();
            connect(playButton, &QPushButton::clicked, this, [this] { play(); });
            lines->addWidget(playButton);
        } else {
            buttonsLayer = new QWidget(this);
            buttonsLayer->setObjectName("updateButtonsContainer");
            for (const ButtonConfig& entry : config.UpdatePage.Buttons) {
                QWidget* button = createButtonFromConfig(*this, app, icon, entry);
                button->setParent(buttonsLayer);
                button->resize(static_cast<int>(entry.Width), static_cast<int>(entry.Height));
                button->move(static_cast<int>(entry.X), static_cast<int>(entry.Y));
                if (entry.Action == "launch_game" || entry.Action == "launch_game_args") {
                    button->hide();
                    updateLaunchButtons.push_back(button);
                } else {
                    button->show();
                }
            }
        }
        stack->addWidget(column, 0, 0, Qt::AlignCenter);
        if (buttonsLayer != nullptr) {
            stack->addWidget(buttonsLayer, 0, 0);
        }
    }

    void start()
    {
        if (config.Features.AutoUpdate) {
            startUpdateTask();
        } else {
            statusLabel->setText(QStringLiteral("Güncelleme devre dışı. Oyuna hazırsın."));
            offerPlayControls();
        }
        startExitWatcher(gameExe);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        for (const std::string& name : programsToEndOnClose(gameExe)) {
            (void)platform::killProcessesByImageName(name);
        }
        QCoreApplication::quit();
    }

private:
    void offerPlayControls()
    {
        if (playButton != nullptr) {
            playButton->show();
            playButton->setEnabled(true);
        }
        for (QWidget* button : updateLaunchButtons) {
            button->show();
        }
    }

    void startUpdateTask()
    {
        const GuiTarget<QLabel> status(statusLabel);
        const GuiTarget<QProgressBar> bar(progress);
        const GuiTarget<UpdateWindow> window(this);
        runInBackground([status, bar, window] {
            const Status outcome = updateFiles(
                [bar](double value) {
                    bar.post([value](QProgressBar& p) {
                        p.setValue(static_cast<int>(std::lround(value * progressSteps)));
                    });
                },
                [status](const std::string& text) {
                    status.post([text = QString::fromStdString(text)](QLabel& label) {
                        label.setText(text);
                    });
                });
            const QString text = outcome.ok() ? QStringLiteral("Güncel! Oyuna hazırsın.")
                                              : QString::fromStdString(outcome.error().text);
            window.post([text](UpdateWindow& w) {
                w.statusLabel->setText(text);
                w.offerPlayControls();
            });
        });
    }

    void play()
    {
        const LaunchOutcome outcome = launchGame(config.Game, playButtonArguments(config.Game));
        switch (outcome.kind) {
        case LaunchOutcome::Kind::CountFailed:
            statusLabel->setText(QStringLiteral("Oyun durumu kontrol edilemedi: ") +
                                 QString::fromStdString(outcome.error));
            return;
        case LaunchOutcome::Kind::LimitReached:
            showLimitDialog(*this, outcome.limit);
            return;
        case LaunchOutcome::Kind::StartFailed:
            statusLabel->setText(QStringLiteral("Oyun başlatılamadı: ") +
                                 QString::fromStdString(outcome.error));
            return;
        case LaunchOutcome::Kind::Started:
            break;
        }
        {
            const std::lock_guard lock(cmds.mutex);
            cmds.processes.push_back(outcome.process);
        }
        runInBackground([process = outcome.process] {
            (void)platform::waitForProcess(process);
            bool last = false;
            {
                const std::lock_guard lock(cmds.mutex);
                auto& list = cmds.processes;
                const auto found = std::find_if(list.begin(), list.end(),
                                                [&](auto p) { return p.value == process.value; });
                if (found != list.end()) {
                    list.erase(found);
                }
                last = list.empty();
            }
            if (last) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                          Qt::QueuedConnection);
            }
        });
    }

    const LauncherConfig config;
    const UpdatePageLook look;
    const std::string gameExe;
    QLabel* statusLabel = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* playButton = nullptr;
    std::vector<QWidget*> updateLaunchButtons;
};

} // namespace

void StartUpdateGUI(QApplication& a, const QIcon* icon)
{
    // Owned by the application: the window lives until the launcher ends.
    auto* window = new UpdateWindow(a, icon);
    window->show();
    window->start();
}

} // namespace vorn
