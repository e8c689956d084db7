#include "gui/updater/update_window.h"

#include "core/launcher/config.h"
#include "core/platform/process.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/report/pass_report.h"
#include "core/updater/report/update_page.h"
#include "core/window/buttons.h"
#include "core/window/game_process.h"
#include "gui/common/button_placement.h"
#include "gui/common/exit_watch.h"
#include "gui/common/launch_report.h"
#include "gui/common/post_to_gui.h"
#include "gui/common/quit.h"
#include "gui/common/restart.h"
#include "gui/common/window_setup.h"
#include "gui/updater/byte_progress.h"
#include "gui/updater/pass_mailbox.h"
#include "gui/widgets/background_widget.h"
#include "gui/wiki/wiki_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stop_token>
#include <thread>

namespace vorn {
namespace {

// How long the update window tells the player that the launcher restarts before it does.
constexpr std::chrono::milliseconds restartDelay{1500};

// The title's colour is given premultiplied by alpha; a parsed colour is opaque, where both forms
// are the same.
QColor fromPremultiplied(Rgba c)
{
    // At alpha 128 a stored red of 64 becomes about 128; at alpha 255 nothing changes.
    return QColor::fromRgba(qUnpremultiply(qRgba(c.r, c.g, c.b, c.a)));
}

// For the title and the caption, which are not wrapped; text that may grow long goes through
// makeStatusLine().
QLabel* makeLine(const std::string& text, const QColor& colour, std::int64_t size, bool bold,
                 QWidget* parent)
{
    return makeLabel(QString::fromStdString(text),
                     {.colour = colour,
                      .pixelSize = size,
                      .bold = bold,
                      .alignment = Qt::AlignLeft | Qt::AlignVCenter},
                     parent);
}

// The status line. It wraps within at most the window's width, and breaks inside a word that does
// not fit on a line, such as a digest, so that no status text widens the window; QLabel's own
// word wrap keeps a long word whole and grows to fit it.
class StatusLabel final : public QLabel {
public:
    StatusLabel(int widest, QWidget* parent)
        : QLabel(parent)
        , widest(std::max(widest, 1))
    {
        setWordWrap(true);
    }

    bool hasHeightForWidth() const override { return true; }

    // Measures with the same layOut() that paints, so the reserved height matches the lines drawn
    // at that width.
    int heightForWidth(int width) const override
    {
        QTextLayout lines;
        const QMargins m = contentsMargins();
        return layOut(lines, width - m.left() - m.right()) + m.top() + m.bottom();
    }

    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        // The width of the text without wrapping, margins included. With `widest` at 800, a text
        // 900 pixels wide asks for 800 and the height of its wrapped lines, while one of 300 asks
        // for just 300.
        const int oneLine = fontMetrics().size(0, text()).width() + m.left() + m.right();
        const int width = std::min(oneLine, widest);
        return {width, heightForWidth(width)};
    }

    // Using the hint as the minimum keeps the layout from squeezing the label below the height its
    // wrapped lines need.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // QLabel's own painting would break the text by its own rules and no longer fit the heights
    // computed above.
    void paintEvent(QPaintEvent* /*event*/) override
    {
        const QRect area = contentsRect();
        QTextLayout lines;
        const int height = layOut(lines, area.width());
        QPainter painter(this);
        // This is the palette role that setTextColour() writes.
        painter.setPen(palette().color(QPalette::WindowText));
        // Negative when the text is taller than the area: 40 pixels of room for 60 of text gives
        // -10. The std::max() below turns that into 0, so the first line stays visible.
        const int top = alignment() & Qt::AlignVCenter ? (area.height() - height) / 2 : 0;
        lines.draw(&painter, QPointF(area.left(), area.top() + std::max(top, 0)));
    }

private:
    // Breaks the text into lines of at most `width` pixels; returns their height in pixels.
    int layOut(QTextLayout& lines, int width) const
    {
        QString shown = text();
        // QTextLayout starts a new line at the line separator character, not at a newline.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        lines.setText(shown);
        lines.setFont(font());
        lines.setTextOption(option);
        lines.beginLayout();
        qreal height = 0;
        for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine()) {
            // The margins can leave a width of 0 or less, so a line is given at least one pixel.
            line.setLineWidth(std::max(width, 1));
            line.setPosition(QPointF(0, height));
            // Each line begins where the one before it ended, which also makes `height` the total
            // once the loop is done.
            height += line.height();
        }
        lines.endLayout();
        // Rounded up so that a fractional height does not cut off the last row of pixels.
        return static_cast<int>(std::ceil(height));
    }

    // The largest width the label asks for, in pixels; at least 1.
    int widest;
};

// Does for a StatusLabel what makeLabel() does for a QLabel, with the same rule for sizes of 0 or
// less and the same cap of 4096. It is separate because makeLabel() creates its label itself.
QLabel* makeStatusLine(const std::string& text, const QColor& colour, std::int64_t size, int widest,
                       QWidget* parent)
{
    auto* label = new StatusLabel(widest, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColour(*label, colour);
    QFont font = label->font();
    if (size > 0) {
        font.setPixelSize(static_cast<int>(std::min<std::int64_t>(size, 4096)));
    }
    label->setFont(font);
    label->setText(QString::fromStdString(text));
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
        setWindowIconOrDefault(*this, icon);
        // Comes before the choice below, since fixing the size and centring both work from the
        // window's current size.
        resize(look.width, look.height);
        if (config.Launcher.Borderless) {
            setBorderlessWindow(*this);
        } else {
            centerOnScreen(*this);
        }

        // Background, text column and button layer all share the grid's single cell and so
        // overlap. Siblings created later lie on top, which is why the background has to be made
        // first.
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
        statusLabel = makeStatusLine(look.statusText, toQColor(look.statusColor), look.statusSize,
                                     look.width, column);
        statusLabel->setObjectName("statusLabel");
        lines->addWidget(statusLabel);
        // How far the file in transfer has come; empty between transfers.
        auto* detailLabel =
            makeStatusLine({}, toQColor(look.statusColor), look.statusSize, look.width, column);
        detailLabel->setObjectName("detailLabel");
        // The label starts out empty; reserving one line's height keeps the column from jumping
        // when the first transfer appears.
        detailLabel->setMinimumHeight(detailLabel->fontMetrics().height());
        lines->addWidget(detailLabel);
        progress = new QProgressBar(column);
        progress->setObjectName("progress");
        progress->setRange(0, ByteProgress::steps);
        progress->setValue(0);
        lines->addWidget(progress);
        byteProgress = new ByteProgress(*progress, *detailLabel, this);
        if (look.progressText) {
            auto* caption = makeLine(*look.progressText, toQColor(look.progressColor),
                                     look.progressSize, false, column);
            caption->setObjectName("progressLabel");
            lines->addWidget(caption);
        }

        QWidget* buttonsLayer = nullptr;
        // Either the built-in play button or the configured buttons exist, never both. That leaves
        // `playButton` null or `updateLaunchButtons` empty, and offerPlayControls() handles both
        // cases.
        if (config.UpdatePage.Buttons.empty()) {
            playButton = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay),
                                         QStringLiteral("Oyna"), column);
            playButton->setObjectName("playButton");
            // Disabled and hidden until offerPlayControls(), so that the game is not started from
            // here while the pass is still changing files.
            playButton->setEnabled(false);
            playButton->hide();
            connect(playButton, &QPushButton::clicked, this, [this] { play(); });
            lines->addWidget(playButton);
        } else {
            buttonsLayer = new QWidget(this);
            buttonsLayer->setObjectName("updateButtonsContainer");
            const WindowOpeners open = buttonWindowOpeners(app, icon);
            const auto& entries = config.UpdatePage.Buttons;
            const std::vector<QWidget*> buttons =
                placeConfiguredButtons(entries, *buttonsLayer, [&](const ButtonConfig& entry) {
                    return createButtonFromConfig(*this, entry, open);
                });
            // The launch buttons appear once the files are in step.
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                // The buttons come back in the order of the entries, so the same index finds a
                // button's action.
                const ButtonAction action = parseButtonAction(entries[i].Action);
                if (action == ButtonAction::LaunchGame || action == ButtonAction::LaunchGameArgs) {
                    // Undoes the show() of placeConfiguredButtons(); buttons with other actions
                    // stay visible during the pass.
                    buttons[i]->hide();
                    updateLaunchButtons.push_back(buttons[i]);
                }
            }
        }
        stack->addWidget(column, 0, 0, Qt::AlignCenter);
        if (buttonsLayer != nullptr) {
            // Without an alignment the layer fills the cell, and with no margins around it the
            // configured X and Y count from the window's top left corner.
            stack->addWidget(buttonsLayer, 0, 0);
        }
    }

    // Called after the window is built and shown, so every widget the task posts to already
    // exists.
    void start()
    {
        if (config.Features.AutoUpdate) {
            startUpdateTask();
        } else {
            statusLabel->setText(QStringLiteral("Güncelleme devre dışı. Oyuna hazırsın."));
            offerPlayControls();
        }
        // Needed on both paths, since a game can be started with or without a pass before it.
        startExitWatcher(gameExe);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        // The pass ends promptly and keeps what its transfers received; the window's destructor
        // waits for it.
        updateTask.request_stop();
        // The result is ignored so that a program that could not be ended does not keep the
        // others, or the quit, from being dealt with.
        for (const std::string& name : programsToEndOnClose(gameExe)) {
            (void)platform::killProcessesByImageName(name);
        }
        QCoreApplication::quit();
    }

private:
    // Every path on which this launcher carries on ends here: updates off, a pass that ended well
    // or with an error, and a restart that failed. A failed update therefore does not keep the
    // player from the game.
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
        // A child of this window: its events, which run only while it lives, may use the window.
        // The task itself never touches the window.
        auto* mailbox = new PassMailbox(
            [this](const PassScreenState& changed) {
                if (changed.status) {
                    statusLabel->setText(QString::fromStdString(*changed.status));
                }
                byteProgress->showState(changed);
            },
            this);
        updateTask = std::jthread([reports = mailbox->writer(), this](const std::stop_token& stop) {
            const PassObserver report =
                reportTo(reports.valueSetter(), reports.statusSetter(), reports.transferSetter());
            bool programReplaced = false;
            net::HttpClient client;
            PassOptions options;
            options.stop = stop;
            const Status outcome = runPass(
                client,
                [&](const PassEvent& event) {
                    programReplaced |= event.kind == PassEvent::Kind::ProgramReplaced;
                    report(event);
                },
                options);
            if (stop.stop_requested()) {
                return;
            }
            const QString text = outcome.ok() ? QStringLiteral("Güncel! Oyuna hazırsın.")
                                              : QString::fromStdString(outcome.error().text);
            // The outcome is an event: drawn after the pass's last state, never merged away.
            reports.post([this, text, programReplaced] {
                byteProgress->finish();
                if (programReplaced) {
                    restart(text);
                } else {
                    statusLabel->setText(text);
                    offerPlayControls();
                }
            });
        });
    }

    // The pass replaced the launcher's own program or a library it loaded, which this process
    // still runs: the new launcher takes over, with the same arguments, and goes straight on to
    // its own pass. Should it not confirm its start, its files are put back and this one goes on
    // with the pass's outcome.
    void restart(const QString& outcome)
    {
        statusLabel->setText(QStringLiteral("Başlatıcı güncellendi, yeniden başlatılıyor…"));
        QTimer::singleShot(restartDelay, this, [this, outcome] {
            handoverTask = std::jthread(
                [target = GuiTarget<UpdateWindow>(this), outcome](const std::stop_token& stop) {
                    const HandoverOutcome handedOver = restartAfterUpdate(stop);
                    if (handedOver == HandoverOutcome::Confirmed) {
                        requestQuit();
                        return;
                    }
                    target.post([outcome](UpdateWindow& window) {
                        window.statusLabel->setText(outcome);
                        window.offerPlayControls();
                    });
                });
        });
    }

    void play()
    {
        const LaunchOutcome outcome = launchGame(config.Game, playButtonArguments(config.Game));
        // True only when the game started, so `outcome.process` is followed only then. Otherwise
        // the player has been told why, and the play button can be pressed again.
        if (reportLaunch(*this, outcome, statusLabel)) {
            followStartedGame(outcome.process, requestQuit);
        }
    }

    const LauncherConfig config;
    const UpdatePageLook look;
    const std::string gameExe;
    QLabel* statusLabel = nullptr;
    QProgressBar* progress = nullptr;
    ByteProgress* byteProgress = nullptr;
    QPushButton* playButton = nullptr;
    std::vector<QWidget*> updateLaunchButtons;
    // The update task: stopped and joined when the window goes (at the latest when the
    // application ends), so that no pass outlives it.
    std::jthread updateTask;
    // The hand-over to a new launcher after the pass replaced this one's files: a stop request
    // (the window goes) ends the wait, and a new launcher that has not confirmed is rolled back.
    std::jthread handoverTask;
};

} // namespace

void StartUpdateGUI(QApplication& a, const QIcon* icon)
{
    // A top-level window that lives until the launcher ends, when start-up deletes it.
    auto* window = new UpdateWindow(a, icon);
    window->show();
    window->start();
}

WindowOpeners buttonWindowOpeners(QApplication& a, const QIcon* icon)
{
    // The openers run later, on a click, when the caller's icon may be gone, so they hold a copy.
    // An empty optional carries a null icon through as null. The application is held by reference
    // and has to outlive the openers.
    const std::optional<QIcon> copy = icon != nullptr ? std::optional(*icon) : std::nullopt;
    return {
        .updateWindow = [&a, copy] { StartUpdateGUI(a, copy ? &*copy : nullptr); },
        .wiki = [&a, copy] { showWikiDialog(a, copy ? &*copy : nullptr); },
    };
}

} // namespace vorn
