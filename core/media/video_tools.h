#pragma once

#include <chrono>
#include <optional>
#include <string>

// The external programs behind a video background: ffmpeg takes the thumbnail, VLC (or the
// system's handler for the file) plays the video in a window of its own.
namespace vorn {

// Whether "ffmpeg" / "vlc" is found on the executable search path.
bool hasFFmpeg();
bool hasVLC();

// The thumbnail lies next to the video: its path with ".thumb.png" appended.
std::string thumbnailPath(const std::string& filePath);

// How long ffmpeg may take before the window opens without a thumbnail.
inline constexpr std::chrono::milliseconds thumbnailTimeLimit{10'000};

// Runs ffmpeg, without standard input, to write the frame at one second into the thumbnail file,
// and waits for it up to `limit`. Returns the thumbnail's path when ffmpeg is installed, finished
// in time and the file exists afterwards (a thumbnail left from an earlier start counts).
std::optional<std::string> makeThumbnail(const std::string& filePath,
                                         std::chrono::milliseconds limit = thumbnailTimeLimit);

// Starts the player for the video, made absolute against the working directory: VLC looping it
// without its interface when installed, else the system's handler, minimised. Never waits for
// the player and ignores a failure to start it.
void launchPlayer(const std::string& filePath);

} // namespace vorn
