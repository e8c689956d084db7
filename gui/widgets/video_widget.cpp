/*
 * Shows a video's thumbnail and starts an external player at most once. The thumbnail is made on
 * the calling thread while the widget is built; the launch runs in a background task. What lies
 * over the thumbnail is settled at the first showEvent, from whether playback has been requested
 * by then. Tasks hold only the shared Playback, never the widget.
 */
#include "gui/widgets/video_widget.h"

#include "core/common/background_task.h"
#include "core/media/video_tools.h"
#include "gui/widgets/picture_view.h"

#include <QGridLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn {

// `playing` means that playback was requested and is never reset; `launched` follows once the
// launch call has returned.
struct VideoPlayer::Playback {
    std::string filePath;
    std::atomic<bool> playing{false};
    std::atomic<bool> launched{false};
};

VideoPlayer::VideoPlayer(const std::string& filePath, QWidget* parent)
    : QWidget(parent)
    , playback(std::make_shared<Playback>())
    , image(new PictureView(this, PictureView::Mode::Stretch))
{
    playback->filePath = filePath;
    image->setObjectName("videoImage");
}

const std::string& VideoPlayer::filePath() const
{
    return playback->filePath;
}

bool VideoPlayer::isPlaying() const
{
    return playback->playing.load();
}

bool VideoPlayer::hasLaunched() const
{
    return playback->launched.load();
}

void VideoPlayer::Play()
{
    play(playback);
}

void VideoPlayer::play(const std::shared_ptr<Playback>& playback)
{
    // The exchange lets exactly one caller through, even if a click and the automatic start come
    // together.
    if (playback->playing.exchange(true)) {
        return;
    }
    runInBackground([playback] {
        launchPlayer(playback->filePath);
        playback->launched.store(true);
    });
}

void VideoPlayer::loadThumbnail()
{
    if (const std::optional<std::string> thumbnail = makeThumbnail(playback->filePath)) {
        const QImage picture(QString::fromStdString(*thumbnail));
        image->setImage(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

void VideoPlayer::buildContent()
{
    // With playback already requested no button is needed, and the bare thumbnail serves as the
    // content.
    if (playback->playing.load()) {
        content = image;
        return;
    }
    auto* stack = new QWidget(this);
    auto* layers = new QStackedLayout(stack);
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->setContentsMargins(0, 0, 0, 0);
    // This makes the thumbnail a child of `stack`, which covers the whole widget, so both can be
    // given the same area in resizeEvent.
    layers->addWidget(image);

    auto* centre = new QWidget(stack);
    auto* centring = new QGridLayout(centre);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(QString(QChar(0x25B6)), centre);
    button->setObjectName("videoPlayButton");
    centring->addWidget(button, 0, 0, Qt::AlignCenter);
    connect(button, &QPushButton::clicked, this, &VideoPlayer::Play);
    layers->addWidget(centre);
    // StackAll keeps both layers visible; the current one is on top, so the button is drawn over
    // the thumbnail.
    layers->setCurrentWidget(centre);

    content = stack;
    content->setGeometry(rect());
    // A child created while its parent is already being shown stays hidden until it is shown
    // itself.
    content->show();
}

QSize VideoPlayer::sizeHint() const
{
    return image->sizeHint();
}

QSize VideoPlayer::minimumSizeHint() const
{
    return image->minimumSizeHint();
}

void VideoPlayer::showEvent(QShowEvent*)
{
    if (content == nullptr) {
        buildContent();
    }
}

void VideoPlayer::resizeEvent(QResizeEvent* event)
{
    const QRect area(QPoint(0, 0), event->size());
    if (content != nullptr) {
        content->setGeometry(area);
    }
    image->setGeometry(area);
}

VideoPlayer* NewVideoPlayer(const std::string& filePath, bool autoPlay, QWidget* parent)
{
    auto* player = new VideoPlayer(filePath, parent);
    player->loadThumbnail();
    if (autoPlay) {
        // Capturing the shared state instead of the widget keeps the task valid if the widget is
        // destroyed during the delay. A widget first shown within that delay still gets its
        // button, and the later request is then ignored if the button was clicked.
        runInBackground([playback = player->playback] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            VideoPlayer::play(playback);
        });
    }
    return player;
}

} // namespace vorn
