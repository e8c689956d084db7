/*
 * Opens a window with a loading text at once, fetches and decodes the picture in a background
 * task, then posts either the failure text or the finished picture to the UI thread. The picture
 * is drawn by a PictureObject, while a ClickableImage reserves its place in the layout and takes
 * the mouse. The two are normally siblings, so the ClickableImage passes on its own moves, showing
 * and hiding. The zoom buttons change the picture's size and its minimum size, which the layout
 * follows; taps change only the size.
 */
#include "gui/wiki/picture_viewer_window.h"

#include "core/common/background_task.h"
#include "gui/common/post_to_gui.h"
#include "gui/common/window_setup.h"

#include <QApplication>
#include <QByteArray>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace vorn {
namespace {

constexpr float zoomInFactor = 1.3f;
constexpr float zoomOutFactor = 0.8f;
constexpr PictureSize smallestZoom{100, 100};

// Repeated zooming can reach any float, infinity included; widget sizes stop at Qt's limit.
int toPixels(float value)
{
    // The negated comparisons also catch NaN, which fails every comparison and so becomes 0 like
    // negative values. 219.7 becomes 220, and infinity becomes QWIDGETSIZE_MAX.
    if (!(value > 0)) {
        return 0;
    }
    if (!(value < static_cast<float>(QWIDGETSIZE_MAX))) {
        return QWIDGETSIZE_MAX;
    }
    return static_cast<int>(std::lround(value));
}

QSize toPixels(PictureSize size)
{
    return QSize(toPixels(size.width), toPixels(size.height));
}

PictureSize scaled(PictureSize size, float factor)
{
    // Sizes stay unrounded floats, so repeated steps do not gather rounding errors: 100, 130, 169,
    // 219.7.
    return {size.width * factor, size.height * factor};
}

// The viewer window in its three states: loading, failed, or showing the picture.
class PictureViewerWindow final : public QWidget {
public:
    explicit PictureViewerWindow(const QString& title)
    {
        setObjectName("imageWindow");
        // Closing the window destroys it with all its children, so pointers to it are valid only
        // until then.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(title);
        resize(800, 600);
        label = new QLabel(QStringLiteral("Resim yükleniyor..."), this);
        label->setObjectName("loadingLabel");
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        (new QVBoxLayout(this))->addWidget(label, 0, Qt::AlignCenter);
    }

    void showFailure() { label->setText(QStringLiteral("Resim yüklenemedi!")); }

    void showPicture(QImage picture)
    {
        auto* img = new PictureObject(std::move(picture));
        img->setMinSize(viewerStartSize);
        img->resizePicture(viewerStartSize);
        ClickableImage* clickableImg = newClickableImage(img, viewerStartSize);

        auto* scrollContainer = new QScrollArea(this);
        scrollContainer->setObjectName("scrollContainer");
        scrollContainer->setMinimumSize(600, 400);
        scrollContainer->setWidgetResizable(true);
        auto* centre = new QWidget;
        auto* centring = new QVBoxLayout(centre);
        centring->setContentsMargins(0, 0, 0, 0);
        // Adding it to the layout gives the ClickableImage a new parent, and its event handler
        // then moves the picture into `centre` as well.
        centring->addWidget(clickableImg, 0, Qt::AlignCenter);
        scrollContainer->setWidget(centre);

        auto zoomTo = [clickableImg, centre](PictureSize size) {
            PictureObject* image = clickableImg->picture();
            image->resizePicture(size);
            // The minimum size is what ClickableImage reports as its size hint. It must be set
            // before the refresh below, which makes the layout ask for the hint again and lets the
            // scroll area adapt.
            image->setMinSize(size);
            image->update();
            clickableImg->refresh();
            centre->updateGeometry();
        };
        auto* zoomInBtn = makeButton(QStringLiteral("+ Büyüt"), "zoomInBtn");
        connect(zoomInBtn, &QPushButton::clicked, this, [clickableImg, zoomTo] {
            zoomTo(zoomedIn(clickableImg->picture()->pictureSize()));
        });
        auto* zoomOutBtn = makeButton(QStringLiteral("- Küçült"), "zoomOutBtn");
        connect(zoomOutBtn, &QPushButton::clicked, this, [clickableImg, zoomTo] {
            zoomTo(zoomedOut(clickableImg->picture()->pictureSize()));
        });
        auto* resetBtn = makeButton(QStringLiteral("Reset"), "resetBtn");
        connect(resetBtn, &QPushButton::clicked, this, [zoomTo] { zoomTo(viewerStartSize); });
        auto* closeBtn = makeButton(QStringLiteral("Kapat"), "closeBtn");
        connect(closeBtn, &QPushButton::clicked, this, &QWidget::close);

        auto* buttonContainer = new QHBoxLayout;
        buttonContainer->addStretch(1);
        buttonContainer->addWidget(zoomOutBtn);
        buttonContainer->addWidget(resetBtn);
        buttonContainer->addWidget(zoomInBtn);
        buttonContainer->addStretch(1);

        // Deleting the label also takes it out of the window's layout, which is then filled anew.
        // From here on showFailure must not be called, and showPicture may run only once.
        delete label;
        label = nullptr;
        // The cast holds because the constructor installed a QVBoxLayout.
        auto* contentBox = static_cast<QVBoxLayout*>(layout());
        contentBox->addLayout(buttonContainer);
        contentBox->addWidget(scrollContainer, 1);
        contentBox->addWidget(closeBtn);
        centerOnScreen(*this);
    }

private:
    QPushButton* makeButton(const QString& text, const char* name)
    {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        return button;
    }

    QLabel* label = nullptr;
};

} // namespace

PictureSize zoomedIn(PictureSize current)
{
    return scaled(current, zoomInFactor);
}

PictureSize zoomedOut(PictureSize current)
{
    const PictureSize next = scaled(current, zoomOutFactor);
    // Only the width decides. 200 by 150 becomes 160 by 120, while 120 by 90 would become 96 by 72
    // and so gives 100 by 100.
    return next.width < smallestZoom.width ? smallestZoom : next;
}

PictureSize tappedSize(PictureSize current)
{
    return scaled(current, zoomInFactor);
}

PictureSize doubleTappedSize(PictureSize current, PictureSize initialSize)
{
    const PictureSize next = scaled(current, zoomOutFactor);
    // Shrinking stops at the starting size. With a start of 300 by 200, 390 by 260 becomes 312 by
    // 208; the next step would be 249.6 wide, so it returns 300 by 200.
    return initialSize.width > next.width ? initialSize : next;
}

PictureObject::PictureObject(QImage picture, QWidget* parent)
    : PictureView(parent, PictureView::Mode::Fit)
{
    setObjectName("img");
    setImage(std::move(picture));
}

void PictureObject::resizePicture(PictureSize size)
{
    // The exact size is kept beside the rounded widget size, because the next zoom step is
    // computed from it.
    current = size;
    resize(toPixels(size));
}

void PictureObject::setMinSize(PictureSize size)
{
    // Stored exactly, and also passed in pixels to PictureView, which reports it as its size hint.
    minimum = size;
    setMinimumContentSize(toPixels(size));
}

ClickableImage::ClickableImage(PictureObject* img, PictureSize startSize, QWidget* parent)
    : QWidget(parent)
    , image(img)
    , initialSize(startSize)
{
    setObjectName("clickableImg");
    tapTimer.setSingleShot(true);
    connect(&tapTimer, &QTimer::timeout, this, &ClickableImage::tapped);
    // The picture goes beside this widget when there is a parent, so it can grow beyond this
    // widget's area without being clipped by it. Without a parent it stays inside until one is
    // given.
    image->setParent(parent != nullptr ? parent : this);
    placePicture();
}

ClickableImage::~ClickableImage()
{
    // The picture is usually the parent's child, so destroying this widget alone would otherwise
    // leave it on screen.
    delete image.data();
}

ClickableImage* newClickableImage(PictureObject* img, PictureSize initialSize)
{
    return new ClickableImage(img, initialSize);
}

void ClickableImage::refresh()
{
    updateGeometry();
    update();
}

QSize ClickableImage::sizeHint() const
{
    // The hint follows the minimum size and not the current one, so a tap enlarges the picture
    // without moving the layout.
    return image != nullptr ? toPixels(image->minSize()) : QSize();
}

QSize ClickableImage::minimumSizeHint() const
{
    return sizeHint();
}

bool ClickableImage::event(QEvent* event)
{
    // The picture follows into the new parent; otherwise it would stay with the old one, at a
    // position that no longer means anything.
    if (event->type() == QEvent::ParentChange && image != nullptr) {
        image->setParent(parentWidget() != nullptr ? parentWidget() : this);
        placePicture();
    }
    return QWidget::event(event);
}

void ClickableImage::placePicture()
{
    if (image == nullptr) {
        return;
    }
    // As a sibling the picture shares this widget's coordinates, so it takes pos(); as a child it
    // sits at the origin.
    image->move(image->parentWidget() == this ? QPoint(0, 0) : pos());
    // Changing a widget's parent hides it, so visibility is restored here. A sibling also has to
    // copy this widget's state, whereas a child is hidden along with it anyway.
    image->setVisible(isVisible() || image->parentWidget() == this);
    image->raise();
}

void ClickableImage::mousePressEvent(QMouseEvent* event)
{
    pressedInside = event->button() == Qt::LeftButton;
}

void ClickableImage::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = std::exchange(pressedInside, false);
    // Qt sends press, release, double click, release. The last release belongs to the double click
    // and must not count as a tap.
    if (std::exchange(releaseEndsDoubleTap, false)) {
        return;
    }
    if (wasPressed && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        // The tap waits for the double-click interval, so that a second click can still cancel it.
        // A release outside the widget is no tap.
        tapTimer.start(QApplication::doubleClickInterval());
    }
}

void ClickableImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Cancels the tap begun by the first click; without this a double click would shrink the
    // picture and then enlarge it.
    tapTimer.stop();
    releaseEndsDoubleTap = true;
    doubleTapped();
}

void ClickableImage::tapped()
{
    if (image == nullptr) {
        return;
    }
    // The size grows by the same factor as the zoom-in button, but the minimum size is left alone,
    // so the top left corner stays in place.
    image->resizePicture(tappedSize(image->pictureSize()));
    image->update();
    update();
}

void ClickableImage::doubleTapped()
{
    if (image == nullptr) {
        return;
    }
    // The lower limit is the starting size given at construction, unlike the zoom-out button's
    // fixed 100 by 100.
    image->resizePicture(doubleTappedSize(image->pictureSize(), initialSize));
    image->update();
    update();
}

void ClickableImage::moveEvent(QMoveEvent* event)
{
    // Qt moves, shows and hides only this widget, so this handler and the next two repeat the
    // change for the picture.
    QWidget::moveEvent(event);
    placePicture();
}

void ClickableImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placePicture();
}

void ClickableImage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    placePicture();
}

QWidget* showImageWindow(QApplication& /*a*/, const QIcon* iconResource,
                         const std::string& imageName, const std::string& baseURL,
                         std::shared_ptr<WikiClient> client)
{
    auto* window =
        new PictureViewerWindow(QStringLiteral("Resim: ") + QString::fromStdString(imageName));
    setWindowIconOrDefault(*window, iconResource);
    centerOnScreen(*window);
    window->show();
    // The URL and file name are worked out now and stored in the task with a share of the client,
    // so nothing refers to this function's arguments after it returns.
    runInBackground([target = GuiTarget<PictureViewerWindow>(window), client = std::move(client),
                     url = wikiPictureURL(baseURL, imageName),
                     fileName = viewerPictureFileName(imageName)] {
        // Read back in the client's turn: another viewer of the same picture fetches into the
        // same file.
        const std::optional<std::string> bytes = fetchPictureBytes(*client, url, fileName);
        if (!bytes) {
            target.post([](PictureViewerWindow& w) { w.showFailure(); });
            return;
        }
        QImage picture = QImage::fromData(
            QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())));
        target.post([picture = std::move(picture)](PictureViewerWindow& w) mutable {
            w.showPicture(std::move(picture));
        });
    });
    return window;
}

} // namespace vorn
