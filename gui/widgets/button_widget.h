#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>

#include <functional>
#include <optional>
#include <string>

namespace vorn {

// The launcher's skinned button: a picture stretched over the whole button with an optional
// caption centred on top. No frame, hover or pressed look: only the picture and the caption.
class CustomButton final : public QAbstractButton {
    Q_OBJECT
public:
    // `picture` is a decoded picture, or the path of a file that is read when the button is
    // first drawn, or neither.
    struct Picture {
        std::optional<QImage> image;
        std::optional<QString> filePath;
    };

    CustomButton(const QString& text, Picture picture, const QColor& textColor, float fontSize,
                 std::function<void()> onTapped, QWidget* parent = nullptr);

    bool hasBackgroundImage() const { return picture.image || picture.filePath; }
    const std::optional<QString>& backgroundFile() const { return picture.filePath; }
    QColor textColor() const { return captionColor; }
    // The caption's font: the application's standard font, sized `fontSize` pixels when that is
    // greater than 0.
    QFont captionFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& backgroundImage();

    Picture picture;
    QColor captionColor;
    float fontSize;
};

// Builds a button. The picture is the built-in one named by the path's last element, else the
// first file that exists among the path, "resources" plus its last element, the last element
// alone and the path with "\" separators; else none.
CustomButton* NewCustomButton(const std::string& text, const std::string& bgImagePath,
                              const QColor& textColor, float fontSize,
                              std::function<void()> onTapped, QWidget* parent = nullptr);

} // namespace vorn
