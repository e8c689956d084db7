/*
 * Decodes a GIF in one background task and plays it from a second one, while all widget work stays
 * on the UI thread. loadGIF posts the finished pictures to showLoaded, which starts the animation
 * task if there is more than one frame. That task only advances a shared frame index and posts
 * refresh, which swaps the drawn picture. The shared Animation state carries the delays, the index
 * and the stop flag, so the task can finish its step after the widget has gone.
 */
#include "gui/widgets/gif_widget.h"

#include "core/common/background_task.h"
#include "core/media/gif_composite.h"
#include "core/media/gif_frames.h"
#include "core/media/picture_memory.h"
#include "core/media/picture_path.h"
#include "gui/common/post_to_gui.h"
#include "gui/widgets/picture_view.h"

#include <QResizeEvent>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vorn {

// State shared by the widget and its animation task. The mutex guards `stopped`; the index is
// atomic because the UI thread reads it while the task writes it. The delays and the frame count
// need no lock, as they are set before the task starts and not changed afterwards.
struct AnimatedGIF::Animation {
    std::vector<int> delays;
    std::size_t frameCount = 0;
    std::atomic<std::size_t> current{0};
    FrameHoldWatch watch; // written on the UI thread before the task starts, then only read

    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;

    bool isStopped()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }

    // Waits up to `delay`; true when the animation was stopped meanwhile.
    bool stoppedWithin(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping and after each wake-up, so an earlier stop
        // returns at once and a spurious wake-up does not cut a frame short.
        return wake.wait_for(lock, delay, [this] { return stopped; });
    }
};

AnimatedGIF::AnimatedGIF(std::string filePath, QWidget* parent)
    : QWidget(parent)
    , path(std::move(filePath))
    , animation(std::make_shared<Animation>())
    , image(new PictureView(this, PictureView::Mode::Stretch))
{
    image->setObjectName("gifImage");
}

AnimatedGIF::~AnimatedGIF()
{
    Destroy();
}

void AnimatedGIF::Destroy()
{
    {
        // The flag is set under the lock so that the task cannot check it, miss the notification
        // and then sleep out the whole delay. Calling this twice is harmless, which the destructor
        // relies on.
        std::lock_guard lock(animation->mutex);
        animation->stopped = true;
    }
    animation->wake.notify_all();
}

const std::vector<int>& AnimatedGIF::delays() const
{
    return animation->delays;
}

std::size_t AnimatedGIF::current() const
{
    return animation->current.load();
}

void AnimatedGIF::loadGIF()
{
    // Decoding a large file takes seconds; the UI thread only receives the finished pictures.
    runInBackground([target = GuiTarget<AnimatedGIF>(this), path = path] {
        std::vector<QImage> frames;
        std::vector<int> frameDelays;
        {
            // The decoded frames are freed at the end of this block, before the pictures are
            // handed over. The delays are moved out only after buildFramePictures has finished
            // with the animation.
            GifAnimation decoded = decodeGif(path);
            frames = buildFramePictures(decoded);
            frameDelays = std::move(decoded.delays);
        }
        QImage still = frames.empty() ? QImage(QString::fromStdString(path)) : QImage();
        target.post([frames = std::move(frames), frameDelays = std::move(frameDelays),
                     still = std::move(still)](AnimatedGIF& gif) mutable {
            gif.showLoaded(std::move(frames), std::move(frameDelays), std::move(still));
        });
    });
}

void AnimatedGIF::showLoaded(std::vector<QImage> frames, std::vector<int> frameDelays, QImage still)
{
    // Set before loaded() is emitted, so that a connected slot already sees isLoaded() as true.
    loadedYet = true;
    frameImages = std::move(frames);
    if (frameImages.empty()) {
        image->setImage(std::move(still));
        emit loaded();
        return;
    }
    // Written before the animation task starts, and only read by it afterwards.
    animation->delays = std::move(frameDelays);
    animation->frameCount = frameImages.size();
    image->setImage(frameImages.front());
    // A single frame needs no task. Destroy may also have been called while the file was loading,
    // and then none is started.
    if (frameImages.size() > 1 && !animation->isStopped()) {
        startAnimation();
    }
    emit loaded();
}

void AnimatedGIF::startAnimation()
{
    animated = true;
    const GuiTarget<AnimatedGIF> target(this);
    runInBackground([state = animation, target] {
        while (!state->isStopped()) {
            // Only this task writes the index, so a separate load and store are enough. With three
            // frames it runs 0, 1, 2, 0.
            const std::size_t shown = state->current.load();
            target.post([](AnimatedGIF& gif) { gif.refresh(); });
            const std::chrono::milliseconds held = frameDelay(state->delays, shown);
            if (state->watch) {
                // Under the lock, so that once Destroy has returned the watch is not called again.
                const std::lock_guard lock(state->mutex);
                if (state->stopped) {
                    return;
                }
                state->watch(shown, held);
            }
            if (state->stoppedWithin(held)) {
                return;
            }
            state->current.store((shown + 1) % state->frameCount);
        }
    });
}

void AnimatedGIF::watchFrameHolds(FrameHoldWatch watch)
{
    animation->watch = std::move(watch);
}

void AnimatedGIF::refresh()
{
    // The index is read when the request runs, not when it was posted, so a late request shows the
    // newest frame. The range check covers a call made before any frames have arrived.
    const std::size_t shown = animation->current.load();
    if (shown < frameImages.size()) {
        image->setImage(frameImages[shown]);
        emit frameShown(shown);
    }
}

QSize AnimatedGIF::sizeHint() const
{
    return image->sizeHint();
}

QSize AnimatedGIF::minimumSizeHint() const
{
    return image->minimumSizeHint();
}

void AnimatedGIF::resizeEvent(QResizeEvent* event)
{
    // The picture is a plain child without a layout, so its geometry has to follow by hand.
    image->setGeometry(QRect(QPoint(0, 0), event->size()));
}

AnimatedGIF* NewAnimatedGIF(const std::string& path, QWidget* parent)
{
    auto* gif = new AnimatedGIF(resolveGIFPath(path), parent);
    // The result comes back through the UI thread's event queue, so a caller on that thread can
    // still connect to loaded() or set a watch after this returns.
    gif->loadGIF();
    return gif;
}

std::string resolveGIFPath(const std::string& path)
{
    if (path.empty()) {
        return path;
    }
    return findPictureFile(path).value_or(path);
}

namespace {

// Qt calls this when the last copy of a picture lets go of its pixels. It drops that picture's
// share, and the block is freed with the last share.
void releasePictureMemory(void* holder)
{
    delete static_cast<std::shared_ptr<PictureMemory>*>(holder);
}

} // namespace

std::vector<QImage> buildFramePictures(const GifAnimation& animation)
{
    const std::size_t count = animation.frames.size();
    const int width = animation.width();
    const int height = animation.height();
    const std::size_t frameBytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(Pixel);
    if (count == 0 || frameBytes == 0) {
        return {};
    }
    // All pictures share one block, which each of them keeps alive.
    const auto memory = std::make_shared<PictureMemory>(frameBytes * count);
    if (memory->data() == nullptr) {
        return {};
    }
    std::vector<QImage> pictures;
    std::vector<PictureBuffer> buffers;
    pictures.reserve(count);
    buffers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A 200 by 100 GIF takes 80000 bytes a frame, so frame 3 starts at byte 240000.
        uchar* pixels = memory->data() + frameBytes * i;
        // 0xAARRGGBB words with alpha 0 or 255 are exactly Qt's premultiplied ARGB32.
        auto* holder = new std::shared_ptr<PictureMemory>(memory);
        const QImage& picture = pictures.emplace_back(
            pixels, width, height, static_cast<qsizetype>(width) * 4,
            QImage::Format_ARGB32_Premultiplied, releasePictureMemory, holder);
        if (picture.isNull()) {
            releasePictureMemory(holder); // Qt did not take it
            return {};
        }
        buffers.push_back({reinterpret_cast<Pixel*>(pixels), static_cast<std::size_t>(width)});
    }
    // The pixels are written through the raw buffers after the pictures were made around them, so
    // no QImage detaches into a copy of its own.
    composeFrames(animation, buffers);
    return pictures;
}

} // namespace vorn
