#include "core/updater/report/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace vorn {
namespace {

constexpr std::uint64_t kib = 1024;
constexpr const char* dash = " \xE2\x80\x94 "; // U+2014 between blanks

// A whole number with its thousands grouped by dots from five digits on: "1023", "15.360".
std::string grouped(std::uint64_t value)
{
    return groupDigits(value, 5);
}

// bytes / unit in tenths, rounded half up, without overflow for any 64-bit count.
std::uint64_t tenths(std::uint64_t bytes, std::uint64_t unit)
{
    return bytes / unit * 10 + ((bytes % unit) * 10 + unit / 2) / unit;
}

std::string twoDigits(std::int64_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
    return text;
}

} // namespace

std::string groupDigits(std::uint64_t value, std::size_t fromDigits)
{
    std::string digits = std::to_string(value);
    if (digits.size() < fromDigits) {
        return digits;
    }
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, '.');
    }
    return digits;
}

std::string formatBytes(std::uint64_t bytes)
{
    if (bytes < kib) {
        return std::to_string(bytes) + " B";
    }
    static constexpr const char* units[] = {" KB", " MB", " GB"};
    std::uint64_t unit = kib;
    std::size_t u = 0;
    std::uint64_t value = tenths(bytes, unit);
    // Step up while the rounded value would read 1024,0 or more, so that 1048575 B is "1,0 MB".
    while (value >= 10240 && u + 1 < std::size(units)) {
        unit *= kib;
        ++u;
        value = tenths(bytes, unit);
    }
    return grouped(value / 10) + "," + std::to_string(value % 10) + units[u];
}

std::string formatSpeed(double bytesPerSecond)
{
    // Not-a-number fails the comparison and reads as 0.
    const double rate = bytesPerSecond > 0 ? bytesPerSecond : 0;
    constexpr double largest = 1.8e19; // just below 2^64
    const std::uint64_t bytes = static_cast<std::uint64_t>(std::round(std::min(rate, largest)));
    return formatBytes(bytes) + "/sn";
}

std::string formatTimeLeft(std::chrono::seconds left)
{
    const std::int64_t total = left.count() > 0 ? left.count() : 0;
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = total / 60 % 60;
    const std::int64_t seconds = total % 60;
    std::string text =
        hours > 0 ? std::to_string(hours) + ":" + twoDigits(minutes) : std::to_string(minutes);
    return text + ":" + twoDigits(seconds) + " kaldı";
}

std::string formatDetailLine(std::string_view name, std::uint64_t done,
                             std::optional<std::uint64_t> total, std::optional<double> speed,
                             std::optional<std::chrono::seconds> timeLeft, bool patch,
                             std::optional<PassBytes> pass)
{
    std::string line(name);
    if (!line.empty()) {
        line += dash;
    }
    line += formatBytes(done);
    if (total) {
        line += " / " + formatBytes(*total);
    }
    if (patch) {
        line += " (yama)";
    }
    if (pass) {
        line += std::string(dash) + "toplam " + formatBytes(pass->done) + " / " +
                formatBytes(pass->total);
    }
    if (speed) {
        line += dash + formatSpeed(*speed);
    }
    if (timeLeft) {
        line += dash + formatTimeLeft(*timeLeft);
    }
    return line;
}

void RateMeter::restart()
{
    samples.clear();
}

void RateMeter::add(std::uint64_t done, Clock::time_point now)
{
    if (!samples.empty() && done < samples.back().done) {
        restart();
    }
    if (samples.empty()) {
        firstAt = now;
    }
    if (samples.size() >= 2 && now - samples[samples.size() - 2].at < sampleSpacing) {
        samples.back() = {now, done};
    } else {
        samples.push_back({now, done});
    }
    // Keep one sample at or before the window's start as the base of the average.
    while (samples.size() >= 2 && samples[1].at <= now - window) {
        samples.pop_front();
    }
}

std::optional<double> RateMeter::bytesPerSecond(Clock::time_point now) const
{
    if (samples.empty() || now - firstAt < firstReading) {
        return std::nullopt;
    }
    // Average over [start, now]: the window, or the whole history while it is shorter. The count
    // at the window's start lies between two samples and is taken on the straight line between
    // them, since the bytes between two counts arrived at some time between them.
    const Clock::time_point windowStart = now - window;
    Clock::time_point start = samples.front().at;
    double doneAtStart = static_cast<double>(samples.front().done);
    if (start <= windowStart) {
        start = windowStart;
        std::size_t i = 0;
        while (i + 1 < samples.size() && samples[i + 1].at <= windowStart) {
            ++i;
        }
        doneAtStart = static_cast<double>(samples[i].done);
        if (i + 1 < samples.size()) {
            const Sample& before = samples[i];
            const Sample& after = samples[i + 1];
            const double part = std::chrono::duration<double>(windowStart - before.at) /
                                std::chrono::duration<double>(after.at - before.at);
            doneAtStart += part * static_cast<double>(after.done - before.done);
        }
    }
    const std::chrono::duration<double> span = now - start;
    if (span.count() <= 0) {
        return std::nullopt;
    }
    return std::max(0.0, (static_cast<double>(samples.back().done) - doneAtStart) / span.count());
}

std::optional<std::chrono::seconds> RateMeter::timeLeft(std::optional<std::uint64_t> total,
                                                        Clock::time_point now) const
{
    const std::optional<double> rate = bytesPerSecond(now);
    if (!total || !rate || *rate <= 0) {
        return std::nullopt;
    }
    const std::uint64_t remaining = *total > done() ? *total - done() : 0;
    // A hair below a whole second is taken as that second, so that rounding in the division does
    // not add one.
    const double seconds = std::ceil(static_cast<double>(remaining) / *rate - 1e-9);
    if (seconds > std::chrono::duration<double>(longestTimeLeft).count()) {
        return std::nullopt;
    }
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

} // namespace vorn
