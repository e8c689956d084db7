/*
 * Shows how far the hashing has come, as a moving bar on a terminal or as occasional lines in a
 * log. Worker threads call update, which keeps the highest counts under a mutex and draws only
 * when enough time has passed. describe turns the counts into text with average speed and time
 * left. finish removes the bar and prints a closing summary, and belongs after the last update.
 */
#include "app/publish/progress_bar.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <unistd.h>

namespace vorn {

// Divides by 1024 until the number is below 1024 or the units run out: 1536 gives "1.5 KiB", 1023
// stays "1023 B", and very large values remain in TiB.
std::string byteCount(double bytes)
{
    static constexpr std::array<const char*, 5> units = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < units.size()) {
        bytes /= 1024;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), unit == 0 ? "%.0f %s" : "%.1f %s", bytes,
                  units.at(unit));
    return text.data();
}

// lastDrawn begins at start, so nothing is drawn during the first interval and a short run shows
// its summary alone. start has to be declared before lastDrawn, since members are initialised in
// that order.
ProgressBar::ProgressBar(std::size_t totalFiles, std::uint64_t totalBytes)
    : totalFiles(totalFiles)
    , totalBytes(totalBytes)
    , terminal(isatty(STDERR_FILENO) == 1)
    , start(Clock::now())
    , lastDrawn(start)
{
}

std::string ProgressBar::describe(std::size_t files, std::uint64_t bytes,
                                  Clock::time_point now) const
{
    // The speed is the average since the start, not the current rate; the test avoids a division
    // by zero when no time has passed.
    const double seconds = std::chrono::duration<double>(now - start).count();
    const double speed = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    std::string text = std::to_string(files) + "/" + std::to_string(totalFiles) + " files, " +
                       byteCount(static_cast<double>(bytes)) + " of " +
                       byteCount(static_cast<double>(totalBytes)) + ", " + byteCount(speed) + "/s";
    // Without a speed there is no estimate, and with everything read none is needed. 300 MiB left
    // at 2 MiB/s is 150 seconds, shown as "2:30 left".
    if (speed > 0 && bytes < totalBytes) {
        const auto left = static_cast<long>(static_cast<double>(totalBytes - bytes) / speed);
        std::array<char, 32> time{};
        std::snprintf(time.data(), time.size(), ", %ld:%02ld left", left / 60, left % 60);
        text += time.data();
    }
    return text;
}

void ProgressBar::update(std::size_t files, std::uint64_t bytes)
{
    const std::lock_guard lock(mutex);
    // Calls from several threads may arrive out of order; the bar never goes back.
    filesDone = std::max(filesDone, files);
    bytesDone = std::max(bytesDone, bytes);
    const auto now = Clock::now();
    const auto interval =
        terminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
    // The counts are already stored, so a call that draws nothing still shows up in the next
    // drawing.
    if (now - lastDrawn < interval) {
        return;
    }
    lastDrawn = now;
    const std::string text = describe(filesDone, bytesDone, now);
    if (terminal) {
        constexpr int width = 24;
        // When all files are empty there are no bytes to measure by, so the share comes from the
        // file count; max keeps the divisor above zero when there are no files either.
        const double share = totalBytes > 0
                                 ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                                 : static_cast<double>(filesDone) /
                                       static_cast<double>(std::max<std::size_t>(totalFiles, 1));
        // Half of the bytes fill 12 of 24 places. The clamp keeps both string lengths valid if
        // more bytes are reported than the total.
        const int full = std::clamp(static_cast<int>(share * width), 0, width);
        std::fprintf(stderr, "\r\033[K[%s%s] %s", std::string(full, '#').c_str(),
                     std::string(width - full, '.').c_str(), text.c_str());
        drawn = true;
    } else {
        std::fprintf(stderr, "hashing: %s\n", text.c_str());
    }
    std::fflush(stderr);
}

void ProgressBar::finish()
{
    const std::lock_guard lock(mutex);
    // drawn is set on a terminal only, so a log receives no control codes.
    if (drawn) {
        std::fputs("\r\033[K", stderr);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::array<char, 32> time{};
    std::snprintf(time.data(), time.size(), " in %.1f s", seconds);
    std::fprintf(stderr, "hashed %zu files, %s%s\n", filesDone,
                 byteCount(static_cast<double>(bytesDone)).c_str(), time.data());
    std::fflush(stderr);
}

} // namespace vorn
