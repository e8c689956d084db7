/*
 * Runs the thumbnail and player functions against small fake programs in a tools folder and checks
 * the arguments they receive and the results returned. Each test installs just the programs it
 * needs, so a missing ffmpeg is simply one that was not added.
 */
#include "core/media/video_tools.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

class VideoToolsTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The folder name is relative, so the temporary directory must be set up first; TearDown
        // undoes the two in reverse order.
        tools.emplace("tools");
    }
    void TearDown() override
    {
        tools.reset();
        TempDirTest::TearDown();
    }

    std::optional<test::FakeTools> tools;
};

TEST_F(VideoToolsTest, FFmpegGetsSevenArgumentsWithTheVideoPathWhole)
{
    tools->addRecorder("ffmpeg");
    EXPECT_TRUE(hasFFmpeg());
    EXPECT_FALSE(hasVLC());

    // The blanks in folder and file name must not split the path: it has to arrive as one
    // argument.
    const std::string video = "my clips/intro video.mp4";
    EXPECT_EQ(makeThumbnail(video), std::nullopt); // the recorder writes no picture
    EXPECT_EQ(tools->arguments("ffmpeg"),
              (std::vector<std::string>{"-i", video, "-ss", "00:00:01", "-vframes", "1",
                                        "my clips/intro video.mp4.thumb.png"}));
}

TEST_F(VideoToolsTest, ThumbnailOutcomes)
{
    // In the script $7 is the seventh argument, the thumbnail path at the end of the list checked
    // above.
    const std::string writeIt = "printf 'png' > \"$7\"\n";
    struct Case {
        const char* name;
        std::optional<std::string> script; // none: no ffmpeg at all
        bool leftover;                     // a thumbnail from an earlier start lies there
        std::chrono::milliseconds limit;
        bool thumbnail;
    };
    // After ffmpeg ends, only the presence of the picture counts, so a leftover hides a failed
    // run. Without ffmpeg, or past the time limit, the result is none even if a picture lies
    // there.
    const std::vector<Case> cases = {
        {"no ffmpeg", std::nullopt, false, 5s, false},
        {"no ffmpeg, leftover thumbnail", std::nullopt, true, 5s, false},
        {"writes the picture", writeIt, false, 5s, true},
        {"fails without a picture", "exit 1\n", false, 5s, false},
        {"fails, leftover thumbnail", "exit 1\n", true, 5s, true},
        {"would wait for an answer on its standard input",
         "if read answer; then exit 1; fi\n" + writeIt, false, 5s, true},
        {"runs past the limit", writeIt + "exec /bin/sleep 30\n", false, 300ms, false},
        {"runs past the limit, leftover thumbnail", "exec /bin/sleep 30\n", true, 300ms, false},
    };
    // The script that reads an answer writes its picture only if the read meets end of input; it
    // must not be left waiting on the test's own input.
    const test::SilentStandardInput input;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string video = std::string(c.name) + ".mp4";
        // Takes away the program of the previous case. The videos are named after their case, so
        // no thumbnail carries over.
        std::filesystem::remove(tools->folder() / "ffmpeg");
        if (c.script) {
            tools->addScript("ffmpeg", *c.script);
        }
        if (c.leftover) {
            test::writeFile(thumbnailPath(video), "old");
        }
        const std::optional<std::string> thumbnail = makeThumbnail(video, c.limit);
        EXPECT_EQ(thumbnail.has_value(), c.thumbnail);
        if (thumbnail) {
            EXPECT_EQ(*thumbnail, video + ".thumb.png");
        }
    }
}

TEST_F(VideoToolsTest, PlayerGetsTheAbsolutePath)
{
    tools->addRecorder("vlc");
    tools->addRecorder("xdg-open");
    EXPECT_TRUE(hasVLC());

    launchPlayer("clips/../my clips/intro video.mp4");
    // The player runs as a separate process, so its arguments can be read only once its call has
    // been recorded.
    ASSERT_TRUE(tools->waitForCalls("vlc", 1, 5s));
    const std::vector<std::string> arguments = tools->arguments("vlc");
    ASSERT_EQ(arguments.size(), 9u);
    EXPECT_EQ(arguments.back(),
              (std::filesystem::current_path() / "my clips" / "intro video.mp4").string());
    // With vlc present, the other opener must stay unused.
    EXPECT_EQ(tools->calls("xdg-open"), 0);
}

} // namespace
} // namespace vorn
