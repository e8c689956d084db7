/*
 * Checks what a custom button shows and does: which picture a path leads to, how large its caption
 * is, where the caption is drawn and what a click runs. Cases write small one-colour PNG files by
 * relative path, build a button through the factory and read pixels back from a grab of the
 * widget. A pixel's colour thus tells which of several competing files was chosen. Table rows
 * share one directory, so files of an earlier row have to be cleared before the next.
 */
#include "gui/widgets/button_widget.h"
#include "gui/widgets/picture_view.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace vorn {
namespace {

namespace fs = std::filesystem;

class CustomButtonTest : public test::TempDirTest {
protected:
    // The ASSERT in here needs a void return type. When it fails it leaves only this helper, and
    // the calling test carries on with the failure recorded.
    static void savePicture(const fs::path& path, const QColor& colour)
    {
        if (path.has_parent_path()) {
            fs::create_directories(path.parent_path());
        }
        QImage picture(2, 2, QImage::Format_RGB32);
        picture.fill(colour);
        ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
    }

    // The colour at the middle of the button as drawn.
    static QColor drawnColour(CustomButton& button)
    {
        // On 60x40, (30, 5) is halfway across and five rows down. Size and point must stay in step
        // with the reference colour that PictureLookupOrder takes from its scaled picture.
        button.resize(60, 40);
        return button.grab().toImage().pixelColor(30, 5);
    }

    std::unique_ptr<CustomButton> make(const std::string& path, const std::string& text = "",
                                       float fontSize = 12, std::function<void()> tap = {})
    {
        return std::unique_ptr<CustomButton>(
            NewCustomButton(text, path, Qt::white, fontSize, std::move(tap)));
    }
};

TEST_F(CustomButtonTest, PictureLookupOrder)
{
    // Scaling to 60x40 ignores the aspect ratio by default, so the embedded picture is stretched
    // over the same area as the button before the same point is read.
    const QColor embeddedPlayColour = [] {
        QImage embedded = *getEmbeddedImage("oyna.png");
        return embedded.scaled(60, 40).pixelColor(30, 5);
    }();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QColor>> files;
        std::string path;
        std::optional<std::string> chosenFile; // nullopt with a colour: embedded or none
        QColor colour;
    };
    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), grey(90, 90, 90);
    // Rows with two files let a later choice compete with an earlier one: "missing/b.png" finds
    // both resources/b.png and b.png, and green shows that resources came first.
    const Case cases[] = {
        {"embedded wins over a file of its name",
         {{"oyna.png", red}},
         "skins/oyna.png",
         {},
         embeddedPlayColour},
        {"embedded names are case-sensitive", {{"Oyna.png", red}}, "Oyna.png", "Oyna.png", red},
        {"the path itself",
         {{"skin/b.png", red}, {"resources/b.png", green}},
         "skin/b.png",
         "skin/b.png",
         red},
        {"then resources",
         {{"resources/b.png", green}, {"b.png", blue}},
         "missing/b.png",
         "resources/b.png",
         green},
        {"then the last element", {{"b.png", blue}}, "missing\\b.png", "b.png", blue},
        {"then with backslashes", {{"x\\b.png", grey}}, "x/b.png", "x\\b.png", grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers would win over the file a row is about: a blue b.png from the row before would
        // be found for "x/b.png" ahead of the grey "x\b.png".
        fs::remove_all("skin");
        fs::remove_all("resources");
        for (const char* f : {"oyna.png", "Oyna.png", "b.png", "x\\b.png"}) {
            fs::remove(f);
        }
        for (const auto& [file, colour] : c.files) {
            savePicture(file, colour);
        }
        auto button = make(c.path);
        EXPECT_TRUE(button->hasBackgroundImage());
        // An embedded picture gives no file although hasBackgroundImage is true, so the two checks
        // together tell it from a picture read from disk.
        EXPECT_EQ(button->backgroundFile(),
                  c.chosenFile ? std::optional(QString::fromStdString(*c.chosenFile))
                               : std::nullopt);
        EXPECT_EQ(drawnColour(*button), c.colour);
    }
}

TEST_F(CustomButtonTest, NoPictureShowsTheCaptionOnly)
{
    // An empty path and a path that leads nowhere must end the same way, with the text alone
    // deciding the minimum size.
    for (const std::string& path : {std::string(), std::string("nowhere/none.png")}) {
        SCOPED_TRACE(path);
        auto button = make(path, "Oyna");
        EXPECT_FALSE(button->hasBackgroundImage());
        const QSize caption = QFontMetrics(button->captionFont()).size(0, "Oyna");
        EXPECT_EQ(button->minimumSizeHint(), caption);
    }
    // With a picture the caption no longer counts towards the minimum size, however long it is.
    // With neither picture nor caption the hint is still 1x1, not empty.
    EXPECT_EQ(make("")->minimumSizeHint(), QSize(1, 1));
    EXPECT_EQ(make("oyna.png")->minimumSizeHint(), QSize(1, 1));
    EXPECT_EQ(make("oyna.png", "a long caption over a picture")->minimumSizeHint(), QSize(1, 1));
}

TEST_F(CustomButtonTest, CaptionSize)
{
    // QFont::pixelSize is -1 when the font was set in points, so QFontInfo then supplies the size
    // really used.
    const int standard = QApplication::font().pixelSize() > 0
                             ? QApplication::font().pixelSize()
                             : QFontInfo(QApplication::font()).pixelSize();
    struct Case {
        float fontSize;
        int pixels;
    };
    // Positive sizes are taken as pixels; zero and negative ones fall back to the application's
    // font size.
    const Case cases[] = {{18, 18}, {12, 12}, {0, standard}, {-3, standard}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fontSize);
        EXPECT_EQ(QFontInfo(make("", "x", c.fontSize)->captionFont()).pixelSize(), c.pixels);
    }
}

TEST_F(CustomButtonTest, CaptionIsDrawnCentredInItsColourOverThePicture)
{
    auto button =
        std::unique_ptr<CustomButton>(NewCustomButton("██", "2.png", QColor(255, 0, 0), 30, {}));
    // Full-block characters make a solid patch, so the centre (75, 75) must have the caption's
    // colour. The point (75, 20) is 55 rows higher, outside a caption 30 pixels high, and must
    // not.
    button->resize(150, 150);
    const QImage shot = button->grab().toImage();
    EXPECT_EQ(shot.pixelColor(75, 75), QColor(255, 0, 0));
    EXPECT_NE(shot.pixelColor(75, 20), QColor(255, 0, 0));
}

TEST_F(CustomButtonTest, TapsRunTheCallbackEachTime)
{
    int taps = 0;
    auto button = make("oyna.png", "", 12, [&] { ++taps; });
    button->resize(100, 100);
    button->show();
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    // The double click and the click after it need to add at least one tap between them; the exact
    // number is left open.
    QTest::mouseDClick(button.get(), Qt::LeftButton);
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_GE(taps, 2);

    auto silent = make("oyna.png");
    silent->show();
    QTest::mouseClick(silent.get(), Qt::LeftButton); // no callback: nothing happens
}

} // namespace
} // namespace vorn
