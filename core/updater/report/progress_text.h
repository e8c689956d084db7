#pragma once

#include "core/updater/report/pass_events.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Texts of the update window's detail line, in Turkish number formats: a decimal comma and one
// decimal place. Units step by 1024 (1 KB = 1024 B, 1 MB = 1024 KB, 1 GB = 1024 MB), as the
// players' file managers count; GB is the largest unit, its whole part grouped by dots from five
// digits on.

// A whole number with its thousands grouped by dots once it has `fromDigits` digits or more:
// groupDigits(15360, 5) is "15.360", groupDigits(1023, 5) "1023", groupDigits(1000, 4) "1.000".
std::string groupDigits(std::uint64_t value, std::size_t fromDigits);

// "512 B" below 1 KB; otherwise the largest unit whose rounded value stays below 1024:
// "1,0 KB", "312,4 MB", "1,0 GB", "1536,0 GB", "15.360,0 GB". Rounds half up, so 1048575 B reads
// "1,0 MB".
std::string formatBytes(std::uint64_t bytes);

// A speed in bytes per second, rounded to whole bytes: "18,4 MB/sn", "0 B/sn". A negative or
// not-a-number speed reads "0 B/sn".
std::string formatSpeed(double bytesPerSecond);

// Time left as "m:ss kaldı" below an hour and "h:mm:ss kaldı" from an hour on: "0:39 kaldı",
// "12:05 kaldı", "1:02:03 kaldı". A negative duration reads "0:00 kaldı".
std::string formatTimeLeft(std::chrono::seconds left);

// The detail line of one transfer: the name, bytes done ("/ total" when the size is known), the
// speed and the time left when known, joined by " — " (an em dash between blanks):
// "adalar.pak — 312,4 MB / 1,0 GB — 18,4 MB/sn — 0:39 kaldı". An empty name is left out. A patch
// (the bytes fetched for it) reads "adalar.pak — 12,4 MB / 18,0 MB (yama) — …". With the whole
// pass's bytes, they follow the file's, and the speed and time left are then the pass's:
// "adalar.pak — 312,4 MB / 1,0 GB — toplam 1,3 GB / 3,2 GB — 18,4 MB/sn — 1:43 kaldı".
std::string formatDetailLine(std::string_view name, std::uint64_t done,
                             std::optional<std::uint64_t> total, std::optional<double> speed,
                             std::optional<std::chrono::seconds> timeLeft, bool patch = false,
                             std::optional<PassBytes> pass = std::nullopt);

// The speed of one transfer, averaged over the last `window` of its byte counts, on a clock the
// caller reads (the window's steady clock, or a test's). Not thread-safe: one owner feeds and
// reads it.
class RateMeter final {
public:
    using Clock = std::chrono::steady_clock;

    // Speed is averaged over this much of the latest history, so a burst or a short stall moves
    // it only gradually.
    static constexpr std::chrono::milliseconds window{5000};
    // No speed is given until the transfer has been watched this long: the first instants say
    // more about the connection's start than about its speed.
    static constexpr std::chrono::milliseconds firstReading{1000};
    // Counts that arrive closer together than this are merged into one sample, which bounds the
    // history to about window / sampleSpacing entries however often the caller feeds it.
    static constexpr std::chrono::milliseconds sampleSpacing{100};
    // A time left longer than this is not given: it says nothing useful.
    static constexpr std::chrono::hours longestTimeLeft{100};

    // Forgets everything: the next count starts a new transfer.
    void restart();

    // Records that `done` bytes of the transfer (a resumed part included) had arrived at `now`.
    // Only differences between counts make up the speed, so a resumed part does not count as
    // speed. A count below the previous one (the transfer started again) restarts the meter.
    // `now` never goes backwards between calls.
    void add(std::uint64_t done, Clock::time_point now);

    // Bytes per second at `now`: the bytes that arrived over the last `window` (less at the
    // start) divided by the time since. It falls towards 0 while nothing arrives. Empty before
    // `firstReading` has passed since the first count.
    std::optional<double> bytesPerSecond(Clock::time_point now) const;

    // (total - done) / bytesPerSecond, rounded up to whole seconds. Empty when the total is
    // unknown, the speed is unknown or 0, or the result exceeds `longestTimeLeft`.
    std::optional<std::chrono::seconds> timeLeft(std::optional<std::uint64_t> total,
                                                 Clock::time_point now) const;

    // The latest count fed in; 0 before any.
    std::uint64_t done() const { return samples.empty() ? 0 : samples.back().done; }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t done = 0;
    };
    std::deque<Sample> samples; // oldest first; the first is at or before the averaging window
    Clock::time_point firstAt;
};

} // namespace vorn
