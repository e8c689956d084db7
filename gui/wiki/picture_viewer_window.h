#pragma once

#include "core/wiki/wiki_client.h"
#include "gui/widgets/picture_view.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

class QApplication;
class QIcon;

namespace vorn {

// Width and height in 32-bit floats: the zoom factors are applied in this precision, so a size
// reached by several steps is the same on every machine.
struct PictureSize {
    float width = 0;
    float height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

inline constexpr PictureSize viewerStartSize{600, 480};

// "+ Büyüt": × 1.3 without an upper bound.
PictureSize zoomedIn(PictureSize current);
// "- Küçült": × 0.8, or exactly 100 × 100 once the width would fall below 100.
PictureSize zoomedOut(PictureSize current);
// A tap on the picture: × 1.3.
PictureSize tappedSize(PictureSize current);
// A double tap: × 0.8, or the starting size once the width would fall below its width.
PictureSize doubleTappedSize(PictureSize current, PictureSize initialSize);

// The picture being viewed, drawn fitted inside its own size with its proportions kept. Its size
// and minimum size are float pairs that only the zoom changes; the widget's geometry follows them
// in whole pixels, up to Qt's largest widget size.
class PictureObject final : public PictureView {
    Q_OBJECT
public:
    explicit PictureObject(QImage picture, QWidget* parent = nullptr);

    PictureSize pictureSize() const { return current; }
    void resizePicture(PictureSize size);
    PictureSize minSize() const { return minimum; }
    void setMinSize(PictureSize size);

private:
    PictureSize current;
    PictureSize minimum;
};

// Shows a PictureObject and zooms it on taps: a tap enlarges it, a double tap shrinks it down to
// the starting size at most; neither changes its minimum size, which is what the enclosing layout
// sees. A double tap is not also a tap: a tap counts only after the double-click interval.
//
// The picture is a sibling drawn over this widget at its position, so a picture enlarged by taps
// shows beyond the widget's own area, and is transparent to the mouse, so taps reach the widget.
class ClickableImage final : public QWidget {
    Q_OBJECT
public:
    ClickableImage(PictureObject* img, PictureSize initialSize, QWidget* parent = nullptr);
    ~ClickableImage() override;

    PictureObject* picture() const { return image; }
    PictureSize startSize() const { return initialSize; }
    // Asks the layouts for the picture's current minimum size and redraws.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tapped();
    void doubleTapped();
    void placePicture();

    QPointer<PictureObject> image;
    PictureSize initialSize;
    QTimer tapTimer;
    bool pressedInside = false;
    bool releaseEndsDoubleTap = false;
};

ClickableImage* newClickableImage(PictureObject* img, PictureSize initialSize);

// Opens a picture viewer for a wiki picture, 800 × 600 in the middle of the screen: "Resim
// yükleniyor..." while the picture is fetched into "temp_img_%s.jpg" with the wiki window's
// client, then the picture with its zoom buttons, or "Resim yüklenemedi!". Returns at once; the
// window deletes itself when closed. `iconResource` may be null.
QWidget* showImageWindow(QApplication& a, const QIcon* iconResource, const std::string& imageName,
                         const std::string& baseURL, std::shared_ptr<WikiClient> client);

} // namespace vorn
