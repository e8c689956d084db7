/*
 * Checks a widget that plays GIF files: it decodes in the background, steps through finished
 * frames by their delays, falls back to a still picture and stops when told to or destroyed. The
 * GIFs written here have one-colour frames, so a single pixel tells which frame is on show.
 * Results and refreshes reach the widget through the event loop, so the tests wait with calls that
 * keep events running; a plain sleep would hold them back. The fixture owns one widget at a time.
 */
#include "gui/widgets/gif_widget.h"
#include "gui/widgets/picture_view.h"
#include "tests/support/gif_writer.h"
#include "tests/support/temp_dir.h"

#include <QColor>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

using test::GifColour;
using test::GifFileLayout;
using test::GifImageLayout;

// Tests rely on the order: frame 0 is red and frame 1 is blue.
const std::vector<GifColour> colours = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 0}};

// One 8x8 frame per delay, frame i filled with colour i.
GifFileLayout solidFrames(const std::vector<int>& delays)
{
    GifFileLayout file{8, 8, colours, {}};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        GifImageLayout frame;
        frame.width = 8;
        frame.height = 8;
        // One palette index for each of the 8 x 8 pixels. It wraps after the fourth colour, so
        // frame 5 would be blue again (5 % 4 = 1).
        frame.pixels.assign(64, static_cast<std::uint8_t>(i % colours.size()));
        // In hundredths of a second, as GIF stores it: 2 means 20 ms.
        frame.delay = delays[i];
        file.images.push_back(frame);
    }
    return file;
}

class AnimatedGifTest : public test::TempDirTest {
protected:
    // Returns the fixture's widget once loading has ended, which also has to happen for files that
    // cannot be decoded. The next call destroys that widget, so a reference from an earlier call
    // must not be used after it.
    AnimatedGIF& make(const std::string& path)
    {
        gif.reset(NewAnimatedGIF(path));
        gif->resize(40, 30);
        gif->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return gif->isLoaded(); }, 10000)) << path;
        return *gif;
    }

    // The centre of the 40x30 that make sets.
    QColor shownColour() { return gif->grab().toImage().pixelColor(20, 15); }

    // Collects the frames that refreshes put on show, until `count` have arrived or `limit` ms
    // have passed.
    std::vector<std::size_t> collectShownFrames(std::size_t count, int limit = 5000)
    {
        // Running into the limit is an ordinary result, not a failure: tests of a still or stopped
        // picture pass a short limit and expect an empty list.
        std::vector<std::size_t> shown;
        const auto connection =
            QObject::connect(gif.get(), &AnimatedGIF::frameShown,
                             [&](std::size_t index) { shown.push_back(index); });
        (void)QTest::qWaitFor([&] { return shown.size() >= count; }, limit);
        // The connected lambda refers to the local list, so it must be gone before this function
        // returns.
        QObject::disconnect(connection);
        return shown;
    }

    void TearDown() override
    {
        gif.reset();
        TempDirTest::TearDown();
    }

    std::unique_ptr<AnimatedGIF> gif;
};

TEST_F(AnimatedGifTest, ShownFrameChangesOverTime)
{
    ASSERT_TRUE(test::writeGif("anim.gif", solidFrames({2, 2})));
    AnimatedGIF& widget = make("anim.gif");
    ASSERT_EQ(widget.images().size(), 2u);
    EXPECT_TRUE(widget.isAnimated());

    // The first frame is red, so waiting for blue first proves that a step was taken, and red
    // after it proves that the round starts again.
    for (const QColor& expected : {QColor(Qt::blue), QColor(Qt::red), QColor(Qt::blue)}) {
        SCOPED_TRACE(expected.name().toStdString());
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownColour() == expected; }, 3000));
    }
}

TEST_F(AnimatedGifTest, StepsShowTheFinishedPicturesInOrder)
{
    ASSERT_TRUE(test::writeGif("delays.gif", solidFrames({0, 1, 5, 10})));
    AnimatedGIF& widget = make("delays.gif");
    // Delays are reported as the file holds them, with 0 left as 0.
    EXPECT_EQ(widget.delays(), (std::vector<int>{0, 1, 5, 10}));

    std::vector<std::size_t> shown = collectShownFrames(10);
    ASSERT_GE(shown.size(), 10u);
    // The first refresh may have been missed while the widget was being built.
    const std::size_t start = shown.front();
    // Starting at frame 1, the refreshes must run 1, 2, 3, 0, 1 and so on. Ten of them go round
    // the four frames twice and more, so a skipped or repeated frame shows up.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], (start + i) % 4) << "refresh " << i;
    }

    const auto* view = widget.findChild<PictureView*>("gifImage");
    ASSERT_NE(view, nullptr);
    const std::size_t current = widget.current();
    // Copies of a QImage share their pixels until one is changed, and constBits does not detach.
    // An address equal to that of a stored frame therefore means the frame was shown without
    // copying. No events run in between, so the picture cannot change during the comparison.
    const uchar* drawn = view->image().constBits();
    bool sharesAFrame = false;
    for (const QImage& frame : widget.images()) {
        EXPECT_EQ(frame.format(), QImage::Format_ARGB32_Premultiplied);
        sharesAFrame = sharesAFrame || frame.constBits() == drawn;
    }
    EXPECT_TRUE(sharesAFrame) << "frame " << current << " was copied or converted when shown";
}

TEST_F(AnimatedGifTest, DecodingHappensInTheBackground)
{
    ASSERT_TRUE(test::writeGif("anim.gif", solidFrames({2, 2})));
    // Built without make, which would run the event loop until loading is done and so hide the
    // state before it.
    gif.reset(NewAnimatedGIF("anim.gif"));
    // Nothing has reached the UI thread yet: the decoder's result arrives as a posted event.
    EXPECT_FALSE(gif->isLoaded());
    EXPECT_TRUE(gif->images().empty());
    EXPECT_FALSE(gif->isAnimated());
    const auto* view = gif->findChild<PictureView*>("gifImage");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->image().isNull());

    bool announced = false;
    // Connecting this late cannot miss the signal, as no events have been processed since the
    // widget was built.
    QObject::connect(gif.get(), &AnimatedGIF::loaded, [&] { announced = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gif->isLoaded(); }, 10000));
    EXPECT_TRUE(announced);
    EXPECT_EQ(gif->images().size(), 2u);
    EXPECT_TRUE(gif->isAnimated());
    EXPECT_FALSE(view->image().isNull());
}

TEST_F(AnimatedGifTest, EachFrameStaysForItsOwnDelay)
{
    // 20 ms for frame 0, 100 ms for frame 1: each time a frame goes on show, it is held for its
    // own delay, round after round.
    ASSERT_TRUE(test::writeGif("uneven.gif", solidFrames({2, 10})));
    gif.reset(NewAnimatedGIF("uneven.gif"));
    std::mutex mutex; // guards holds, which the animation task fills
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> holds;
    // Set before any events run, so that the first hold is seen too: the check below expects
    // holds[0] to belong to frame 0.
    gif->watchFrameHolds([&](std::size_t frame, std::chrono::milliseconds held) {
        const std::lock_guard lock(mutex);
        holds.emplace_back(frame, held);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gif->isLoaded(); }, 10000));
    ASSERT_TRUE(gif->isAnimated());
    // The size is read under the lock because the animation task may be appending at the same
    // moment.
    const auto seen = [&] {
        const std::lock_guard lock(mutex);
        return holds.size();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen() >= 8; }, 20000));
    // The loop below reads holds without the lock and so relies on the widget's end having stopped
    // the calls. The lambda also refers to locals that would otherwise go before the fixture's
    // widget does.
    gif.reset();

    const std::chrono::milliseconds delay[2] = {std::chrono::milliseconds(20),
                                                std::chrono::milliseconds(100)};
    for (std::size_t i = 0; i < holds.size(); ++i) {
        EXPECT_EQ(holds[i].first, i % 2) << "hold " << i;
        EXPECT_EQ(holds[i].second, delay[i % 2]) << "hold " << i;
    }
}

TEST_F(AnimatedGifTest, SingleFrameIsAStillPicture)
{
    ASSERT_TRUE(test::writeGif("still.gif", solidFrames({3})));
    AnimatedGIF& widget = make("still.gif");
    EXPECT_EQ(widget.images().size(), 1u);
    EXPECT_FALSE(widget.isAnimated());
    EXPECT_EQ(shownColour(), QColor(Qt::red));
    // 300 ms is ten times this frame's own delay of 30 ms, long enough for a refresh to show if
    // the widget were animating.
    EXPECT_TRUE(collectShownFrames(1, 300).empty());
}

TEST_F(AnimatedGifTest, FilesThatCannotBePlayedDoNotAnimate)
{
    // PNG data under a .gif name: the GIF decoder has no use for it, but Qt can still read it as a
    // picture.
    QImage png(4, 4, QImage::Format_RGB32);
    png.fill(Qt::green);
    ASSERT_TRUE(png.save("picture.gif", "PNG"));
    test::writeFile("text.gif", "GIF89a but not really");
    ASSERT_TRUE(test::writeGif("whole.gif", solidFrames({1, 1, 1})));
    const std::string whole = test::readFile("whole.gif");
    // Losing the last 20 bytes leaves enough for Qt to show a still picture, yet the GIF as a
    // whole must be refused rather than played in part.
    test::writeFile("cut.gif", whole.substr(0, whole.size() - 20));

    struct Case {
        const char* path;
        bool shown; // Qt reads it as a still picture
    };
    for (const Case& c : std::vector<Case>{{"picture.gif", true},
                                           {"text.gif", false},
                                           {"cut.gif", true},
                                           {"missing.gif", false}}) {
        SCOPED_TRACE(c.path);
        AnimatedGIF& widget = make(c.path);
        EXPECT_EQ(widget.filePath(), c.path);
        // A still fallback lives only in the view, so the frame list stays empty even in the rows
        // where something is shown.
        EXPECT_TRUE(widget.images().empty());
        EXPECT_FALSE(widget.isAnimated());
        const auto* view = widget.findChild<PictureView*>("gifImage");
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(!view->image().isNull(), c.shown);
    }
    make("picture.gif");
    EXPECT_EQ(shownColour(), QColor(Qt::green));
}

TEST_F(AnimatedGifTest, PathFoundOnlyInResources)
{
    std::filesystem::create_directory("resources");
    ASSERT_TRUE(test::writeGif("resources/anim.gif", solidFrames({2, 2})));
    // Only the file name is carried over to resources; the directories "themes/winter" are
    // dropped. filePath then gives the path that was found, not the one asked for.
    AnimatedGIF& widget = make("themes/winter/anim.gif");
    EXPECT_EQ(widget.filePath(), "resources/anim.gif");
    EXPECT_TRUE(widget.isAnimated());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownColour() == QColor(Qt::blue); }, 3000));
}

TEST_F(AnimatedGifTest, ResolvingAPathTriesTheFallbacksInOrder)
{
    test::writeFile("resources/both.gif", "r");
    test::writeFile("both.gif", "w");
    test::writeFile("alone.gif", "w");
    test::writeFile("present/here.gif", "p");
    struct Case {
        const char* path;
        const char* resolved;
    };
    // The path itself comes first, then its file name in resources, then the bare name. both.gif
    // exists in the last two places and resources wins. A path found nowhere comes back unchanged,
    // and an empty one stays empty.
    for (const Case& c : std::vector<Case>{{"", ""},
                                           {"present/here.gif", "present/here.gif"},
                                           {"gone/both.gif", "resources/both.gif"},
                                           {"gone/alone.gif", "alone.gif"},
                                           {"gone/nothing.gif", "gone/nothing.gif"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(resolveGIFPath(c.path), c.resolved);
    }
}

TEST_F(AnimatedGifTest, DestroyEndsTheAnimation)
{
    ASSERT_TRUE(test::writeGif("anim.gif", solidFrames({2, 2})));
    AnimatedGIF& widget = make("anim.gif");
    // Proves that the animation was running, without which the silence checked below would mean
    // nothing.
    ASSERT_FALSE(collectShownFrames(2).empty());
    // The object outlives this call: the fixture still owns it, and collectShownFrames connects to
    // it again.
    widget.Destroy();
    QTest::qWait(100); // lets refreshes posted before the stop arrive
    EXPECT_TRUE(collectShownFrames(1, 300).empty());
}

// A lifetime test with nothing to assert: a step that touched a destroyed widget would read freed
// memory, which only the AddressSanitizer build (build-sanitize/) reports. It passes in every
// other build whether or not the fault is there.
TEST_F(AnimatedGifTest, WidgetDestroyedWhileAnimatingIsNotTouched)
{
    ASSERT_TRUE(test::writeGif("anim.gif", solidFrames({1, 1, 1})));
    for (int i = 0; i < 5; ++i) {
        make("anim.gif");
        // With delays of 10 ms, about three steps fall due in this time, so the widget is
        // destroyed in the middle of its animation.
        QTest::qWait(30);
        gif.reset();
    }
    // Keeps events running after the last widget is gone, so that a late step would still get its
    // chance to arrive.
    QTest::qWait(100);
}

} // namespace
} // namespace vorn
