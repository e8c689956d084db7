/*
 * Picks the widget for a configured background kind and names it "background" whichever kind it
 * is, so it can be found or styled by that one name.
 */
#include "gui/widgets/background_widget.h"

#include "gui/widgets/gif_widget.h"
#include "gui/widgets/picture_view.h"
#include "gui/widgets/video_widget.h"

namespace vorn {

QWidget* makeBackground(const std::string& type, const std::string& path, bool embeddedFirst,
                        QWidget* parent)
{
    QWidget* background = nullptr;
    if (type == "gif") {
        background = NewAnimatedGIF(path, parent);
    } else if (type == "video") {
        background = NewVideoPlayer(path, true, parent);
    } else {
        auto* view = new PictureView(parent, PictureView::Mode::Stretch);
        std::optional<QImage> embedded = embeddedFirst ? getEmbeddedImage(path) : std::nullopt;
        // A null picture, from a file Qt cannot read, is accepted here: PictureView then paints
        // nothing.
        view->setImage(embedded ? std::move(*embedded) : QImage(QString::fromStdString(path)));
        background = view;
    }
    background->setObjectName("background");
    return background;
}

} // namespace vorn
