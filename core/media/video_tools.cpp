/*
 * Makes a still picture of a video and starts its playback by running programs looked up at each
 * call. The thumbnail run is waited for and judged by the file it leaves, while the player is
 * started and left alone. No state is kept between calls, so a program installed meanwhile is
 * found by the next one.
 */
#include "core/media/video_tools.h"

#include "core/common/file_io.h"
#include "core/platform/process.h"
#include "core/platform/shell.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace vorn {

namespace {

// The error_code overload keeps exists from throwing on a file system error; a path that cannot be
// examined counts as missing.
bool canExamine(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(pathFromUtf8(path), error) && !error;
}

// Resolves "." and ".." by text alone, without looking at the disk: "a/../b.mp4" becomes "b.mp4"
// below the working directory.
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(pathFromUtf8(path), error);
    return error ? std::string() : pathToUtf8(absolute.lexically_normal());
}

} // namespace

bool hasFFmpeg()
{
    return platform::findExecutable("ffmpeg").has_value();
}

bool hasVLC()
{
    return platform::findExecutable("vlc").has_value();
}

std::string thumbnailPath(const std::string& filePath)
{
    return filePath + ".thumb.png";
}

std::optional<std::string> makeThumbnail(const std::string& filePath,
                                         std::chrono::milliseconds limit)
{
    const std::optional<std::string> ffmpeg = platform::findExecutable("ffmpeg");
    if (!ffmpeg) {
        return std::nullopt;
    }
    const std::string thumbnail = thumbnailPath(filePath);
    // Exit status and output say nothing useful: only the file counts. A run cut off by the limit
    // may have left half a picture, so its file is not used.
    const Result<std::string> run = platform::runAndCapture(
        *ffmpeg, {"-i", filePath, "-ss", "00:00:01", "-vframes", "1", thumbnail}, {}, limit);
    // A failed run other than a timeout still passes if the file is there.
    if ((!run && run.error().kind == ErrorKind::TimeLimit) || !canExamine(thumbnail)) {
        return std::nullopt;
    }
    return thumbnail;
}

void launchPlayer(const std::string& filePath)
{
    const std::string absolute = absolutePath(filePath);
    if (const std::optional<std::string> vlc = platform::findExecutable("vlc")) {
        (void)platform::startDetached(*vlc,
                                      {"--intf", "dummy", "--no-video-title-show",
                                       "--no-qt-fs-controller", "--video-on-top",
                                       "--no-embedded-video", "--loop", "--quiet", absolute},
                                      {.hideWindow = true});
        // Without this return the system's handler would open the video a second time.
        return;
    }
    platform::openMinimised(absolute);
}

} // namespace vorn
