#include "core/platform/process.h"
#include "gui/widgets/picture_view.h"
#include "gui/widgets/video_widget.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

const std::string video = "my clips/intro video.mp4";

// The limits are loose because the colour has been through a lossy video codec and scaling, so
// pure red may come back slightly off.
bool isRed(const QColor& colour)
{
    return colour.red() > 200 && colour.green() < 60 && colour.blue() < 60;
}

class VideoPlayerTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the tools folder is a relative path. The real ffmpeg
        // is looked up before the fake tools exist, so they cannot influence the result.
        TempDirTest::SetUp();
        realFFmpeg = platform::findExecutable("ffmpeg");
        tools.emplace("tools");
        tools->addRecorder("vlc");
        tools->addRecorder("xdg-open");
    }

    void TearDown() override
    {
        // Reverse order of creation: the player goes while its tools are still there, and both go
        // before the base class cleans up.
        player.reset();
        tools.reset();
        TempDirTest::TearDown();
    }

    // A two-second red video made by the real ffmpeg, which the widget may then use too.
    bool useRealFFmpeg()
    {
        // False tells the caller to skip. A failed ffmpeg run also returns false, but the
        // expectation below has by then marked the test as failed.
        if (!realFFmpeg) {
            return false;
        }
        std::filesystem::create_directories(std::filesystem::path(video).parent_path());
        const auto made = platform::runAndCapture(
            *realFFmpeg, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                          "color=c=red:s=64x48:d=2:r=10", "-c:v", "mpeg4", video});
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().text);
        // Only tests that call this helper get ffmpeg in the tools folder; the others run the
        // widget without this link.
        tools->addLink("ffmpeg", *realFFmpeg);
        return made.ok();
    }

    VideoPlayer& make(bool autoPlay)
    {
        // The new player is built before reset() destroys the previous one, and references
        // returned by earlier calls are dangling afterwards.
        player.reset(NewVideoPlayer(video, autoPlay));
        // 80 × 60 has the 4:3 shape of the 64 × 48 clip, scaled by 1.25, so the picture can fill
        // the widget without bands.
        player->resize(80, 60);
        return *player;
    }

    VideoPlayer& show()
    {
        player->show();
        return *player;
    }

    const QImage& thumbnail() const
    {
        return player->findChild<PictureView*>("videoImage")->image();
    }
    QPushButton* playButton() const { return player->findChild<QPushButton*>("videoPlayButton"); }
    std::string absoluteVideo() const { return (std::filesystem::current_path() / video).string(); }

    std::optional<std::string> realFFmpeg;
    std::optional<test::FakeTools> tools;
    std::unique_ptr<VideoPlayer> player;
};

TEST_F(VideoPlayerTest, ThumbnailFillsTheBackgroundAndVLCLoopsTheVideo)
{
    if (!useRealFFmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    make(false);
    // Nothing is waited for here: the thumbnail must be on disk and loaded by the time the widget
    // has been created.
    EXPECT_TRUE(std::filesystem::exists("my clips/intro video.mp4.thumb.png"));
    ASSERT_FALSE(thumbnail().isNull());

    const QImage shown = show().grab().toImage();
    // One pixel in from each corner of the 80 × 60 widget, where a band or border would show
    // first.
    for (const QPoint point : {QPoint(1, 1), QPoint(78, 1), QPoint(1, 58), QPoint(78, 58)}) {
        SCOPED_TRACE(point.x() * 100 + point.y());
        EXPECT_TRUE(isRed(shown.pixelColor(point))) << shown.pixelColor(point).name().toStdString();
    }
    ASSERT_NE(playButton(), nullptr);

    QTest::mouseClick(playButton(), Qt::LeftButton);
    ASSERT_TRUE(tools->waitForCalls("vlc", 1, 5s));
    EXPECT_EQ(tools->arguments("vlc"),
              (std::vector<std::string>{
                  "--intf", "dummy", "--no-video-title-show", "--no-qt-fs-controller",
                  "--video-on-top", "--no-embedded-video", "--loop", "--quiet", absoluteVideo()}));
    EXPECT_EQ(tools->calls("xdg-open"), 0);
}

TEST_F(VideoPlayerTest, LeftoverThumbnailDoesNotStallTheWindow)
{
    if (!useRealFFmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    QImage old(4, 4, QImage::Format_RGB32);
    old.fill(Qt::blue);
    ASSERT_TRUE(old.save(QString::fromStdString(video + ".thumb.png"), "PNG"));
    // ffmpeg asks whether to overwrite it; an answer that never comes must not hold the window.
    const test::SilentStandardInput input;
    make(false);
    EXPECT_FALSE(thumbnail().isNull());
}

TEST_F(VideoPlayerTest, PlayCalledFromManyPlacesLaunchesOnePlayer)
{
    // With autoplay on, the automatic start competes with five explicit calls, four from other
    // threads and one from this one.
    VideoPlayer& widget = make(true);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] { widget.Play(); });
    }
    widget.Play();
    // The threads hold a reference to the widget, so they must be finished before the test can end
    // and destroy it.
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_TRUE(widget.isPlaying());
    ASSERT_TRUE(tools->waitForCalls("vlc", 1, 5s));
    QTest::qWait(300); // time for the automatic playback and any second launch
    EXPECT_EQ(tools->calls("vlc"), 1);
}

TEST_F(VideoPlayerTest, WithoutVLCTheSystemHandlerOpensTheVideo)
{
    std::filesystem::remove(tools->folder() / "vlc");
    make(false).Play();
    ASSERT_TRUE(tools->waitForCalls("xdg-open", 1, 5s));
    EXPECT_EQ(tools->arguments("xdg-open"), std::vector<std::string>{absoluteVideo()});
}

TEST_F(VideoPlayerTest, WithoutFFmpegTheBackgroundStaysEmpty)
{
    std::filesystem::create_directories("my clips");
    test::writeFile(video, "not really a video");
    make(false);
    show();
    EXPECT_TRUE(thumbnail().isNull());
    EXPECT_FALSE(std::filesystem::exists(video + ".thumb.png"));
    ASSERT_NE(playButton(), nullptr);
    EXPECT_TRUE(playButton()->isVisible());
}

TEST_F(VideoPlayerTest, PlayButtonIsDecidedWhenFirstShown)
{
    VideoPlayer& waiting = make(false);
    show();
    QPushButton* button = playButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString(QChar(0x25B6)));
    // The button's centre is translated into widget coordinates; half of 80 × 60 is (40, 30), with
    // one pixel allowed for integer rounding.
    const QPoint centre = button->mapTo(&waiting, button->rect().center());
    EXPECT_NEAR(centre.x(), 40, 1);
    EXPECT_NEAR(centre.y(), 30, 1);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(waiting.isPlaying());
    ASSERT_TRUE(tools->waitForCalls("vlc", 1, 5s));
    // A second click while playing must not launch again; the count below is still 1 after a
    // further wait.
    QTest::mouseClick(button, Qt::LeftButton);
    waiting.hide();
    show();
    EXPECT_EQ(playButton(), button) << "the choice is not revisited";
    EXPECT_TRUE(button->isVisible());
    QTest::qWait(200);
    EXPECT_EQ(tools->calls("vlc"), 1);

    // This destroys the first player, so waiting and button must not be used from here on. The
    // recorder keeps counting across players, hence two calls.
    VideoPlayer& playing = make(true);
    ASSERT_TRUE(tools->waitForCalls("vlc", 2, 5s));
    show();
    EXPECT_TRUE(playing.isPlaying());
    EXPECT_EQ(playButton(), nullptr);
}

} // namespace
} // namespace vorn
