#include "core/launcher/config.h"
#include "core/platform/process.h"
#include "core/window/game_process.h"
#include "gui/common/exit_watch.h"
#include "gui/updater/update_window.h"
#include "gui/widgets/button_widget.h"
#include "gui/widgets/picture_view.h"
#include "tests/support/fake_game.h"
#include "tests/support/gui/gui_test.h"
#include "tests/support/http_server.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpServer;

constexpr const char* helloDigest =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

class UpdateWindowTest : public test::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        configure([&](LauncherConfig& config) { config.Server.BaseURL = server.url(""); });
        server.route("/files/hello.txt", HttpServer::Reply::text("hello"));
        listFiles(R"([{"name": "Merhaba", "path": "data/hello.txt", "url": ")" +
                  server.url("/files/hello.txt") + R"(", "sha256": ")" + helloDigest + R"("}])");
    }

    void listFiles(const std::string& files)
    {
        server.route("/filelist.json", HttpServer::Reply::text(R"({"files": )" + files + "}"));
    }

    QWidget& open()
    {
        StartUpdateGUI(*qApp, nullptr);
        window = windowNamed("updateWindow");
        return *window;
    }

    template <class T> T* find(const char* name) { return window->findChild<T*>(name); }

    QString status() { return find<QLabel>("statusLabel")->text(); }

    bool waitForStatus(const QString& text)
    {
        return QTest::qWaitFor([&] { return status() == text; }, 10000);
    }

    // Runs the event loop until the launcher asks to quit; false when it does not within 10 s.
    static bool quitsWithin10s()
    {
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        failsafe.start(10000);
        return QCoreApplication::exec() == 0;
    }

    HttpServer server;
    QWidget* window = nullptr;
};

TEST_F(UpdateWindowTest, AutoUpdateOffIsReadyAtOnceWithoutRequests)
{
    open();
    EXPECT_EQ(status(), "Güncelleme devre dışı. Oyuna hazırsın.");
    auto* play = find<QPushButton>("playButton");
    ASSERT_NE(play, nullptr);
    EXPECT_TRUE(play->isVisible());
    EXPECT_TRUE(play->isEnabled());
    EXPECT_EQ(play->text(), "Oyna");
    EXPECT_FALSE(play->icon().isNull());
    QTest::qWait(300);
    EXPECT_EQ(server.requestCount("/filelist.json"), 0);
}

TEST_F(UpdateWindowTest, PassBringsFilesInStepThenOffersPlay)
{
    configure([&](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    open();
    EXPECT_EQ(status(), "Dosyalar kontrol ediliyor...");
    auto* play = find<QPushButton>("playButton");
    EXPECT_FALSE(play->isVisible());
    EXPECT_FALSE(play->isEnabled());
    ASSERT_TRUE(waitForStatus("Güncel! Oyuna hazırsın.")) << status().toStdString();
    EXPECT_EQ(test::readFile("data/hello.txt"), "hello");
    EXPECT_TRUE(play->isVisible());
    EXPECT_TRUE(play->isEnabled());
    auto* bar = find<QProgressBar>("progress");
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(UpdateWindowTest, FailedPassShowsItsErrorAndStillOffersPlay)
{
    configure([&](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    server.route("/filelist.json", HttpServer::Reply::text("<html>Bakım</html>"));
    open();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find<QPushButton>("playButton")->isVisible(); }, 10000));
    EXPECT_NE(status(), "Güncel! Oyuna hazırsın.");
    EXPECT_NE(status(), "Dosyalar kontrol ediliyor...");
    EXPECT_TRUE(find<QPushButton>("playButton")->isEnabled());
}

TEST_F(UpdateWindowTest, LongStatusTextsWrapWithinTheWindow)
{
    QString noSpaces;
    while (noSpaces.size() < 300) {
        noSpaces += QStringLiteral("0123456789abcdef");
    }
    noSpaces.truncate(300);
    const QString digest = QString(helloDigest);
    const QString texts[] = {noSpaces, QStringLiteral("data/hello.txt: ") + digest +
                                           " != " + digest.toUpper() + " " + digest};
    open();
    ASSERT_EQ(window->size(), QSize(700, 500));
    auto* label = find<QLabel>("statusLabel");
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        label->setText(text);
        QApplication::processEvents();
        EXPECT_EQ(window->size(), QSize(700, 500));
        EXPECT_EQ(label->text(), text);
        const QRect placed(label->mapTo(window, QPoint(0, 0)), label->size());
        EXPECT_TRUE(window->rect().contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        // Wrapped onto more lines than one rather than cut.
        EXPECT_GT(label->height(), label->fontMetrics().height());
    }
}

TEST_F(UpdateWindowTest, ConfiguredButtonsReplaceThePlayButton)
{
    configure([&](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    auto slow = HttpServer::Reply::text(R"({"files": []})");
    slow.delay = 800ms;
    server.route("/filelist.json", slow);
    ButtonConfig play;
    play.Action = "launch_game_args";
    play.BackgroundImage = "oyna.png";
    play.X = 550;
    play.Y = 300;
    play.Width = play.Height = 150;
    ButtonConfig wiki = play;
    wiki.Action = "show_wiki";
    wiki.BackgroundImage = "2.png";
    wiki.Y = 1;
    configure([&](LauncherConfig& config) { config.UpdatePage.Buttons = {play, wiki}; });
    open();
    EXPECT_EQ(find<QPushButton>("playButton"), nullptr);
    const auto buttons = find<QWidget>("updateButtonsContainer")->findChildren<CustomButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->geometry(), QRect(550, 300, 150, 150));
    EXPECT_FALSE(buttons[0]->isVisible());
    EXPECT_TRUE(buttons[1]->isVisible());
    ASSERT_TRUE(waitForStatus("Güncel! Oyuna hazırsın."));
    EXPECT_TRUE(buttons[0]->isVisible());
}

TEST_F(UpdateWindowTest, TitleColourSizeAndCaption)
{
    struct Case {
        const char* titleColor;
        QColor expected;
    };
    const Case cases[] = {{"", QColor::fromRgba(qUnpremultiply(qRgba(0, 120, 150, 155)))},
                          {"#ffffff", QColor(255, 255, 255)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titleColor);
        configure([&](LauncherConfig& config) {
            config.Launcher.Title = "Vorn";
            config.UpdatePage.TitleColor = c.titleColor;
        });
        open();
        EXPECT_EQ(window->windowTitle(), "Vorn - Güncelleyici");
        auto* title = find<QLabel>("titleLabel");
        EXPECT_EQ(title->text(), "Vorn - Güncelleyici");
        EXPECT_EQ(title->palette().color(QPalette::WindowText), c.expected);
        EXPECT_TRUE(title->font().bold());
        EXPECT_EQ(title->font().pixelSize(), 24);
        EXPECT_EQ(find<QLabel>("statusLabel")->font().pixelSize(), 11);
        EXPECT_EQ(find<QLabel>("progressLabel"), nullptr);
        EXPECT_EQ(window->size(), QSize(700, 500));
        delete window;
    }
    configure(
        [&](LauncherConfig& config) { config.UpdatePage.ProgressText = "<b>İndiriliyor</b>"; });
    open();
    auto* caption = find<QLabel>("progressLabel");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "<b>İndiriliyor</b>");
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(204, 204, 204));
    EXPECT_EQ(caption->font().pixelSize(), 9);
}

TEST_F(UpdateWindowTest, StillBackgroundAsksForBuiltInPicturesFirst)
{
    configure([&](LauncherConfig& config) {
        config.UpdatePage.Background = {"GIF", "skins/oyna.png"};
    });
    open();
    auto* background = find<PictureView>("background");
    ASSERT_NE(background, nullptr);
    EXPECT_FALSE(background->image().isNull());
    EXPECT_EQ(background->image().size(), QSize(250, 250));
}

TEST_F(UpdateWindowTest, PlayHandlerOutcomes)
{
    const std::string name = installGame();
    open();
    auto* play = find<QPushButton>("playButton");

    // The window works on the copy it took when it was built.
    configure([](LauncherConfig& config) { config.Game.Executable = "Missing.exe"; });
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(test::waitForFile(name + ".args"));
    LauncherConfig defaults;
    ASSERT_TRUE(parseLauncherConfig(launcherConfigJSON, defaults).ok());
    EXPECT_EQ(test::readFile(name + ".args"), defaults.Game.LaunchArgs + "\n");
    EXPECT_TRUE(gameStarted);
    {
        const std::lock_guard lock(cmds.mutex);
        EXPECT_EQ(cmds.processes.size(), 1U);
    }

    // A second copy reaches the limit of 2 with the first; a third does not start.
    QTest::mouseClick(play, Qt::LeftButton);
    QTest::mouseClick(play, Qt::LeftButton);
    QMessageBox* box = window->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Uyarı");
    EXPECT_EQ(box->text(), "Maksimum oyun sayısına (2) ulaşıldı.\nYeni oyun başlatılamaz.");

    // The launcher quits when the last game started here ends; the exit watcher, which would
    // quit as well a few seconds later, is stopped so that only that rule can end it.
    stopExitWatcher();
    test::tellGameToQuit(".", name);
    EXPECT_TRUE(quitsWithin10s());
    const std::lock_guard lock(cmds.mutex);
    EXPECT_TRUE(cmds.processes.empty());
}

TEST_F(UpdateWindowTest, FailedStartIsReportedInTheStatusLine)
{
    configure([&](LauncherConfig& config) { config.Game.Executable = "Missing.exe"; });
    open();
    QTest::mouseClick(find<QPushButton>("playButton"), Qt::LeftButton);
    EXPECT_TRUE(status().startsWith("Oyun başlatılamadı: fork/exec ./Missing.exe: "))
        << status().toStdString();
    EXPECT_FALSE(gameStarted);
    const std::lock_guard lock(cmds.mutex);
    EXPECT_TRUE(cmds.processes.empty());
}

TEST_F(UpdateWindowTest, ClosingEndsTheGameAndTheLauncher)
{
    const std::string name = installGame();
    auto game = platform::startProcess("./" + name, {});
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(test::waitForFile(name + ".args"));
    open();
    QTimer::singleShot(0, window, [this] { window->close(); });
    EXPECT_TRUE(quitsWithin10s());
    const auto ended = platform::waitForProcess(*game);
    EXPECT_FALSE(ended.ok()); // killed by a signal
    EXPECT_EQ(countGameProcesses(name).value(), 0);
}

} // namespace
} // namespace vorn
