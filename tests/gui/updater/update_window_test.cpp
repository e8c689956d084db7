#include "core/common/file_io.h"
#include "core/launcher/config.h"
#include "core/platform/process.h"
#include "core/window/game_process.h"
#include "gui/common/exit_watch.h"
#include "gui/common/restart.h"
#include "gui/updater/byte_progress.h"
#include "gui/updater/pass_mailbox.h"
#include "gui/updater/update_window.h"
#include "gui/widgets/button_widget.h"
#include "gui/widgets/picture_view.h"
#include "tests/support/digest.h"
#include "tests/support/fake_game.h"
#include "tests/support/gui/gui_test.h"
#include "tests/support/http_server.h"
#include "tests/support/pass_statuses.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpServer;

// SHA-256 of the five bytes "hello", the body served for hello.txt. The two must change together,
// or the downloaded file no longer matches its list entry.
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

    // Sets the reply for the file list; `files` is the JSON array itself. Calling it again
    // replaces the entries from SetUp, which matters only for a pass that has not fetched the list
    // yet.
    void listFiles(const std::string& files)
    {
        server.route("/filelist.json", HttpServer::Reply::text(R"({"files": )" + files + "}"));
    }

    // Builds the window and looks it up by object name. A test that opens a second time closes or
    // deletes the earlier window first, so that the name leads to the new one.
    QWidget& open()
    {
        StartUpdateGUI(*qApp, nullptr);
        window = windowNamed("updateWindow");
        return *window;
    }

    // Searches the whole child tree and gives null when nothing matches, which some tests take as
    // proof that a widget was left out.
    template <class T> T* find(const char* name) { return window->findChild<T*>(name); }

    QString status() { return find<QLabel>("statusLabel")->text(); }

    // Events are handled between polls, so reports queued by the pass reach the window. The text
    // is only sampled, so wait for one that stays up, not for one that may be replaced at once.
    bool waitForStatus(const QString& text)
    {
        return QTest::qWaitFor([&] { return status() == text; }, 10000);
    }

    // Runs the event loop until the launcher asks to quit; false when it does not within 10 s.
    static bool quitsWithin10s()
    {
        QTimer failsafe;
        failsafe.setSingleShot(true);
        // exec() returns the code passed to exit(), which tells this timeout (1) from an ordinary
        // quit (0). The timer is local, so it cannot end an event loop run later.
        QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        failsafe.start(10000);
        return QCoreApplication::exec() == 0;
    }

    // Loads a copy of the test library from `path` in the game folder, as the launcher loads its
    // own, and lists new content for it.
    void* loadAndList(const std::string& path)
    {
        server.route("/files/plugin.so", HttpServer::Reply::text(plugin));
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(VORN_TEST_LIBRARY, path);
        void* library = dlopen(pathToUtf8(fs::current_path() / path).c_str(), RTLD_NOW);
        listFiles(R"([{"name": "Merhaba", "path": "data/hello.txt", "url": ")" +
                  server.url("/files/hello.txt") + R"(", "sha256": ")" + helloDigest +
                  R"("}, {"name": "Eklenti", "path": ")" + path + R"(", "url": ")" +
                  server.url("/files/plugin.so") + R"(", "sha256": ")" + test::digestOf(plugin) +
                  R"("}])");
        return library;
    }

    // A stand-in for the new launcher in the game folder; its absolute path.
    static std::string installLauncher()
    {
        fs::copy_file(VORN_LAUNCHER_STAND_IN, "vorn-launcher");
        return pathToUtf8(fs::current_path() / "vorn-launcher");
    }

    const std::string plugin = "new plugin";
    HttpServer server;
    // Set by open() and not owned here. After a test deletes the window, the pointer dangles until
    // the next open().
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
    // A request that must not happen cannot be waited for, so 300 ms of event handling give a
    // wrongly started pass time to make it.
    QTest::qWait(300);
    EXPECT_EQ(server.requestCount("/filelist.json"), 0);
}

TEST_F(UpdateWindowTest, PassBringsFilesInStepThenOffersPlay)
{
    configure([&](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    open();
    EXPECT_EQ(status(), "Dosyalar kontrol ediliyor...");
    // Looked at without waiting: until the pass has ended, the button exists but is hidden and
    // disabled.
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

// The pass replaces a library the launcher has loaded from the game folder: the window says so,
// starts the launcher again with the arguments it was given and the after-update switch, and
// quits once the new one has confirmed its start. Without a command to start, it goes on as after
// any pass.
TEST_F(UpdateWindowTest, ReplacingTheLaunchersOwnLibraryRestartsIt)
{
    configure([&](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    void* library = loadAndList("lib/plugin.so");
    ASSERT_NE(library, nullptr) << dlerror();
    const std::string launcher = installLauncher();
    rememberLaunchCommand({QString::fromStdString(launcher),
                           {QStringLiteral("confirm-at-once"), QStringLiteral("iki kelime")}});

    open();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Başlatıcı güncellendi, yeniden başlatılıyor…")))
        << status().toStdString();
    EXPECT_EQ(test::readFile("lib/plugin.so"), plugin);
    EXPECT_EQ(test::readFile("data/hello.txt"), "hello");
    ASSERT_TRUE(quitsWithin10s());
    ASSERT_TRUE(test::waitForFile("started"));
    EXPECT_EQ(test::readFile("started"), "confirm-at-once\niki kelime\n--after-update\n");
    // This launcher leaves the rest to the new one.
    EXPECT_EQ(status(), QStringLiteral("Başlatıcı güncellendi, yeniden başlatılıyor…"));
    EXPECT_FALSE(find<QPushButton>("playButton")->isVisible());
    closeAllWindows();

    // Another library replaced, with no command to start: the pass's own outcome and the play
    // button.
    rememberLaunchCommand({});
    void* other = loadAndList("lib/other.so");
    ASSERT_NE(other, nullptr) << dlerror();
    open();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Güncel! Oyuna hazırsın."))) << status().toStdString();
    EXPECT_TRUE(find<QPushButton>("playButton")->isVisible());
    EXPECT_EQ(test::readFile("lib/other.so"), plugin);
    dlclose(other);
    dlclose(library);
}

// The new launcher ends without confirming its start: the library it replaced is back, and this
// launcher goes on with the pass's outcome and the play button.
TEST_F(UpdateWindowTest, ANewLauncherThatDoesNotStartIsRolledBack)
{
    configure([&](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    void* library = loadAndList("lib/plugin.so");
    ASSERT_NE(library, nullptr) << dlerror();
    rememberLaunchCommand({QString::fromStdString(installLauncher()), {QStringLiteral("exit")}});

    open();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Başlatıcı güncellendi, yeniden başlatılıyor…")))
        << status().toStdString();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Güncel! Oyuna hazırsın."))) << status().toStdString();
    EXPECT_TRUE(find<QPushButton>("playButton")->isVisible());
    EXPECT_EQ(test::readFile("lib/plugin.so"), test::readFile(VORN_TEST_LIBRARY));
    rememberLaunchCommand({});
    dlclose(library);
}

TEST_F(UpdateWindowTest, FailedPassShowsItsErrorAndStillOffersPlay)
{
    configure([&](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    // A web page where JSON is expected, such as a maintenance notice, makes the list unreadable
    // and the pass fail.
    server.route("/filelist.json", HttpServer::Reply::text("<html>Bakım</html>"));
    open();
    // Waits for the button, not for a text, so the test does not depend on the wording of the
    // error.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find<QPushButton>("playButton")->isVisible(); }, 10000));
    EXPECT_NE(status(), "Güncel! Oyuna hazırsın.");
    EXPECT_NE(status(), "Dosyalar kontrol ediliyor...");
    EXPECT_TRUE(find<QPushButton>("playButton")->isEnabled());
}

TEST_F(UpdateWindowTest, DetailLineSitsBetweenStatusLineAndBar)
{
    open();
    auto* detail = find<QLabel>("detailLabel");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), "");
    // The line shows file names taken from the list, so markup in a name must appear as typed.
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    EXPECT_TRUE(detail->isVisible());
    auto* status = find<QLabel>("statusLabel");
    auto* bar = find<QProgressBar>("progress");
    // mapTo turns points of each widget into window coordinates, which makes them comparable
    // whatever their parents are.
    const int statusBottom = status->mapTo(window, QPoint(0, status->height())).y();
    const int detailTop = detail->mapTo(window, QPoint(0, 0)).y();
    const int detailBottom = detail->mapTo(window, QPoint(0, detail->height())).y();
    EXPECT_LE(statusBottom, detailTop);
    EXPECT_LE(detailBottom, bar->mapTo(window, QPoint(0, 0)).y());
    // An empty line keeps its room, so the column does not move when a transfer starts.
    EXPECT_GE(detail->height(), detail->fontMetrics().height());
    EXPECT_EQ(detail->palette().color(QPalette::WindowText),
              status->palette().color(QPalette::WindowText));
}

// The window's receiver of the pass's reports, driven directly on a clock the test moves.
class ByteProgressTest : public UpdateWindowTest {
protected:
    void SetUp() override
    {
        UpdateWindowTest::SetUp();
        // Automatic updating is off unless a test turns it on, so no real pass mixes its reports
        // with those sent by hand.
        open();
        view = window->findChild<ByteProgress*>("byteProgress");
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use
        // these pointers unchecked.
        ASSERT_NE(view, nullptr);
        // The lambda reads the member on each call, so a test moves time by changing `now`. The
        // refresh of the line still comes from the real event loop, so tests wait for it with
        // qWaitFor.
        view->setClock([this] { return now; });
        detail = find<QLabel>("detailLabel");
        bar = find<QProgressBar>("progress");
    }

    // `index` counts from 0, so index 2 with count 4 is the third file. An empty `total` stands
    // for a file of unknown size.
    static TransferProgress transfer(const char* name, std::size_t index, std::size_t count,
                                     std::uint64_t done, std::optional<std::uint64_t> total)
    {
        return {.name = name, .index = index, .count = count, .done = done, .total = total};
    }

    ByteProgress* view = nullptr;
    QLabel* detail = nullptr;
    QProgressBar* bar = nullptr;
    ByteProgress::Clock::time_point now{1000h};
};

constexpr std::uint64_t MiB = std::uint64_t{1024} * 1024;

TEST_F(ByteProgressTest, BarAndLineFollowTheReports)
{
    struct Step {
        std::chrono::milliseconds at; // since the first step
        // Each step reports either a pass value or a byte count; the one left empty is not sent.
        std::optional<double> passValue;
        std::optional<TransferProgress> count;
        const char* line;
        // In thousandths: (index + done / total) / count. With 20 of 40 MiB in entry 2 of 4 that
        // is 2.5 / 4, so 625; with 800 KiB it is about 2.0195 / 4, rounded to 505.
        int barValue;
    };
    auto t = [](auto... a) { return std::optional(transfer(a...)); };
    // Speeds follow from the counts: 20 MiB after 2.5 s is 8 MB/s, and the 20 MiB left need 2.5 s,
    // shown as 0:03. At 4.5 s, 36 MiB still give 8 MB/s, and the last 4 MiB need half a second,
    // shown as 0:01. The second file is measured from its own first count: 2 MiB more in one
    // second.
    const Step steps[] = {
        // Entry 2 of 4 begins: the pass's own value.
        {0ms, 0.5, {}, "", 500},
        {0ms, {}, t("adalar.pak", 2, 4, 0, 40 * MiB), "adalar.pak — 0 B / 40,0 MB", 500},
        // Within a tenth of a second of the last change: nothing changes on screen.
        {50ms, {}, t("adalar.pak", 2, 4, 400 * 1024, 40 * MiB), "adalar.pak — 0 B / 40,0 MB", 500},
        // The bar moves by bytes; no speed before a second of counts.
        {100ms,
         {},
         t("adalar.pak", 2, 4, 800 * 1024, 40 * MiB),
         "adalar.pak — 800,0 KB / 40,0 MB",
         505},
        {2500ms,
         {},
         t("adalar.pak", 2, 4, 20 * MiB, 40 * MiB),
         "adalar.pak — 20,0 MB / 40,0 MB — 8,0 MB/sn — 0:03 kaldı",
         625},
        {4500ms,
         {},
         t("adalar.pak", 2, 4, 36 * MiB, 40 * MiB),
         "adalar.pak — 36,0 MB / 40,0 MB — 8,0 MB/sn — 0:01 kaldı",
         725},
        // The file boundary shows the pass's value exactly and clears the line.
        {4600ms, 0.75, {}, "", 750},
        // Another file, of unknown size: what is known; the bar keeps the pass's value.
        {4700ms, {}, t("ses.ogg", 3, 4, MiB, std::nullopt), "ses.ogg — 1,0 MB", 750},
        {5700ms,
         {},
         t("ses.ogg", 3, 4, 3 * MiB, std::nullopt),
         "ses.ogg — 3,0 MB — 2,0 MB/sn",
         750},
        {5800ms, 1.0, {}, "", 1000},
    };
    const auto start = now;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        // The clock moves before the reports are sent, so the view dates them at this step's time.
        now = start + step.at;
        if (step.passValue) {
            view->setPassValue(*step.passValue);
        }
        if (step.count) {
            view->showTransfer(*step.count);
        }
        EXPECT_EQ(detail->text().toStdString(), step.line);
        EXPECT_EQ(bar->value(), step.barValue);
    }
}

// With the whole pass's bytes the line tells them, and its speed and time left are the pass's:
// they go on across a file boundary, where the file's own speed starts again, and a pass that
// ends takes its speed with it.
TEST_F(ByteProgressTest, PassBytesGiveTheLineThePassSpeedAcrossFiles)
{
    auto withPass = [](TransferProgress progress, std::uint64_t done, std::uint64_t total) {
        progress.pass = PassBytes{done, total};
        return progress;
    };
    view->setPassValue(0);
    view->showTransfer(withPass(transfer("a.pak", 0, 2, 0, 10 * MiB), 0, 30 * MiB));
    EXPECT_EQ(detail->text(), "a.pak — 0 B / 10,0 MB — toplam 0 B / 30,0 MB");
    now += 2s;
    view->showTransfer(withPass(transfer("a.pak", 0, 2, 10 * MiB, 10 * MiB), 10 * MiB, 30 * MiB));
    EXPECT_EQ(detail->text(),
              "a.pak — 10,0 MB / 10,0 MB — toplam 10,0 MB / 30,0 MB — 5,0 MB/sn — 0:04 kaldı");
    view->setPassValue(0.5);
    EXPECT_EQ(detail->text(), "");
    // 11 MiB in 2.1 s since the pass's first count, 19 MiB to go.
    now += 100ms;
    view->showTransfer(withPass(transfer("b.pak", 1, 2, MiB, 20 * MiB), 11 * MiB, 30 * MiB));
    EXPECT_EQ(detail->text(),
              "b.pak — 1,0 MB / 20,0 MB — toplam 11,0 MB / 30,0 MB — 5,2 MB/sn — 0:04 kaldı");
    EXPECT_EQ(bar->value(), 525);
    view->finish();
    EXPECT_EQ(detail->text(), "");
    now += 1s;
    view->showTransfer(withPass(transfer("c.pak", 0, 1, 0, MiB), 0, MiB));
    EXPECT_EQ(detail->text(), "c.pak — 0 B / 1,0 MB — toplam 0 B / 1,0 MB");
}

TEST_F(ByteProgressTest, HeldBackCountIsShownWhenItsTurnComes)
{
    view->setPassValue(0);
    view->showTransfer(transfer("harita.dat", 0, 2, 0, 4 * MiB));
    // 40 ms is inside the tenth of a second between changes, so this count is kept back and the
    // line still shows the first one.
    now += 40ms;
    view->showTransfer(transfer("harita.dat", 0, 2, 2 * MiB, 4 * MiB));
    EXPECT_EQ(detail->text(), "harita.dat — 0 B / 4,0 MB");
    // No further count arrives: the held-back one appears when the interval is over.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return detail->text() == "harita.dat — 2,0 MB / 4,0 MB"; }, 5000))
        << detail->text().toStdString();
    // Half of entry 0 of 2: (0 + 2/4) / 2 is 0.25, so 250 of 1000.
    EXPECT_EQ(bar->value(), 250);
    // The pass ends: the line is cleared and the bar keeps its value.
    view->finish();
    EXPECT_EQ(detail->text(), "");
    EXPECT_EQ(bar->value(), 250);
}

TEST_F(ByteProgressTest, StalledTransferIsShownAgainWithItsSpeedFalling)
{
    view->setPassValue(0);
    view->showTransfer(transfer("büyük.pak", 0, 1, 0, 100 * MiB));
    now += 2s;
    view->showTransfer(transfer("büyük.pak", 0, 1, 10 * MiB, 100 * MiB));
    // 10 MiB in 2 s is 5 MB/s, and the 90 MiB left take 18 s at that speed.
    EXPECT_EQ(detail->text(), "büyük.pak — 10,0 MB / 100,0 MB — 5,0 MB/sn — 0:18 kaldı");
    // Nothing arrives for the whole averaging window: the refresh shows the speed at 0.
    now += 5s;
    // No new count is sent here. At speed 0 no remaining time can be worked out, so that part of
    // the line disappears.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return detail->text() == "büyük.pak — 10,0 MB / 100,0 MB — 0 B/sn"; }, 5000))
        << detail->text().toStdString();
}

TEST_F(ByteProgressTest, ReportsFromThePassThreadEndInTheLatestState)
{
    PassMailbox mailbox([this](const PassScreenState& changed) { view->showState(changed); },
                        nullptr);
    const PassMailbox::Writer reports = mailbox.writer();
    std::thread pass([&] {
        reports.setValue(0.25);
        reports.setTransfer(transfer("a.pak", 1, 4, 10, 20));
        reports.setValue(0.5);
        reports.setTransfer(transfer("b.pak", 2, 4, 5, 20));
    });
    pass.join();
    // Whichever of them are drawn, the last one's line and bar, (2 + 5/20) / 4, are what stays.
    EXPECT_TRUE(QTest::qWaitFor([&] { return detail->text() == "b.pak — 5 B / 20 B"; }, 5000))
        << detail->text().toStdString();
    EXPECT_EQ(bar->value(), 563);
    std::thread end([&] { reports.setValue(1.0); });
    end.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 1000; }, 5000));
    EXPECT_EQ(detail->text(), "");
}

TEST_F(UpdateWindowTest, PassLeavesTheDetailLineEmptyAndTheBarFull)
{
    // The 17 extra bytes keep the size off any round block size, and the letters written every
    // 4093 bytes make a lost, repeated or shifted block change the content.
    std::string big(3 * MiB + 17, 'v');
    for (std::size_t i = 0; i < big.size(); i += 4093) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    server.route("/files/big.bin", HttpServer::Reply::text(big));
    listFiles(R"([{"name": "Merhaba", "path": "data/hello.txt", "url": ")" +
              server.url("/files/hello.txt") + R"(", "sha256": ")" + helloDigest +
              R"("}, {"name": "büyük.bin", "path": "data/big.bin", "url": ")" +
              server.url("/files/big.bin") + R"(", "sha256": ")" + test::digestOf(big) + R"("}])");
    configure([&](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    open();
    ASSERT_TRUE(waitForStatus("Güncel! Oyuna hazırsın.")) << status().toStdString();
    EXPECT_EQ(test::readFile("data/big.bin"), big);
    EXPECT_EQ(find<QLabel>("detailLabel")->text(), "");
    auto* bar = find<QProgressBar>("progress");
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The texts a label showed, each as it was painted; a repaint of the same text is not repeated.
class PaintedTexts final : public QObject {
public:
    explicit PaintedTexts(QLabel& label)
        : label(label)
    {
        label.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &label && event->type() == QEvent::Paint &&
            (texts.empty() || texts.back() != label.text())) {
            texts.push_back(label.text());
        }
        return false;
    }

    QLabel& label;
    std::vector<QString> texts;
};

// Thousands of tiny files make tens of thousands of reports. The status line may skip some of
// them, but what it shows follows the pass's order, and it ends on the pass's outcome with the
// bar full and the detail line empty.
TEST_F(UpdateWindowTest, ManySmallFilesAreShownInPassOrderAndEndOnTheOutcome)
{
    constexpr int count = 3000;
    std::string files;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < count; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "data/%04d.txt", i);
        const std::string body = "dosya " + std::to_string(i);
        const std::string url = server.url(std::string("/files/") + path);
        server.route(std::string("/files/") + path, HttpServer::Reply::text(body));
        files += std::string(i == 0 ? "" : ", ") + R"({"name": ")" + path + R"(", "path": ")" +
                 path + R"(", "url": ")" + url + R"(", "sha256": ")" + test::digestOf(body) +
                 R"("})";
        expected.emplace_back(path, body);
    }
    listFiles("[" + files + "]");
    configure([&](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    open();
    PaintedTexts shown(*find<QLabel>("statusLabel"));
    const QString done = QStringLiteral("Güncel! Oyuna hazırsın.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == done; }, 60000)) << status().toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !shown.texts.empty() && shown.texts.back() == done; }, 10000));

    auto* bar = find<QProgressBar>("progress");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(find<QLabel>("detailLabel")->text(), "");
    EXPECT_TRUE(find<QPushButton>("playButton")->isVisible());
    for (const auto& [path, body] : expected) {
        ASSERT_EQ(test::readFile(path), body) << path;
    }

    // Before the entries, the window's own text and the pass's stages; then the entries' statuses,
    // each later in the pass than the one before; the outcome last.
    const QRegularExpression entryText(
        QStringLiteral("^(Kontrol ediliyor|İndiriliyor): data/(\\d{4})\\.txt$"));
    int previous = -1;
    for (std::size_t i = 0; i + 1 < shown.texts.size(); ++i) {
        const QString& text = shown.texts[i];
        SCOPED_TRACE(text.toStdString());
        const QRegularExpressionMatch entry = entryText.match(text);
        if (!entry.hasMatch()) {
            EXPECT_EQ(previous, -1);
            EXPECT_TRUE(text == "Dosyalar kontrol ediliyor..." ||
                        test::isPassStageText(text.toStdString()));
            continue;
        }
        const int place = entry.captured(2).toInt() * 2 + (entry.captured(1) == "İndiriliyor");
        EXPECT_GT(place, previous);
        previous = place;
    }
}

TEST_F(UpdateWindowTest, LongStatusTextsWrapWithinTheWindow)
{
    // 300 characters without a space give word wrapping no place to break, so the label has to
    // break inside the word. The loop adds 16 at a time and ends at 304, hence the cut.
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
        // Lets the layout react to the new text before sizes and positions are read.
        QApplication::processEvents();
        EXPECT_EQ(window->size(), QSize(700, 500));
        // The label must return the text as it was set, so any break added for wrapping may not
        // show up here.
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
    // Holds the file list back long enough for the checks below to see the window while the pass
    // is still running.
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
    // The play button comes first in the configuration and the wiki button second, and the indices
    // below rely on that order.
    const auto buttons = find<QWidget>("updateButtonsContainer")->findChildren<CustomButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->geometry(), QRect(550, 300, 150, 150));
    // The configured launch button stays hidden until the pass has ended, as the built-in one
    // would, while the wiki button can be used from the start.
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
    // An empty colour gives the default, which is built from premultiplied channels: dividing by
    // the alpha of 155 turns 120 into about 197 and 150 into about 247. A configured colour is
    // taken as it is.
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
        // The caption widget exists only when ProgressText is set, as the last part of this test
        // does.
        EXPECT_EQ(find<QLabel>("progressLabel"), nullptr);
        EXPECT_EQ(window->size(), QSize(700, 500));
        // Removes this window so that the next open() finds the new one under the same name.
        delete window;
    }
    configure(
        [&](LauncherConfig& config) { config.UpdatePage.ProgressText = "<b>İndiriliyor</b>"; });
    open();
    auto* caption = find<QLabel>("progressLabel");
    ASSERT_NE(caption, nullptr);
    // Tags in the configured caption are shown as typed, not applied.
    EXPECT_EQ(caption->text(), "<b>İndiriliyor</b>");
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(204, 204, 204));
    EXPECT_EQ(caption->font().pixelSize(), 9);
}

TEST_F(UpdateWindowTest, StillBackgroundAsksForBuiltInPicturesFirst)
{
    configure([&](LauncherConfig& config) {
        // The test puts no such file in the folder, so a picture of 250 by 250 must come from the
        // built-in ones. The type says GIF although the file named is a still picture.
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
    // The expected arguments are read from the built-in configuration text, so a change of the
    // default there needs no change here.
    LauncherConfig defaults;
    ASSERT_TRUE(parseLauncherConfig(launcherConfigJSON, defaults).ok());
    EXPECT_EQ(test::readFile(name + ".args"), defaults.Game.LaunchArgs + "\n");
    EXPECT_TRUE(gameStarted);
    {
        // The inner block releases the lock before the next click, whose handler may need the same
        // mutex on this very thread.
        const std::lock_guard lock(cmds.mutex);
        EXPECT_EQ(cmds.processes.size(), 1U);
    }

    // A second copy reaches the limit of 2 with the first; a third does not start.
    QTest::mouseClick(play, Qt::LeftButton);
    QTest::mouseClick(play, Qt::LeftButton);
    // The click has returned while the box is still there, so the warning is shown without an
    // event loop of its own; a blocking one would hold up the test here.
    QMessageBox* box = window->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Uyarı");
    EXPECT_EQ(box->text(), "Maksimum oyun sayısına (2) ulaşıldı.\nYeni oyun başlatılamaz.");

    // The launcher quits when the last game started here ends; the exit watcher, which would
    // quit as well a few seconds later, is stopped so that only that rule can end it.
    stopExitWatcher();
    test::tellGameToQuit(".", name);
    // Both running copies have to end first, and the empty list below shows that each was taken
    // out as it did.
    EXPECT_TRUE(quitsWithin10s());
    const std::lock_guard lock(cmds.mutex);
    EXPECT_TRUE(cmds.processes.empty());
}

TEST_F(UpdateWindowTest, FailedStartIsReportedInTheStatusLine)
{
    configure([&](LauncherConfig& config) { config.Game.Executable = "Missing.exe"; });
    open();
    QTest::mouseClick(find<QPushButton>("playButton"), Qt::LeftButton);
    // Only the start is compared, because the rest is the reason given by the system.
    EXPECT_TRUE(status().startsWith("Oyun başlatılamadı: fork/exec ./Missing.exe: "))
        << status().toStdString();
    // A failed start must leave no trace, or the launcher would count a game that does not run.
    EXPECT_FALSE(gameStarted);
    const std::lock_guard lock(cmds.mutex);
    EXPECT_TRUE(cmds.processes.empty());
}

TEST_F(UpdateWindowTest, ClosingEndsTheGameAndTheLauncher)
{
    const std::string name = installGame();
    // Started here and not through the play button, so the window must end a game it did not start
    // itself.
    auto game = platform::startProcess("./" + name, {});
    ASSERT_TRUE(game.ok());
    // The file appears once the program is running, so the close cannot come before there is a
    // game to end.
    ASSERT_TRUE(test::waitForFile(name + ".args"));
    open();
    // Posted for the first turn of the event loop, because a quit asked for before exec() starts
    // would have no effect.
    QTimer::singleShot(0, window, [this] { window->close(); });
    EXPECT_TRUE(quitsWithin10s());
    // Also reaps the child, so that the count below cannot include a process that has ended but is
    // still listed.
    const auto ended = platform::waitForProcess(*game);
    EXPECT_FALSE(ended.ok()); // killed by a signal
    EXPECT_EQ(countGameProcesses(name).value(), 0);
}

// The server stalls halfway through the file for far longer than any test runs: closing the
// window must stop the pass, and deleting the window (as start-up does once the event loop has
// ended) waits only for that.
TEST_F(UpdateWindowTest, ClosingDuringAStalledTransferStopsThePass)
{
    configure([](LauncherConfig& config) { config.Features.AutoUpdate = true; });
    HttpServer::Reply stalled = HttpServer::Reply::text(std::string(std::size_t{1} << 20, 'v'));
    // An ETag identifies this version of the file, which a later request needs in order to
    // continue the same content.
    stalled.headers.emplace_back("ETag", "\"v1\"");
    stalled.stallAfterHalf = std::chrono::hours(1);
    server.route("/files/big.pak", stalled);
    listFiles(R"([{"name": "Büyük", "path": "data/big.pak", "url": ")" +
              server.url("/files/big.pak") + R"(", "sha256": ")" +
              test::digestOf(std::string(std::size_t{1} << 20, 'v')) + R"("}])");
    open();
    ASSERT_TRUE(waitForStatus(QStringLiteral("İndiriliyor: Büyük")));
    // The status text can come before any byte is on disk; waiting for a file in the folder puts
    // the close in the middle of the transfer.
    ASSERT_TRUE(QTest::qWaitFor([] { return fs::exists("data") && !fs::is_empty("data"); }, 10000));

    QTimer::singleShot(0, window, [this] { window->close(); });
    EXPECT_TRUE(quitsWithin10s());
    delete window;

    EXPECT_FALSE(fs::exists("data/big.pak"));
    std::vector<std::string> kept;
    for (const auto& item : fs::directory_iterator("data")) {
        kept.push_back(item.path().extension().string());
    }
    std::sort(kept.begin(), kept.end());
    // The partial data and its resume record stay for the next start, and the file's final name
    // has not appeared. The names are sorted first because directory order is unspecified.
    EXPECT_EQ(kept, (std::vector<std::string>{".part", ".resume"}));
}

} // namespace
} // namespace vorn
