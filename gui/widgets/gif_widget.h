#pragma once

#include <QImage>
#include <QWidget>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

class PictureView;
struct GifAnimation;

// A GIF file played as a background: a background task decodes the file and builds every frame's
// picture once, the widget showing nothing meanwhile; then another task steps through them for
// ever, each for its own delay. A file that cannot be played is shown as a still picture if Qt can
// read it, else not at all.
class AnimatedGIF final : public QWidget {
    Q_OBJECT
public:
    // Destroying the widget also stops its animation task.
    ~AnimatedGIF() override;

    // Stops the animation task; it ends without touching the widget again.
    void Destroy();

    const std::string& filePath() const { return path; }
    // True once the loading task has handed over its result (and loaded() was emitted).
    bool isLoaded() const { return loadedYet; }
    // One picture per frame, ready for drawing; empty until loaded or when the file could not be
    // played.
    const std::vector<QImage>& images() const { return frameImages; }
    // The stored delays, in hundredths of a second, one per frame.
    const std::vector<int>& delays() const;
    std::size_t current() const;
    bool isAnimated() const { return animated; }

    // Called on the animation task each time a frame is put on show, with the frame and how long
    // it is held there. Give it before the file has loaded; it must not touch the widget,
    // and it is not called again once Destroy has returned.
    using FrameHoldWatch = std::function<void(std::size_t frame, std::chrono::milliseconds held)>;
    void watchFrameHolds(FrameHoldWatch watch);

    // Shows frame `current`. The animation task requests this on the UI thread at every step; it
    // only swaps which finished picture is drawn.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The file has been decoded: its frames, or its still picture, are on show.
    void loaded();
    // A refresh has put frame `index` on show.
    void frameShown(std::size_t index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Animation;
    friend AnimatedGIF* NewAnimatedGIF(const std::string& path, QWidget* parent);

    AnimatedGIF(std::string filePath, QWidget* parent);
    void loadGIF();
    void showLoaded(std::vector<QImage> frames, std::vector<int> frameDelays, QImage still);
    void startAnimation();

    std::string path;
    std::vector<QImage> frameImages;
    // Shared with the animation task, which may outlive the widget by one step.
    std::shared_ptr<Animation> animation;
    PictureView* image;
    bool animated = false;
    bool loadedYet = false;
};

// Builds the widget for a configured path (see resolveGIFPath) and starts loading the file in
// the background.
AnimatedGIF* NewAnimatedGIF(const std::string& path, QWidget* parent = nullptr);

// The path itself when it is empty or exists; otherwise the first that exists of "resources"
// joined to its last element, the last element alone and the path with "\" separators; otherwise
// the path unchanged.
std::string resolveGIFPath(const std::string& path);

// The composite picture of every frame in the format Qt draws fastest. Empty when a picture could
// not be made.
std::vector<QImage> buildFramePictures(const GifAnimation& animation);

} // namespace vorn
