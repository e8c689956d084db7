#pragma once

#include <QWidget>

#include <memory>
#include <string>

namespace vorn {

class PictureView;

// A video as a window background: a still thumbnail inside the window, while the video itself
// plays in an external player. Before playback is requested, a "▶" button over the thumbnail
// requests it; whether that button exists is decided once, when the widget is first shown.
class VideoPlayer final : public QWidget {
    Q_OBJECT
public:
    const std::string& filePath() const;
    bool isPlaying() const;
    // True once the request to start the external player has been carried out (whether or not
    // a player could be started).
    bool hasLaunched() const;

    // Launches the external player, at most once per widget whatever thread calls it and however
    // often. Returns at once.
    void Play();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Playback;
    friend VideoPlayer* NewVideoPlayer(const std::string& filePath, bool autoPlay, QWidget* parent);

    VideoPlayer(const std::string& filePath, QWidget* parent);
    void loadThumbnail();
    void buildContent();
    static void play(const std::shared_ptr<Playback>& playback);

    // Shared with the automatic-playback task, which may outlive the widget.
    std::shared_ptr<Playback> playback;
    PictureView* image;
    QWidget* content = nullptr;
};

// Builds the widget, making its thumbnail first (this waits for ffmpeg). With `autoPlay`,
// playback is requested 100 ms later.
VideoPlayer* NewVideoPlayer(const std::string& filePath, bool autoPlay, QWidget* parent = nullptr);

} // namespace vorn
