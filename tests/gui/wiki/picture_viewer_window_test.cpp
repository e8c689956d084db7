/*
 * Drives the picture viewer window against a local HTTP server: loading, layout, zoom buttons,
 * taps, failures and closing early. A test sets up a route, opens the window, then calls loaded(),
 * which waits for the picture and stores the pointer that the size, tap and centre helpers depend
 * on. Two sizes are followed throughout: the drawn size and the minimum size that the layout
 * obeys. The zoom buttons change both, while a tap changes only the drawn size.
 */
#include "gui/wiki/picture_viewer_window.h"
#include "tests/support/gui/gui_test.h"
#include "tests/support/gui/pictures.h"
#include "tests/support/http_server.h"

#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::HttpServer;
using Reply = HttpServer::Reply;
using namespace std::chrono_literals;

// A wide red picture, so fitting it into 600 × 480 leaves bands above and below.
std::string pictureBytes()
{
    return test::jpegBytes(QSize(200, 100), QColor(220, 0, 0), 100);
}

class PictureViewerTest : public test::GuiTest {
protected:
    QWidget* open(const std::string& name = "harita.jpg")
    {
        // window is a QPointer, so it turns null by itself when the viewer is deleted; the closing
        // tests wait for exactly that.
        window = showImageWindow(*qApp, nullptr, name, server.url("/"), client);
        return window;
    }

    // Waits in two stages, up to 5 s for the picture widget to exist and up to 2 s for it to be
    // visible, then lets pending layout run. Returns null if the picture never arrives, which
    // callers assert on. It has to run again after each open(), since the pointer belongs to one
    // window.
    ClickableImage* loaded()
    {
        (void)QTest::qWaitFor([&] { return window && window->findChild<ClickableImage*>(); }, 5000);
        clickable = window ? window->findChild<ClickableImage*>() : nullptr;
        if (clickable != nullptr) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return clickable->isVisible(); }, 2000));
            QApplication::processEvents();
        }
        return clickable;
    }

    void press(const char* button)
    {
        QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
        // Lets the layout place the resized picture before anything looks at it.
        QApplication::processEvents();
    }

    QPoint pictureCentre() const { return clickable->mapTo(window, clickable->rect().center()); }

    // The click goes to the native window instead of the widget, so Qt itself finds the widget
    // under the point, as with a real mouse. That is why the position is in window coordinates.
    void tap() { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pictureCentre()); }

    void doubleTap()
    {
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, pictureCentre());
    }

    // Lets a pending tap fire, or shows that none is pending.
    static void pastDoubleClickInterval()
    {
        // The extra 150 ms leave room for a timer that fires a little late.
        QTest::qWait(QApplication::doubleClickInterval() + 150);
    }

    PictureSize size() const { return clickable->picture()->pictureSize(); }
    PictureSize minSize() const { return clickable->picture()->minSize(); }

    HttpServer server;
    std::shared_ptr<WikiClient> client = std::make_shared<WikiClient>();
    QPointer<QWidget> window;
    // Owned by the window and not cleared when that window goes, unlike the QPointer above.
    ClickableImage* clickable = nullptr;
};

// With the default tolerance of 0 the sizes must be exactly equal. Cases whose expected values are
// rounded decimals pass a small tolerance.
void expectSize(PictureSize actual, PictureSize expected, float tolerance = 0)
{
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

TEST_F(PictureViewerTest, FetchesIntoItsFileAndLaysOutTheViewer)
{
    Reply picture = Reply::text(pictureBytes());
    // The delay keeps the loading label on screen long enough to be inspected before the picture
    // replaces it.
    picture.delay = 300ms;
    server.route("/resimler/harita.jpg", picture);

    open();
    EXPECT_EQ(window->windowTitle(), "Resim: harita.jpg");
    EXPECT_EQ(window->size(), QSize(800, 600));
    auto* label = window->findChild<QLabel*>("loadingLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Resim yükleniyor...");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    ASSERT_NE(loaded(), nullptr);
    EXPECT_EQ(server.requests("/resimler/harita.jpg").size(), 1U);
    // The dot of the picture's name becomes an underscore and .jpg is appended, so harita.jpg is
    // stored as temp_img_harita_jpg.jpg, byte for byte as sent.
    EXPECT_EQ(test::readFile("temp_img_harita_jpg.jpg"), pictureBytes());
    expectSize(size(), {600, 480});
    expectSize(minSize(), {600, 480});
    EXPECT_EQ(clickable->startSize(), (PictureSize{600, 480}));
    EXPECT_EQ(clickable->size(), QSize(600, 480));

    auto* zoomOut = window->findChild<QPushButton*>("zoomOutBtn");
    auto* reset = window->findChild<QPushButton*>("resetBtn");
    auto* zoomIn = window->findChild<QPushButton*>("zoomInBtn");
    auto* close = window->findChild<QPushButton*>("closeBtn");
    auto* scroll = window->findChild<QScrollArea*>("scrollContainer");
    ASSERT_TRUE(zoomOut && reset && zoomIn && close && scroll);
    EXPECT_EQ(zoomOut->text(), "- Küçült");
    EXPECT_EQ(reset->text(), "Reset");
    EXPECT_EQ(zoomIn->text(), "+ Büyüt");
    EXPECT_EQ(close->text(), "Kapat");
    EXPECT_LT(zoomOut->geometry().right(), reset->geometry().left());
    EXPECT_LT(reset->geometry().right(), zoomIn->geometry().left());
    // The three sit together in the middle of the top row.
    const int middle = (zoomOut->geometry().left() + zoomIn->geometry().right()) / 2;
    // The window is 800 wide, so the group of buttons must be centred on 400, give or take two
    // pixels.
    EXPECT_NEAR(middle, window->width() / 2, 2);
    EXPECT_LT(zoomIn->geometry().bottom(), scroll->geometry().top());
    EXPECT_LT(scroll->geometry().bottom(), close->geometry().top());
    EXPECT_EQ(close->width(), scroll->width());
    EXPECT_EQ(scroll->minimumSize(), QSize(600, 400));

    // Fitted inside its area with its proportions kept: 600 × 300 in the middle of 600 × 480.
    const QImage shot = clickable->picture()->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(600, 480));
    // The source red is 220; the limits leave room for what JPEG compression and scaling change.
    EXPECT_GT(shot.pixelColor(300, 240).red(), 180);
    EXPECT_LT(shot.pixelColor(300, 240).green(), 60);
    // The 200 × 100 picture is scaled by 3 to 600 × 300, which leaves (480 - 300) / 2 = 90 pixels
    // above it. Row 40 therefore lies in the band and row 240 in the picture.
    EXPECT_NE(shot.pixelColor(300, 40), shot.pixelColor(300, 240));

    QTest::mouseClick(close, Qt::LeftButton);
    // Closing must delete the window, not just hide it. The deletion may come from the event loop,
    // so it is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000));
}

TEST_F(PictureViewerTest, ZoomButtonSequences)
{
    server.route("/resimler/harita.jpg", Reply::text(pictureBytes()));
    open();
    ASSERT_NE(loaded(), nullptr);

    struct Case {
        std::vector<const char*> buttons;
        PictureSize expected;
        float tolerance;
    };
    const std::vector<const char*> eightOut(8, "zoomOutBtn");
    std::vector<const char*> nineOut(9, "zoomOutBtn");
    std::vector<const char*> nineOutThenIn = nineOut;
    nineOutThenIn.push_back("zoomInBtn");
    std::vector<const char*> twelveOutThenIn(12, "zoomOutBtn");
    twelveOutThenIn.push_back("zoomInBtn");
    twelveOutThenIn.push_back("zoomInBtn");
    std::vector<const char*> backToStart = nineOutThenIn;
    backToStart.push_back("resetBtn");
    // A step in multiplies by 1.3 and a step out by 0.8. Eight steps out give 600 × 0.8^8 = 100.66
    // wide and 80.53 high, so a height below 100 is still allowed. A ninth would make the width
    // 80.53, and the size becomes 100 × 100 instead, losing the proportions. Further steps out
    // stay there, so twelve out and two in end at 100 × 1.3 × 1.3 = 169. Reset brings back 600 ×
    // 480.
    const std::vector<Case> cases = {
        {{"zoomInBtn"}, {780, 624}, 0},       {{"zoomInBtn", "zoomInBtn"}, {1014, 811.2f}, 0.01f},
        {{"zoomOutBtn"}, {480, 384}, 0},      {{"zoomOutBtn", "zoomOutBtn"}, {384, 307.2f}, 0.001f},
        {eightOut, {100.66f, 80.53f}, 0.01f}, {nineOut, {100, 100}, 0},
        {nineOutThenIn, {130, 130}, 0},       {twelveOutThenIn, {169, 169}, 0.001f},
        {backToStart, {600, 480}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons.size());
        // One window serves all the cases, so each starts by undoing the zoom left by the one
        // before.
        press("resetBtn");
        for (const char* button : c.buttons) {
            press(button);
        }
        QApplication::processEvents();
        expectSize(size(), c.expected, c.tolerance);
        expectSize(minSize(), c.expected, c.tolerance);
        // The layout gives the widget the picture's minimum size, and the scroll area follows it.
        EXPECT_EQ(clickable->size(), QSize(qRound(c.expected.width), qRound(c.expected.height)));
    }
    // The sizes are exact 32-bit float products, not rounded by the layout on the way.
    press("resetBtn");
    press("zoomInBtn");
    press("zoomInBtn");
    // The products are evaluated from left to right, one factor per press. Multiplying by 1.69 at
    // once could differ in the last bit, and this comparison has no tolerance.
    EXPECT_EQ(size(), (PictureSize{600 * 1.3f * 1.3f, 480 * 1.3f * 1.3f}));
}

TEST_F(PictureViewerTest, ZoomingFarKeepsTheExactFloatSizes)
{
    server.route("/resimler/harita.jpg", Reply::text(pictureBytes()));
    open();
    ASSERT_NE(loaded(), nullptr);

    // Forty steps in pass Qt's largest widget size (600 × 1.3^40 is about 22 million pixels);
    // the way back must retrace the same float products.
    std::vector<const char*> presses(40, "zoomInBtn");
    presses.insert(presses.end(), 40, "zoomOutBtn");
    // The expected size is carried along in the loop with the same float operations as the
    // presses, so equality can be demanded at each step.
    PictureSize expected = viewerStartSize;
    for (std::size_t i = 0; i < presses.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "press " << i + 1 << ": " << presses[i]);
        const float factor = i < 40 ? 1.3f : 0.8f;
        expected = {expected.width * factor, expected.height * factor};
        press(presses[i]);
        // These two stop the test at the first mismatch, since the steps after it build on the
        // same size.
        ASSERT_EQ(size(), expected);
        ASSERT_EQ(minSize(), expected);
        // 600 / 480 is 1.25. Width and height are rounded separately at each step, so the ratio
        // may drift slightly.
        EXPECT_NEAR(size().width / size().height, 1.25f, 1e-4f);
        // The picture's float size goes on growing past what a widget can have; only the widget
        // itself is held at Qt's limit.
        EXPECT_LE(clickable->picture()->width(), QWIDGETSIZE_MAX);
        EXPECT_LE(clickable->picture()->height(), QWIDGETSIZE_MAX);
    }
    // A step in and a step out together multiply by 1.3 × 0.8 = 1.04, so the run ends near 600 ×
    // 1.04^40, about 2881 wide, far from the 100 limit.
    EXPECT_GT(expected.width, 100.0f); // the smallest zoom was never reached on the way back
}

TEST_F(PictureViewerTest, TwoViewersOfOnePictureBothShowItWhole)
{
    // Big enough that reading it back takes a while; the server stalls half-way, so a fetch into
    // the same file leaves it half written for a second.
    const std::string bytes = test::jpegBytes(QSize(3000, 2000), QColor(220, 0, 0), 100);
    // fromRawData does not copy, so bytes must stay alive while the picture is decoded. The result
    // serves as the reference for both viewers.
    const QImage expected = QImage::fromData(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    ASSERT_FALSE(expected.isNull());
    Reply slow = Reply::text(bytes);
    slow.stallAfterHalf = 1s;
    server.route("/resimler/harita.jpg", slow);

    std::vector<QPointer<QWidget>> viewers;
    // Both windows are opened before either is waited for, so that the two downloads into the same
    // file name overlap.
    for (int i = 0; i < 2; ++i) {
        viewers.emplace_back(
            showImageWindow(*qApp, nullptr, "harita.jpg", server.url("/"), client));
    }
    for (const QPointer<QWidget>& viewer : viewers) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return viewer && viewer->findChild<ClickableImage*>() != nullptr; }, 10000));
        const QImage shown = viewer->findChild<ClickableImage*>()->picture()->image();
        // Compares the decoded pixels, so a viewer that read a half-written file would be caught
        // even if the dimensions were right.
        EXPECT_TRUE(shown == expected) << "shown " << shown.width() << "x" << shown.height();
    }
    // Each viewer fetches for itself, and the file they share ends up complete.
    EXPECT_EQ(server.requests("/resimler/harita.jpg").size(), 2U);
    EXPECT_EQ(test::readFile("temp_img_harita_jpg.jpg"), bytes);
}

TEST_F(PictureViewerTest, TapsAndDoubleTaps)
{
    server.route("/resimler/harita.jpg", Reply::text(pictureBytes()));
    open();
    ASSERT_NE(loaded(), nullptr);

    // A double tap shrinks by 0.8 but never below the start size, so at 600 × 480 it changes
    // nothing.
    doubleTap();
    pastDoubleClickInterval();
    expectSize(size(), {600, 480}); // neither shrunk below the start nor grown by two taps

    press("zoomInBtn");
    // From 780 × 624 the first double tap gives 624 × 499.2. The second would give 499.2 wide,
    // less than the start, so the size stops at 600 × 480.
    doubleTap();
    expectSize(size(), {624, 499.2f}, 0.001f);
    doubleTap();
    expectSize(size(), {600, 480});
    // Had a double tap also left a single tap pending, the picture would grow during this wait.
    pastDoubleClickInterval();
    expectSize(size(), {600, 480});

    press("resetBtn");
    tap();
    expectSize(size(), {600, 480}); // a tap waits for a possible second one
    pastDoubleClickInterval();
    expectSize(size(), {780, 624});
    // Unlike the zoom button, a tap leaves the minimum size alone, so the layout keeps the widget
    // at 600 × 480 while the picture in it grows.
    expectSize(minSize(), {600, 480});
    EXPECT_EQ(clickable->size(), QSize(600, 480));
    // The enlarged picture is drawn beyond the widget's own area.
    EXPECT_EQ(clickable->picture()->size(), QSize(780, 624));
    EXPECT_EQ(clickable->picture()->pos(), clickable->pos());

    tap();
    pastDoubleClickInterval();
    expectSize(size(), {1014, 811.2f}, 0.01f);
    press("resetBtn");
    expectSize(size(), {600, 480});
    expectSize(minSize(), {600, 480});
}

TEST_F(PictureViewerTest, FailuresShowTheirText)
{
    struct Case {
        const char* name;
        Reply reply;
        bool fileCreatable;
    };
    Reply notFound = Reply::withStatus(404, "Not Found");
    notFound.body = "yok";
    const std::vector<Case> cases = {
        {"404", notFound, true},
        {"file cannot be created", Reply::text(pictureBytes()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever the previous case left under this name, be it a file or a
        // directory.
        std::filesystem::remove_all("temp_img_harita_jpg.jpg");
        if (!c.fileCreatable) {
            // A directory with the target's name makes it impossible to create the file, even
            // though the download itself succeeds.
            std::filesystem::create_directory("temp_img_harita_jpg.jpg");
        }
        server.route("/resimler/harita.jpg", c.reply);
        open();
        auto* label = window->findChild<QLabel*>("loadingLabel");
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == "Resim yüklenemedi!"; }, 5000));
        EXPECT_EQ(window->findChild<ClickableImage*>(), nullptr);
        // After the 404 there must be no file at all; in the other case the directory is still a
        // directory.
        EXPECT_EQ(std::filesystem::is_regular_file("temp_img_harita_jpg.jpg"), false);
        // Removes this case's window before the next one opens. The QPointer turns null with it.
        delete window.data();
    }
}

TEST_F(PictureViewerTest, ContentThatIsNoPictureStillGetsTheControls)
{
    server.route("/resimler/bozuk.jpg", Reply::text("bu bir resim değil"));
    open("bozuk.jpg");
    ASSERT_NE(loaded(), nullptr);
    // Zooming works from the start size, not from the picture's own dimensions, so 600 × 1.3 = 780
    // holds even when nothing could be decoded.
    press("zoomInBtn");
    expectSize(size(), {780, 624});
    EXPECT_EQ(test::readFile("temp_img_bozuk_jpg.jpg"), "bu bir resim değil");
}

TEST_F(PictureViewerTest, ClosingWhileLoadingDropsTheResult)
{
    Reply slow = Reply::text(pictureBytes());
    slow.delay = 300ms;
    server.route("/resimler/harita.jpg", slow);
    open();
    // The reply is held back for 300 ms, so the window closes while the request is still open.
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000));
    // The file shows that the download carried on after the window was gone. The wait that follows
    // gives a late result time to arrive, and it must not bring a window back.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return std::filesystem::exists("temp_img_harita_jpg.jpg"); }, 3000));
    QTest::qWait(300);
    EXPECT_TRUE(windowsNamed("imageWindow").empty());
}

} // namespace
} // namespace vorn
