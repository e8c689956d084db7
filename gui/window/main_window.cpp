/*
 * Builds the launcher's main window from the configuration and runs the application's event loop.
 * The window is a stack of layers in one grid cell: the background, then the buttons, then the
 * server status row if it is enabled. The order in which they are added decides what covers what.
 * The status row starts with a waiting text, and a background task probes the server and posts the
 * result to its label. The windows that the buttons open come from the update module as callbacks.
 */
#include "gui/window/main_window.h"

#include "core/common/background_task.h"
#include "core/launcher/color.h"
#include "core/launcher/config.h"
#include "core/platform/shell.h"
#include "core/window/game_process.h"
#include "core/window/server_probe.h"
#include "gui/common/button_placement.h"
#include "gui/common/exit_watch.h"
#include "gui/common/post_to_gui.h"
#include "gui/common/window_setup.h"
#include "gui/updater/update_window.h"
#include "gui/widgets/background_widget.h"
#include "gui/widgets/configured_button.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace vorn {
namespace {

constexpr int defaultWidth = 700;
constexpr int defaultHeight = 500;

// A layer of the content area: fills it, and places its children where they are put.
QWidget* makeLayer(const char* name, QWidget* content)
{
    auto* layer = new QWidget(content);
    layer->setObjectName(name);
    return layer;
}

// Touches widgets, so it must run on the GUI thread; the probe task posts it there instead of
// calling it directly.
void showServerState(QLabel& value, ServerState state)
{
    switch (state) {
    case ServerState::ConfigError:
        value.setText(QStringLiteral("Yapılandırma Hatası"));
        setTextColour(value, QColor(255, 165, 0));
        break;
    case ServerState::Up:
        value.setText(QStringLiteral("Açık"));
        setTextColour(value, QColor(0, 255, 0));
        break;
    case ServerState::Down:
        value.setText(QStringLiteral("Kapalı"));
        setTextColour(value, QColor(255, 0, 0));
        break;
    }
    // The row keeps its place; it grows with the new text so nothing is cut off.
    if (QWidget* row = value.parentWidget()) {
        row->adjustSize();
    }
}

// A configured colour that cannot be parsed becomes the grey 180, 180, 180. It applies to the
// title for good, but to the value only until showServerState recolours it.
QWidget* buildStatusRow(const LauncherConfig& config, QWidget* parent)
{
    const QColor color =
        toQColor(parseHexColor(config.ServerStatus.Color).orDefault(Rgba{180, 180, 180, 255}));
    auto* row = new QWidget(parent);
    row->setObjectName("serverStatusContainer");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(row->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
    auto* title = makeLabel(QStringLiteral("Sunucu Durumu:"), {.colour = color}, row);
    title->setObjectName("statusTitle");
    auto* value =
        makeLabel(QStringLiteral("Kontrol ediliyor..."), {.colour = color, .bold = true}, row);
    // buildMainWindow finds the label by this name to hand it to the probe task, so the two
    // strings must stay equal.
    value->setObjectName("serverStatusText");
    layout->addWidget(title);
    layout->addWidget(value);
    return row;
}

void startServerStatusTask(QLabel* value, ServerSection server)
{
    // The task owns its copy of the server section and holds the label through a target, so the
    // probe neither blocks the window nor depends on the label still existing when it ends.
    runInBackground([target = GuiTarget<QLabel>(value), server = std::move(server)] {
        const ServerState state = probeLoginServer(server);
        target.post([state](QLabel& label) { showServerState(label, state); });
    });
}

// Used when no buttons are configured, so that the game can still be started. The buttons stand in
// one row from the left, a style margin apart: with a margin of 9 and a first button 100 wide, the
// second starts at 9 + 100 + 9 = 118.
void addFallbackButtons(const LauncherConfig& config, QWidget& window, QWidget& layer,
                        const WindowOpeners& open)
{
    const int margin = window.style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    int x = margin;
    auto place = [&](QPushButton* button) {
        button->resize(button->sizeHint());
        button->move(x, margin);
        x += button->width() + margin;
    };

    auto* login = new QPushButton(QStringLiteral("Oyunu Başlat"), &layer);
    login->setObjectName("loginBtn");
    // The openers are captured by value because the reference parameter ends with this call, long
    // before a click. The window can be captured by reference: as the connection's context object,
    // it takes the connection with it when destroyed.
    QObject::connect(login, &QPushButton::clicked, &window, [&window, open] {
        window.hide();
        open.updateWindow();
    });
    place(login);

    const std::string siteURL = config.Features.SiteURL;
    if (config.Features.ShowSiteButton && !siteURL.empty()) {
        auto* site = new QPushButton(QStringLiteral("Site"), &layer);
        site->setObjectName("siteBtn");
        QObject::connect(site, &QPushButton::clicked, site,
                         [siteURL] { platform::openWithShell(siteURL); });
        place(site);
    }
}

} // namespace

std::unique_ptr<QWidget> buildMainWindow(QApplication& a, const QIcon* iconResource)
{
    const LauncherConfig& config = launcherConfig();

    auto window = std::make_unique<QWidget>();
    window->setObjectName("mainWindow");
    const std::string& title = config.Launcher.Title;
    window->setWindowTitle(title.empty() ? QStringLiteral("VornTR Launcher")
                                         : QString::fromStdString(title));
    setWindowIconOrDefault(*window, iconResource);

    // Width and height fall back separately when zero or negative: a configured 900 × 0 gives a
    // window of 900 × 500.
    const int width =
        config.Launcher.Width > 0 ? static_cast<int>(config.Launcher.Width) : defaultWidth;
    const int height =
        config.Launcher.Height > 0 ? static_cast<int>(config.Launcher.Height) : defaultHeight;
    window->resize(width, height);
    if (config.Launcher.Borderless) {
        setBorderlessWindow(*window);
    }

    // The layers share one grid cell, so each fills the content area; later ones lie on top.
    auto* stack = new QGridLayout(window.get());
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    const std::string& type = config.Launcher.Background.Type;
    const std::string& path = config.Launcher.Background.Path;
    // An empty type becomes "image", which is neither "gif" nor "video" and so selects the still
    // picture. An empty path becomes "main.png" whatever the type. The false means that a built-in
    // picture of the same name is not preferred.
    stack->addWidget(makeBackground(type.empty() ? "image" : type, path.empty() ? "main.png" : path,
                                    false, window.get()),
                     0, 0);

    QWidget* statusRow = nullptr;
    if (config.Features.ServerStatusCheck) {
        statusRow = buildStatusRow(config, window.get());
    }

    QWidget* buttons = makeLayer("allButtons", window.get());
    stack->addWidget(buttons, 0, 0);
    const WindowOpeners open = buttonWindowOpeners(a, iconResource);
    placeConfiguredButtons(config.Buttons, *buttons, [&](const ButtonConfig& entry) {
        return createButtonFromConfig(*window, entry, open);
    });
    if (config.Buttons.empty()) {
        addFallbackButtons(config, *window, *buttons, open);
    }

    if (statusRow != nullptr) {
        QWidget* statusLayer = makeLayer("statusPosContainer", window.get());
        // The row only shows text; taps go through to the buttons below it.
        statusLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The row moves into its layer before the window is shown, because setParent hides a
        // widget that is already visible. The layer fills the window without margins, so the
        // configured X and Y count from the content area's top left corner.
        statusRow->setParent(statusLayer);
        statusRow->adjustSize();
        statusRow->move(static_cast<int>(config.ServerStatus.X),
                        static_cast<int>(config.ServerStatus.Y));
        stack->addWidget(statusLayer, 0, 0);
        startServerStatusTask(statusRow->findChild<QLabel*>("serverStatusText"), config.Server);
    }
    return window;
}

// Builds the main window even when the update window comes first; it then stays hidden. This
// function owns the main window until the event loop ends, so it is destroyed on return, while the
// caller's application object still exists.
int StartGUI(QApplication& a, const QIcon* iconResource, FirstWindow first)
{
    const std::unique_ptr<QWidget> window = buildMainWindow(a, iconResource);
    // Started before the choice of first window, so it covers both cases.
    startExitWatcher(gameExecutable(launcherConfig().Game));
    if (first == FirstWindow::Update) {
        StartUpdateGUI(a, iconResource);
    } else {
        window->show();
    }
    return a.exec();
}

} // namespace vorn
