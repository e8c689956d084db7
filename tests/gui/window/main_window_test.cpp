#include "core/launcher/config.h"
#include "gui/widgets/picture_view.h"
#include "gui/widgets/video_widget.h"
#include "gui/window/main_window.h"
#include "tests/support/gui/gui_test.h"
#include "tests/support/http_server.h"
#include "tests/support/tcp_listener.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

namespace fs = std::filesystem;

class MainWindowTest : public test::GuiTest {
protected:
    void TearDown() override
    {
        // The member would otherwise live until the fixture's destructor, so the window is
        // destroyed by hand before the base class tears down.
        window.reset();
        GuiTest::TearDown();
    }

    // Replaces the previous window, which is destroyed only after the new one has been built. The
    // returned reference lasts until the next build() or TearDown().
    QWidget& build()
    {
        window = buildMainWindow(*qApp, nullptr);
        window->show();
        return *window;
    }

    // Searches the whole tree below the window, so build() must have run. Gives nullptr when no
    // widget has both this name and type, which tests use to prove absence.
    template <class T> T* find(const char* name) { return window->findChild<T*>(name); }

    QLabel* statusValue() { return find<QLabel>("serverStatusText"); }

    // Waits for the status task to replace "Kontrol ediliyor...".
    QString settledStatus()
    {
        QLabel* value = statusValue();
        if (value == nullptr) {
            return {};
        }
        (void)QTest::qWaitFor([&] { return value->text() != "Kontrol ediliyor..."; }, 6000);
        // After a timeout this is still the placeholder, so the caller's comparison fails and
        // shows it.
        return value->text();
    }

    static QColor textColor(const QLabel& label)
    {
        return label.palette().color(QPalette::WindowText);
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(MainWindowTest, EmptyConfigurationGivesTheDefaultWindow)
{
    // One flat colour survives scaling unchanged, so the pixel checks below can compare exactly.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    picture.save("main.png");

    testing::internal::CaptureStdout();
    QWidget& w = build();
    // Runs the event loop inside the capture, so that output printed shortly after start-up counts
    // too.
    QTest::qWait(200);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(w.windowTitle(), "VornTR Launcher");
    EXPECT_EQ(w.size(), QSize(700, 500));
    EXPECT_NE(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(find<QWidget>("serverStatusContainer"), nullptr);
    EXPECT_EQ(find<QWidget>("statusPosContainer"), nullptr);
    const auto buttons = find<QWidget>("allButtons")->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Oyunu Başlat");
    EXPECT_TRUE(buttons[0]->isVisible());

    // The still background is stretched over the whole content area.
    const QImage shot = w.grab().toImage();
    // The last pixel of a 700x500 window: a picture left at 4x4 would not reach it.
    EXPECT_EQ(shot.pixelColor(699, 499), QColor(10, 200, 30));
    EXPECT_EQ(shot.pixelColor(350, 400), QColor(10, 200, 30));
}

TEST_F(MainWindowTest, DefaultConfiguration)
{
    configure([](LauncherConfig& config) {
        ASSERT_TRUE(parseLauncherConfig(launcherConfigJSON, config).ok());
    });
    test::TcpListener listener;
    // Only the address is replaced; the expectations below still rest on the parsed JSON.
    configure([&](LauncherConfig& config) {
        config.Server.IP = "127.0.0.1";
        config.Server.Port = listener.port();
    });

    QWidget& w = build();
    EXPECT_EQ(w.windowTitle(), "VornTR Launcher v1");
    EXPECT_EQ(w.size(), QSize(700, 500));
    EXPECT_EQ(w.minimumSize(), QSize(700, 500));
    EXPECT_EQ(w.maximumSize(), QSize(700, 500));
    EXPECT_EQ(find<QPushButton>("loginBtn"), nullptr);

    QWidget* row = find<QWidget>("serverStatusContainer");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->pos(), QPoint(250, 435));
    auto* title = find<QLabel>("statusTitle");
    EXPECT_EQ(title->text(), "Sunucu Durumu:");
    // Read before settledStatus() runs the event loop, so the placeholder is still in place.
    EXPECT_EQ(statusValue()->text(), "Kontrol ediliyor...");
    EXPECT_EQ(textColor(*title), QColor(128, 255, 0));
    EXPECT_EQ(textColor(*statusValue()), QColor(128, 255, 0));
    EXPECT_FALSE(title->font().bold());
    EXPECT_TRUE(statusValue()->font().bold());
    EXPECT_EQ(title->textFormat(), Qt::PlainText);

    EXPECT_EQ(settledStatus(), "Açık");
    EXPECT_EQ(textColor(*statusValue()), QColor(0, 255, 0));
    EXPECT_EQ(textColor(*title), QColor(128, 255, 0));
    EXPECT_EQ(listener.waitForClosedConnections(1).size(), 1U);
}

TEST_F(MainWindowTest, SizeDefaults)
{
    struct Case {
        std::int64_t width, height;
        QSize expected;
    };
    // Width and height fall back separately when zero or negative: 320x0 keeps its width and takes
    // the default height, giving 320x500.
    const Case cases[] = {
        {0, -5, {700, 500}}, {-1, 0, {700, 500}}, {800, 600, {800, 600}}, {320, 0, {320, 500}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        configure([&](LauncherConfig& config) {
            config.Launcher.Width = c.width;
            config.Launcher.Height = c.height;
        });
        EXPECT_EQ(build().size(), c.expected);
    }
}

TEST_F(MainWindowTest, StatusOutcomes)
{
    test::TcpListener listener;
    const test::RefusingPort refusing;
    struct Case {
        const char* name;
        std::string ip;
        std::int64_t port;
        // No value means launcher.ini does not exist; a value is the file's whole content.
        std::optional<std::string> ini;
        QString text;
        QColor color;
        std::string printed;
    };
    // With port 0 the check turns to launcher.ini, even in the last case, where an IP is
    // configured: the file has no Port_0, so the result is the configuration error rather than a
    // connection attempt.
    const Case cases[] = {
        {"up from the settings file", "", 0,
         "[LOGIN_SERVER]\nIP_0 = 127.0.0.1\nPort_0 = " + std::to_string(listener.port()) + "\n",
         "Açık", QColor(0, 255, 0), ""},
        {"down", "127.0.0.1", refusing.port(), std::nullopt, "Kapalı", QColor(255, 0, 0),
         "Sunucuya bağlanılamadı"},
        {"no settings file", "", 0, std::nullopt, "Yapılandırma Hatası", QColor(255, 165, 0),
         "launcher.ini okunamadı: open launcher.ini: No such file or directory\n"},
        {"settings without a port", "127.0.0.1", 0, "[LOGIN_SERVER]\nIP_0 = 127.0.0.1\n",
         "Yapılandırma Hatası", QColor(255, 165, 0), "IP_0 veya Port_0 bulunamadı\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("launcher.ini");
        if (c.ini) {
            test::writeFile("launcher.ini", *c.ini);
        }
        configure([&](LauncherConfig& config) {
            config.Features.ServerStatusCheck = true;
            config.Server.IP = c.ip;
            config.Server.Port = c.port;
        });
        // The capture spans both the build and the wait, because the status task prints while it
        // runs.
        testing::internal::CaptureStdout();
        build();
        EXPECT_EQ(settledStatus(), c.text);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.printed.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_TRUE(out.starts_with(c.printed)) << out;
        }
        EXPECT_EQ(textColor(*statusValue()), c.color);
        EXPECT_TRUE(statusValue()->font().bold());
        // The row grows with its text, so none of it is cut off.
        EXPECT_GE(statusValue()->width(), statusValue()->sizeHint().width());
    }
}

TEST_F(MainWindowTest, StatusColour)
{
    struct Case {
        const char* configured;
        QColor expected;
    };
    // Of these, only the values with # and six hex digits are taken; the short form, a missing #
    // and an empty value give grey 180. For #102030, hex 10, 20 and 30 are 16, 32 and 48.
    const Case cases[] = {{"", QColor(180, 180, 180)},
                          {"#abc", QColor(180, 180, 180)},
                          {"80ff00", QColor(180, 180, 180)},
                          {"#ffffff", QColor(255, 255, 255)},
                          {"#102030", QColor(16, 32, 48)}};
    configure([&](LauncherConfig& config) { config.Features.ServerStatusCheck = true; });
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        configure([&](LauncherConfig& config) { config.ServerStatus.Color = c.configured; });
        build();
        // Checked before the status settles, because the outcome then gives the value a colour of
        // its own.
        EXPECT_EQ(textColor(*find<QLabel>("statusTitle")), c.expected);
        EXPECT_EQ(textColor(*statusValue()), c.expected);
    }
    // Lets the last window's status task finish before the capture ends, so its message does not
    // leak out.
    settledStatus();
    testing::internal::GetCapturedStdout();
}

TEST_F(MainWindowTest, FallbackButtons)
{
    struct Case {
        bool showSite;
        const char* siteURL;
        bool siteShown;
    };
    // The site button needs both the switch and a URL; either one alone leaves it out.
    const Case cases[] = {{true, "", false},
                          {false, "https://www.example.com/VornTR", false},
                          {true, "https://www.example.com/VornTR", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.siteURL);
        configure([&](LauncherConfig& config) {
            config.Features.ShowSiteButton = c.showSite;
            config.Features.SiteURL = c.siteURL;
        });
        build();
        auto* login = find<QPushButton>("loginBtn");
        auto* site = find<QPushButton>("siteBtn");
        ASSERT_NE(login, nullptr);
        EXPECT_TRUE(login->isVisible());
        EXPECT_FALSE(login->size().isEmpty());
        EXPECT_EQ(site != nullptr, c.siteShown);
        if (site != nullptr) {
            EXPECT_EQ(site->text(), "Site");
            EXPECT_TRUE(site->isVisible());
            EXPECT_FALSE(site->geometry().intersects(login->geometry()));
            // The first button added comes first.
            EXPECT_LT(login->x(), site->x());
        }
    }
}

TEST_F(MainWindowTest, StartButtonHidesTheWindowAndOpensTheUpdateWindow)
{
    configure([&](LauncherConfig& config) { config.Launcher.Title = "Vorn"; });
    QWidget& w = build();
    // mouseClick() delivers its events before it returns, so the effects can be checked without
    // waiting.
    QTest::mouseClick(find<QPushButton>("loginBtn"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    QWidget* update = windowNamed("updateWindow");
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(update->windowTitle(), "Vorn - Güncelleyici");
}

// Started by a launcher that updated itself after the player asked to play, the launcher opens
// the update window at once, which runs its pass; the main window stays hidden. Started plainly,
// it shows the main window only.
TEST_F(MainWindowTest, AfterAnUpdateTheUpdateWindowOpensAtOnceWithItsPass)
{
    test::HttpServer server;
    server.route("/filelist.json", test::HttpServer::Reply::text(R"({"files": []})"));
    configure([&](LauncherConfig& config) {
        config.Server.BaseURL = server.url("");
        config.Features.AutoUpdate = true;
    });
    struct Case {
        FirstWindow first;
        bool mainShown;
        bool updateShown;
    };
    for (const Case c :
         {Case{FirstWindow::Update, false, true}, Case{FirstWindow::Main, true, false}}) {
        SCOPED_TRACE(c.updateShown ? "after an update" : "plain start");
        bool mainShown = false;
        bool updateShown = false;
        QString status;
        QTimer::singleShot(0, qApp, [&] {
            QWidget* main = windowNamed("mainWindow");
            QWidget* update = windowNamed("updateWindow");
            mainShown = main != nullptr && main->isVisible();
            updateShown = update != nullptr && update->isVisible();
            if (update != nullptr) {
                auto* label = update->findChild<QLabel*>("statusLabel");
                (void)QTest::qWaitFor(
                    [&] { return label->text() == QStringLiteral("Güncel! Oyuna hazırsın."); },
                    10000);
                status = label->text();
            }
            QCoreApplication::exit(0);
        });
        EXPECT_EQ(StartGUI(*qApp, nullptr, c.first), 0);
        EXPECT_EQ(mainShown, c.mainShown);
        EXPECT_EQ(updateShown, c.updateShown);
        if (c.updateShown) {
            EXPECT_EQ(status, QStringLiteral("Güncel! Oyuna hazırsın."));
        }
        closeAllWindows();
    }
}

TEST_F(MainWindowTest, AnyOtherBackgroundTypeIsAStretchedPicture)
{
    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixelColor(0, 0, QColor(255, 0, 0));
    picture.setPixelColor(1, 0, QColor(0, 0, 255));
    picture.save("bg.png");
    configure([&](LauncherConfig& config) {
        config.Launcher.Background = {"png", "bg.png"};
        config.Launcher.Width = 400;
        config.Launcher.Height = 300;
    });
    const QImage shot = build().grab().toImage();
    // Stretched to 400x300, the two pixels meet near x = 200. The samples at 10 and 390 lie well
    // away from that seam, so smoothing does not blend them, and their heights show that the
    // picture is stretched vertically too.
    EXPECT_EQ(shot.pixelColor(10, 290), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(390, 10), QColor(0, 0, 255));

    configure([&](LauncherConfig& config) {
        config.Launcher.Background = {"image", "missing.png"};
    });
    // Still the window built from bg.png; the new settings take effect at the build() below.
    EXPECT_TRUE(find<PictureView>("background") != nullptr);
    build();
    EXPECT_TRUE(find<PictureView>("background")->image().isNull());
}

TEST_F(MainWindowTest, BackgroundKinds)
{
    fs::copy_file(std::string(VORN_SOURCE_DIR) + "/demo/game/tema.gif", "tema.gif");
    // No video tools and no system handler: the video background must not start a player here.
    const std::string path = std::getenv("PATH");
    fs::create_directory("nothing");
    // With PATH naming only an empty directory, programs looked up through it are not found. The
    // old value was copied into a string first, because setenv() may invalidate the pointer from
    // getenv().
    setenv("PATH", (dir() / "nothing").c_str(), 1);
    struct Case {
        const char* type;
        const char* path;
        const char* widgetClass;
    };
    // The type is matched case-sensitively: GIF in capitals and an empty type both end up as a
    // still picture.
    const Case cases[] = {{"gif", "tema.gif", "vorn::AnimatedGIF"},
                          {"video", "intro.mp4", "vorn::VideoPlayer"},
                          {"GIF", "tema.gif", "vorn::PictureView"},
                          {"", "tema.gif", "vorn::PictureView"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        configure([&](LauncherConfig& config) { config.Launcher.Background = {c.type, c.path}; });
        build();
        QWidget* background = find<QWidget>("background");
        ASSERT_NE(background, nullptr);
        EXPECT_STREQ(background->metaObject()->className(), c.widgetClass);
        EXPECT_EQ(background->size(), window->size());
        if (auto* video = qobject_cast<VideoPlayer*>(background)) {
            // The player is started in the background, where PATH is read: it must have been
            // tried before PATH changes again.
            EXPECT_TRUE(QTest::qWaitFor([&] { return video->hasLaunched(); }, 10000));
        }
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit the
    // empty PATH.
    setenv("PATH", path.c_str(), 1);
}

} // namespace
} // namespace vorn
