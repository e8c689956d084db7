#pragma once

#include <QImage>
#include <QWidget>

#include <optional>
#include <string>

namespace vorn {

// Draws one picture over the whole widget: stretched to fill it, or fitted inside it with its
// proportions kept. Backgrounds, image buttons and the picture viewer all draw through it.
class PictureView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Stretch, Fit };

    explicit PictureView(QWidget* parent = nullptr, Mode mode = Mode::Stretch);

    void setImage(QImage image);
    const QImage& image() const { return picture; }
    void setMode(Mode mode);
    void setMinimumContentSize(QSize size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture;
    Mode mode;
    QSize minimumContent{0, 0};
};

// A new picture decoded from the built-in picture named by the last element of `path`, or nothing
// when the name is not one of them.
std::optional<QImage> getEmbeddedImage(const std::string& path);

} // namespace vorn
