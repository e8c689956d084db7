// Loading a 100-frame 700x500 GIF into drawable frame pictures: the launcher's decoder and
// compositor against Qt's own GIF reader reading every frame of the same file. Also counts the
// bytes allocated per animation step.

#include "core/media/gif_frames.h"
#include "gui/widgets/gif_widget.h"
#include "tests/support/gif_writer.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

// Every allocation in the process goes through malloc, operator new included; counting there
// catches Qt's allocations as well as ours.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);

namespace {
// These have constant initialisers, so they are ready even for calls to malloc that come before
// main. They are atomic because any thread of the process may allocate.
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocatedBytes{0};
std::atomic<std::size_t> allocationCount{0};

// Adds up the sizes asked for while counting is on; freed memory is not subtracted. It must not
// allocate itself, or it would call malloc and so itself again.
void noteAllocation(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        allocatedBytes += size;
        ++allocationCount;
    }
}
} // namespace

extern "C" void* malloc(std::size_t size)
{
    noteAllocation(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation(count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, std::size_t size)
{
    // The whole new size counts, not the growth: going from 100 to 120 bytes adds 120.
    noteAllocation(size);
    return __libc_realloc(pointer, size);
}

namespace {

constexpr int width = 700;
constexpr int height = 500;
constexpr int frameCount = 100;
// A palette index that the scene never uses: the background stays below 192 and the shapes reach
// 247 at most, so no real pixel is taken for a transparent one.
constexpr std::uint8_t transparent = 255;

// A rectangle, or the ellipse that just fits in it when round is set; colour is the lowest of the
// eight palette indexes it is drawn with.
struct Shape {
    int x, y, w, h;
    bool round;
    std::uint8_t colour;

    bool covers(int px, int py) const
    {
        // The right and bottom edges are outside: with x = 20 and w = 90 the columns are 20 to
        // 109.
        if (px < x || py < y || px >= x + w || py >= y + h) {
            return false;
        }
        if (!round) {
            return true;
        }
        const double dx = px - x - w / 2.0;
        const double dy = py - y - h / 2.0;
        // The ellipse equation with half axes w / 2 and h / 2. For a 90 x 90 shape, the offset
        // (-45, 0) gives 1 and is inside, while the corner (-45, -45) gives 2 and is outside.
        return dx * dx * 4 / (w * w) + dy * dy * 4 / (h * h) <= 1.0;
    }
};

std::uint8_t backgroundAt(int x, int y)
{
    // A slanted gradient with some texture, always within 0 to 191. At x = 10, y = 20 it is 3 + 10
    // + (200 >> 5 & 7) = 3 + 10 + 6 = 19.
    return static_cast<std::uint8_t>((x / 3 + y / 2 + ((x * y) >> 5 & 7)) % 192);
}

std::vector<Shape> shapesAt(int frame)
{
    // Runs from 0 to 0.99. At frame 50 it is 0.5, which puts the first shape at x = 300 and the
    // second at (340, 230). All positions depend on the frame number alone, so any frame can be
    // drawn again.
    const double t = frame / static_cast<double>(frameCount);
    return {
        {static_cast<int>(20 + 560 * t), 180 + static_cast<int>(120 * std::sin(t * 12.6)), 90, 90,
         true, 200},
        {static_cast<int>(600 - 520 * t), static_cast<int>(40 + 380 * t), 70, 50, false, 220},
        {320 + static_cast<int>(150 * std::cos(t * 6.3)), 60, 40, 40, true, 240},
    };
}

std::uint8_t sceneAt(const std::vector<Shape>& shapes, int x, int y)
{
    // Where shapes overlap, the one earlier in the list is seen.
    for (const Shape& shape : shapes) {
        if (shape.covers(x, y)) {
            return static_cast<std::uint8_t>(shape.colour + (x + y) % 8);
        }
    }
    return backgroundAt(x, y);
}

// A realistic optimised animation: a full picture now and then, otherwise only the rectangle
// where something moved, with unchanged pixels transparent.
vorn::test::GifFileLayout makeAnimation()
{
    vorn::test::GifFileLayout file{width, height, {}, {}};
    for (int i = 0; i < 256; ++i) {
        file.globalPalette.push_back({static_cast<std::uint8_t>(i),
                                      static_cast<std::uint8_t>(255 - i),
                                      static_cast<std::uint8_t>((i * 7) % 256)});
    }
    std::vector<Shape> previous;
    for (int frame = 0; frame < frameCount; ++frame) {
        const std::vector<Shape> shapes = shapesAt(frame);
        vorn::test::GifImageLayout image;
        image.delay = 4;
        // Frames 0, 25, 50 and 75 are whole pictures. Frame 0 has to be one, since there is no
        // previous scene to compare with yet.
        if (frame % 25 == 0) {
            image.width = width;
            image.height = height;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    image.pixels.push_back(sceneAt(shapes, x, y));
                }
            }
        } else {
            // The box starts inside out, so that the first shape sets all four sides. It spans the
            // shapes of both frames, because the place a shape has left must be painted with
            // background again. For frame 1 it covers columns 20 to 669 and rows 40 to 284, a
            // picture of 650 x 245.
            int left = width, top = height, right = 0, bottom = 0;
            for (const std::vector<Shape>* list : {&std::as_const(previous), &shapes}) {
                for (const Shape& s : *list) {
                    left = std::max(0, std::min(left, s.x));
                    top = std::max(0, std::min(top, s.y));
                    right = std::min(width, std::max(right, s.x + s.w));
                    bottom = std::min(height, std::max(bottom, s.y + s.h));
                }
            }
            image.left = left;
            image.top = top;
            image.width = right - left;
            image.height = bottom - top;
            image.transparentIndex = transparent;
            for (int y = top; y < bottom; ++y) {
                for (int x = left; x < right; ++x) {
                    const std::uint8_t now = sceneAt(shapes, x, y);
                    // A transparent pixel lets the earlier picture show through, so only pixels
                    // that differ between the two scenes carry a colour.
                    image.pixels.push_back(now == sceneAt(previous, x, y) ? transparent : now);
                }
            }
        }
        file.images.push_back(std::move(image));
        previous = shapes;
    }
    return file;
}

// Set by main before anything is measured; the benchmarks and both cost functions load this file.
std::string gifPath;

void BM_LauncherDecodeAndComposite(benchmark::State& state)
{
    for (auto _ : state) {
        const vorn::GifAnimation animation = vorn::decodeGif(gifPath);
        std::vector<QImage> pictures = vorn::buildFramePictures(animation);
        // The count guards the comparison: both benchmarks must deliver all 100 frames for their
        // times to be set against each other.
        if (pictures.size() != frameCount) {
            state.SkipWithError("wrong frame count");
        }
        benchmark::DoNotOptimize(pictures);
    }
}

void BM_QtReaderAllFrames(benchmark::State& state)
{
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(gifPath));
        std::vector<QImage> pictures;
        while (reader.canRead()) {
            pictures.push_back(reader.read());
        }
        if (pictures.size() != frameCount) {
            state.SkipWithError("wrong frame count");
        }
        benchmark::DoNotOptimize(pictures);
    }
}

// Wall-clock time decides, since the launcher shares decoding among the cores; CPU time is that
// of the whole process.
BENCHMARK(BM_LauncherDecodeAndComposite)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
// Same options as above, so that the two times can be divided by each other.
BENCHMARK(BM_QtReaderAllFrames)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Keeps each benchmark's time per iteration so that the ratio comes from this one run.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Keyed by the bare function name, without the option suffixes of the printed name,
            // since main looks the times up that way. A later run of the same function replaces
            // the earlier value.
            realTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
            cpuTimes[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> realTimes;
    std::map<std::string, double> cpuTimes;
};

void runEventsFor(int milliseconds)
{
    // A nested loop keeps timers and posted events of this thread running during the wait, which a
    // plain sleep would hold up.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

struct StepCost {
    double bytes;
    double allocations;
};

// Frames are decoded in the background; a step is measured only once they are there.
void waitUntilLoaded(const vorn::AnimatedGIF& gif)
{
    while (!gif.isLoaded()) {
        runEventsFor(10);
    }
}

// The swap alone: what the UI thread does when the task asks for a refresh.
StepCost refreshCost()
{
    std::unique_ptr<vorn::AnimatedGIF> gif(vorn::NewAnimatedGIF(gifPath));
    waitUntilLoaded(*gif);
    gif->resize(width, height);
    gif->show();
    gif->Destroy();
    // Counting takes in every thread of the process, so the widget gets time to settle before it
    // is switched on.
    runEventsFor(100);
    constexpr int steps = 1000;
    counting = true;
    // No event loop runs while counting is on, so repaints posted by refresh() are not handled
    // here; animationStepCost() includes them.
    for (int i = 0; i < steps; ++i) {
        gif->refresh();
    }
    counting = false;
    // exchange(0) reads the totals and clears them for the next measurement; 48000 bytes over the
    // 1000 steps would give 48.0.
    return {static_cast<double>(allocatedBytes.exchange(0)) / steps,
            static_cast<double>(allocationCount.exchange(0)) / steps};
}

// A whole step as it runs: the task's posted request, the swap and the repaint on the offscreen
// platform.
StepCost animationStepCost()
{
    std::unique_ptr<vorn::AnimatedGIF> gif(vorn::NewAnimatedGIF(gifPath));
    waitUntilLoaded(*gif);
    gif->resize(width, height);
    gif->show();
    // Lets the first showing and painting pass, so that their one-time allocations stay out of the
    // average.
    runEventsFor(300);
    int shown = 0;
    QObject::connect(gif.get(), &vorn::AnimatedGIF::frameShown, [&] { ++shown; });
    counting = true;
    // The steps come at the animation's own pace, so they are counted by signal. The few
    // allocations of this wait's own loop and timer are counted too and spread over the steps.
    runEventsFor(2000);
    counting = false;
    gif->Destroy();
    return {static_cast<double>(allocatedBytes.exchange(0)) / shown,
            static_cast<double>(allocationCount.exchange(0)) / shown};
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which chooses its platform when constructed. The last
    // argument 0 keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The process id keeps the folders of two runs at the same time apart.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vorn-gif-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    gifPath = (folder / "animation.gif").string();
    if (!vorn::test::writeGif(gifPath, makeAnimation())) {
        std::fprintf(stderr, "could not write %s\n", gifPath.c_str());
        return 1;
    }
    std::printf("test file: %d frames, %d x %d, %ju bytes\n", frameCount, width, height,
                static_cast<std::uintmax_t>(std::filesystem::file_size(gifPath)));

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto* times : {&reporter.realTimes, &reporter.cpuTimes}) {
        const double ours = (*times)["BM_LauncherDecodeAndComposite"];
        const double qt = (*times)["BM_QtReaderAllFrames"];
        // A benchmark left out by a filter has no entry, so operator[] yields 0 and no ratio is
        // printed. Below 1 the launcher is faster: 50 ms against 100 ms prints 0.500.
        if (ours > 0 && qt > 0) {
            std::printf("ratio launcher / Qt reader, %s time: %.3f (%.2f ms against %.2f ms)\n",
                        times == &reporter.realTimes ? "real" : "CPU", ours / qt, ours, qt);
        }
    }

    const StepCost refresh = refreshCost();
    std::printf("allocated per refresh (picture swap): %.1f bytes in %.2f allocations\n",
                refresh.bytes, refresh.allocations);
    const StepCost step = animationStepCost();
    std::printf("allocated per animation step with event posting and repaint: %.1f bytes in "
                "%.2f allocations\n",
                step.bytes, step.allocations);

    // Comes last, since both cost functions above still load the GIF from this folder.
    std::filesystem::remove_all(folder);
    return 0;
}
