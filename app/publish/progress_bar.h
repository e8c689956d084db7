#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace vorn {

// Progress of hashing on standard error: a bar redrawn in place at most ten times a second when
// standard error is a terminal, otherwise a plain line at most once every five seconds. update()
// may be called from several threads at once.
class ProgressBar final {
public:
    ProgressBar(std::size_t totalFiles, std::uint64_t totalBytes);

    void update(std::size_t files, std::uint64_t bytes);
    // Ends the bar with a summary line.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string describe(std::size_t files, std::uint64_t bytes, Clock::time_point now) const;

    const std::size_t totalFiles;
    const std::uint64_t totalBytes;
    const bool terminal;
    const Clock::time_point start;
    std::mutex mutex; // guards the members below and the drawing
    Clock::time_point lastDrawn;
    std::size_t filesDone = 0;
    std::uint64_t bytesDone = 0;
    bool drawn = false;
};

// "1.5 GiB", "12 KiB", "300 B".
std::string byteCount(double bytes);

} // namespace vorn
