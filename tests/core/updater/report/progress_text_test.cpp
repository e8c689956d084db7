#include "core/updater/report/progress_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn {
namespace {

using namespace std::chrono_literals;
using Clock = RateMeter::Clock;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

TEST(ProgressTextTest, ByteCounts)
{
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1,0 KB"},
        {1075, "1,0 KB"}, // 1,0498 KB
        {1076, "1,1 KB"}, // 1,0508 KB: half up
        {1536, "1,5 KB"},
        {1023 * KiB, "1023,0 KB"},
        {MiB - 52, "1023,9 KB"}, // 1023,949 KB
        {MiB - 51, "1,0 MB"},    // 1023,950 KB would read 1024,0 KB
        {MiB - 1, "1,0 MB"},
        {MiB, "1,0 MB"},
        {18 * MiB + 400 * KiB, "18,4 MB"},
        {312 * MiB + 410 * KiB, "312,4 MB"},
        {GiB - 1, "1,0 GB"},
        {GiB, "1,0 GB"},
        {2 * GiB + GiB / 2, "2,5 GB"},
        {1536 * GiB, "1536,0 GB"},
        {15360 * GiB, "15.360,0 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17.179.869.184,0 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
    }
}

TEST(ProgressTextTest, Speeds)
{
    struct Case {
        double bytesPerSecond;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B/sn"},
        {-5, "0 B/sn"},
        {std::nan(""), "0 B/sn"},
        {0.4, "0 B/sn"},
        {511.6, "512 B/sn"},
        {1023.4, "1023 B/sn"},
        {1023.5, "1,0 KB/sn"},
        {18.4 * MiB, "18,4 MB/sn"},
        {1.25 * GiB, "1,3 GB/sn"},
        {1e300, "16.763.806.343,1 GB/sn"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatSpeed(c.bytesPerSecond), c.text) << c.bytesPerSecond;
    }
}

TEST(ProgressTextTest, TimesLeft)
{
    struct Case {
        std::chrono::seconds left;
        const char* text;
    };
    const Case cases[] = {
        {0s, "0:00 kaldı"},
        {-3s, "0:00 kaldı"},
        {9s, "0:09 kaldı"},
        {39s, "0:39 kaldı"},
        {60s, "1:00 kaldı"},
        {12min + 5s, "12:05 kaldı"},
        {59min + 59s, "59:59 kaldı"},
        {1h, "1:00:00 kaldı"},
        {1h + 2min + 3s, "1:02:03 kaldı"},
        {99h + 59min + 59s, "99:59:59 kaldı"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatTimeLeft(c.left), c.text) << c.left.count();
    }
}

TEST(ProgressTextTest, DetailLines)
{
    struct Case {
        const char* name;
        std::uint64_t done;
        std::optional<std::uint64_t> total;
        std::optional<double> speed;
        std::optional<std::chrono::seconds> left;
        const char* line;
        bool patch = false;
        std::optional<PassBytes> pass = std::nullopt;
    };
    const Case cases[] = {
        {"adalar.pak", 312 * MiB + 410 * KiB, GiB, 18.4 * MiB, 39s,
         "adalar.pak — 312,4 MB / 1,0 GB — 18,4 MB/sn — 0:39 kaldı"},
        // Unknown size: what is known.
        {"adalar.pak", 312 * MiB + 410 * KiB, std::nullopt, 18.4 * MiB, std::nullopt,
         "adalar.pak — 312,4 MB — 18,4 MB/sn"},
        // No speed yet.
        {"harita.dat", 512, 4 * KiB, std::nullopt, std::nullopt, "harita.dat — 512 B / 4,0 KB"},
        {"harita.dat", 0, std::nullopt, std::nullopt, std::nullopt, "harita.dat — 0 B"},
        // A stall: speed 0, no time left.
        {"ses/müzik.ogg", 3 * MiB, 7 * MiB, 0.0, std::nullopt,
         "ses/müzik.ogg — 3,0 MB / 7,0 MB — 0 B/sn"},
        {"büyük.pak", GiB + 300 * MiB, 8 * GiB, 2.5 * MiB, 1h + 2min + 3s,
         "büyük.pak — 1,3 GB / 8,0 GB — 2,5 MB/sn — 1:02:03 kaldı"},
        // An empty name is left out rather than leaving a dash at the start.
        {"", 2 * KiB, 4 * KiB, 1.0 * KiB, 2s, "2,0 KB / 4,0 KB — 1,0 KB/sn — 0:02 kaldı"},
        // A patch: the bytes fetched for it.
        {"adalar.pak", 12 * MiB + 410 * KiB, 18 * MiB, 9.1 * MiB, 1s,
         "adalar.pak — 12,4 MB / 18,0 MB (yama) — 9,1 MB/sn — 0:01 kaldı", true},
        // The whole pass's bytes follow the file's; the speed and time left given are the pass's.
        {"adalar.pak", 312 * MiB + 410 * KiB, GiB, 18.4 * MiB, 103s,
         "adalar.pak — 312,4 MB / 1,0 GB — toplam 1,3 GB / 3,2 GB — 18,4 MB/sn — 1:43 kaldı", false,
         PassBytes{GiB + 300 * MiB, 3 * GiB + 205 * MiB}},
        {"adalar.pak", 2 * MiB, 18 * MiB, std::nullopt, std::nullopt,
         "adalar.pak — 2,0 MB / 18,0 MB (yama) — toplam 0 B / 500,0 MB", true,
         PassBytes{0, 500 * MiB}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDetailLine(c.name, c.done, c.total, c.speed, c.left, c.patch, c.pass),
                  c.line);
    }
}

// The meter on a clock the test moves by hand.
class RateMeterTest : public ::testing::Test {
protected:
    // The first count of a transfer: `at` bytes already there (a resumed part).
    void start(std::uint64_t at = 0)
    {
        fed = static_cast<double>(at);
        meter.add(at, now);
    }

    // Feeds `rate` bytes per second for `span`, one count every `step`.
    void feed(double rate, std::chrono::milliseconds span, std::chrono::milliseconds step = 50ms)
    {
        for (auto t = 0ms; t < span; t += step) {
            now += step;
            fed += rate * std::chrono::duration<double>(step).count();
            meter.add(done(), now);
        }
    }

    // `bytes` arrive at once, 50 ms after the previous count.
    void burst(std::uint64_t bytes)
    {
        now += 50ms;
        fed += static_cast<double>(bytes);
        meter.add(done(), now);
    }

    std::uint64_t done() const { return static_cast<std::uint64_t>(std::llround(fed)); }
    double speed() const { return meter.bytesPerSecond(now).value_or(-1); }

    RateMeter meter;
    Clock::time_point now{1000h};
    double fed = 0;
};

TEST_F(RateMeterTest, NoSpeedBeforeTheFirstReading)
{
    EXPECT_EQ(meter.bytesPerSecond(now), std::nullopt);
    start();
    feed(MiB, 900ms);
    EXPECT_EQ(meter.bytesPerSecond(now), std::nullopt);
    EXPECT_EQ(meter.timeLeft(10 * MiB, now), std::nullopt);
    feed(MiB, 100ms);
    EXPECT_NEAR(speed(), MiB, 1);
}

TEST_F(RateMeterTest, SteadyRateAndTimeLeft)
{
    start();
    feed(2 * MiB, 20s);
    EXPECT_NEAR(speed(), 2 * MiB, 1);
    EXPECT_EQ(meter.done(), 40 * MiB);
    EXPECT_EQ(meter.timeLeft(100 * MiB, now), 30s);
    EXPECT_EQ(meter.timeLeft(100 * MiB + 1, now), 31s); // rounded up
    EXPECT_EQ(meter.timeLeft(40 * MiB, now), 0s);
    EXPECT_EQ(meter.timeLeft(std::nullopt, now), std::nullopt);
    // Far beyond a meaningful figure: not given.
    EXPECT_EQ(meter.timeLeft(std::uint64_t{1} << 60, now), std::nullopt);
}

TEST_F(RateMeterTest, ResumedPartIsNotSpeed)
{
    start(700 * MiB);
    feed(MiB, 3s);
    EXPECT_NEAR(speed(), MiB, 1);
    EXPECT_EQ(meter.timeLeft(700 * MiB + 10 * MiB, now), 7s);
}

TEST_F(RateMeterTest, StallFallsToZero)
{
    start();
    feed(4 * MiB, 10s);
    now += 2500ms; // nothing arrives for half the window
    EXPECT_NEAR(speed(), 2 * MiB, 1);
    EXPECT_EQ(meter.timeLeft(50 * MiB, now), 5s);
    now += 2500ms;
    EXPECT_EQ(speed(), 0);
    EXPECT_EQ(meter.timeLeft(50 * MiB, now), std::nullopt);
    // The transfer picks up again and the average climbs back. The first count after the stall
    // is spread over the stall, so the average stays a little below the new rate.
    feed(4 * MiB, 2500ms);
    EXPECT_NEAR(speed(), 2 * MiB, 0.03 * MiB);
    feed(4 * MiB, 2500ms);
    EXPECT_NEAR(speed(), 4 * MiB, 0.05 * MiB);
}

TEST_F(RateMeterTest, BurstIsSmoothedOverTheWindow)
{
    start();
    feed(MiB, 10s);
    // 10 MiB in one count, then the former rate: the average rises by 2 MiB/s, not by 10, and
    // the burst leaves the average once it is older than the window.
    burst(10 * MiB);
    EXPECT_NEAR(speed(), 3 * MiB, 0.02 * MiB);
    feed(MiB, 4s);
    EXPECT_NEAR(speed(), 3 * MiB, 0.02 * MiB);
    feed(MiB, 1s);
    EXPECT_NEAR(speed(), MiB, 0.02 * MiB);
}

TEST_F(RateMeterTest, FrequentCountsGiveTheSameAverage)
{
    // A count every millisecond, merged into samples 100 ms apart: a history cut at the wrong
    // end, or merged wrongly, would give another average.
    start();
    feed(3 * MiB, 8s, 1ms);
    EXPECT_NEAR(speed(), 3 * MiB, 0.001 * MiB);
    feed(MiB, 2500ms, 1ms);
    EXPECT_NEAR(speed(), 2 * MiB, 0.001 * MiB);
}

TEST_F(RateMeterTest, LowerCountStartsAgain)
{
    start();
    feed(MiB, 5s);
    // The transfer started over from 0 (a server that ignores ranges): no speed until a new
    // first reading, then the new rate alone.
    start();
    EXPECT_EQ(meter.done(), 0U);
    EXPECT_EQ(meter.bytesPerSecond(now), std::nullopt);
    feed(3 * MiB, 2s);
    EXPECT_NEAR(speed(), 3 * MiB, 1);
    meter.restart();
    EXPECT_EQ(meter.bytesPerSecond(now), std::nullopt);
    EXPECT_EQ(meter.done(), 0U);
}

} // namespace
} // namespace vorn
