/*
 * Tests the scrolling view of wiki lines on its own, with page text given directly and no network.
 * show() builds a view and waits until it is on screen; the tests then inspect row rectangles,
 * buttons and a grabbed image of the viewport. Rows are addressed by their position among those
 * shown, counted from 0, while line numbers count from 1 and stay fixed under a filter. Colours
 * and text extents are read from pixels, because the rows are painted and not made of child
 * labels.
 */
#include "gui/wiki/wiki_lines_widget.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn {
namespace {

class WikiLinesTest : public ::testing::Test {
protected:
    WikiLinesWidget& show(std::string text, QSize size = QSize(880, 550))
    {
        // The view shares ownership of the page, so the page lives as long as the view needs it. A
        // second call replaces the earlier view and invalidates references to it.
        view = std::make_unique<WikiLinesWidget>(std::make_shared<const WikiPage>(std::move(text)));
        view->resize(size);
        view->show();
        // Row geometry and grabbed pixels only mean something once the window is really on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }

    std::vector<QPushButton*> visibleButtons() const
    {
        std::vector<QPushButton*> shown;
        for (QPushButton* b : view->viewport()->findChildren<QPushButton*>("imageButton")) {
            if (b->isVisible()) {
                shown.push_back(b);
            }
        }
        return shown;
    }

    QImage shot() const { return view->viewport()->grab().toImage(); }

    // The columns in which a row's pixels differ from the background.
    static std::pair<int, int> inkColumns(const QImage& image, QRect area)
    {
        // The bottom right pixel stands for the background, so nothing may be drawn in that corner
        // when the image is taken.
        const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
        // -1 means that no ink was found, and both values stay -1 for a blank area.
        int first = -1;
        int last = -1;
        // The area is clamped to the image because a row can be taller than the viewport or partly
        // scrolled out of it.
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right());
             ++x) {
            for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom());
                 ++y) {
                if (image.pixelColor(x, y) != background) {
                    first = first < 0 ? x : first;
                    last = x;
                    // One differing pixel settles the column, so the rest of it need not be read.
                    break;
                }
            }
        }
        return {first, last};
    }

    // The darkest colour in an area: the colour of the text drawn there, whatever smoothing does
    // to its edges.
    static QColor darkest(const QImage& image, QRect area)
    {
        // Starting from white means any darker pixel wins. The area is not clamped here, so it
        // must lie inside the image.
        QColor best = Qt::white;
        for (int x = area.left(); x <= area.right(); ++x) {
            for (int y = area.top(); y <= area.bottom(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.lightness() < best.lightness()) {
                    best = c;
                }
            }
        }
        return best;
    }

    std::unique_ptr<WikiLinesWidget> view;
};

TEST_F(WikiLinesTest, RowsShowNumberAndSeparatorDimmedThenTheText)
{
    WikiLinesWidget& w = show("kale surlar\xC4\xB1\nHarita: ![harita.jpg]\n");
    EXPECT_EQ(w.shownLineNumbers(), (std::vector<int>{1, 2, 3}));

    const std::vector<QPushButton*> buttons = visibleButtons();
    ASSERT_EQ(buttons.size(), 1U);
    const QRect buttonArea = buttons[0]->geometry();
    // The button starts where the text of a row starts, so its left edge serves as the border
    // between number and text in the first row too.
    const int textLeft = buttonArea.left();
    EXPECT_EQ(buttons[0]->text(), "📷 İlgili Resim");
    EXPECT_EQ(buttons[0]->property("lineNumber").toInt(), 2);
    EXPECT_TRUE(w.rowRect(1).contains(buttonArea));
    EXPECT_GT(buttonArea.width(), 700);
    EXPECT_EQ(w.rowText(1), "Harita: ![harita.jpg]");

    const QImage image = shot();
    const QRect row = w.rowRect(0);
    const QColor dim = w.palette().color(QPalette::Disabled, QPalette::WindowText);
    const QColor ink = w.palette().color(QPalette::Active, QPalette::WindowText);
    ASSERT_NE(dim, ink);
    const QRect numberArea(0, row.top(), textLeft, row.height());
    const QRect textArea(textLeft, row.top(), 300, row.height());
    // Smoothing may keep the strokes a shade off their colour.
    EXPECT_NEAR(darkest(image, numberArea).lightness(), dim.lightness(), 10);
    EXPECT_NEAR(darkest(image, textArea).lightness(), ink.lightness(), 10);
    // "    1": the digit sits right-aligned in five monospaced places, after four blank ones.
    const int numberStart = inkColumns(image, numberArea).first;
    // With four of the five places blank, the first ink must lie well to the right; a left-aligned
    // number would start near 0.
    EXPECT_GT(numberStart, textLeft / 3);
}

TEST_F(WikiLinesTest, LongLinesWrapToTheWidthLeft)
{
    std::string words;
    for (int i = 0; i < 200; ++i) {
        words += "kelime ";
    }
    // Three rows: a short one for comparison, 200 words of 7 characters each with spaces to break
    // at, and 3000 characters with no break at all, which has to be split inside the word.
    WikiLinesWidget& w = show("k\xC4\xB1sa\n" + words + "\n" + std::string(3000, 'x'));
    const int oneLine = w.rowRect(0).height();
    const int wrapped = w.rowRect(1).height();
    EXPECT_GT(wrapped, 5 * (oneLine - 4));
    EXPECT_GT(w.rowRect(2).height(), 5 * (oneLine - 4));

    const QImage image = shot();
    for (int position : {1, 2}) {
        const auto [first, last] = inkColumns(image, w.rowRect(position));
        EXPECT_LT(last, w.viewport()->width());
        // The text must come near the right edge as well as stay within it; wrapping far too early
        // would also pass the check above.
        EXPECT_GT(last, w.viewport()->width() - 120);
    }
    EXPECT_EQ(w.horizontalScrollBar()->maximum(), 0);

    // From 880 this makes the view 640 wide, so the same words need more lines and the row must
    // grow.
    w.resize(w.width() / 2 + 200, w.height());
    QApplication::processEvents();
    EXPECT_GT(w.rowRect(1).height(), wrapped);
}

TEST_F(WikiLinesTest, TextIsPlainAndInvalidBytesShowAsReplacement)
{
    WikiLinesWidget& w = show("<b>x</b>\nx\n<img src=\"a.png\">\nbozuk \xFF\xC3 son\nCR\r\n");
    EXPECT_EQ(w.rowText(0), "<b>x</b>");
    EXPECT_EQ(w.rowText(2), "<img src=\"a.png\">");
    // The two invalid bytes give two replacement characters: the first can never occur in UTF-8,
    // and the second starts a sequence that the space cuts short.
    EXPECT_EQ(w.rowText(3), QString::fromUtf8("bozuk \xEF\xBF\xBD\xEF\xBF\xBD son"));
    EXPECT_EQ(w.rowText(4), "CR\r");

    // The markup is drawn as its characters: its row reaches as far beyond the row of a lone
    // "x" as the characters around the x are wide.
    const QImage image = shot();
    const int markupEnd = inkColumns(image, w.rowRect(0)).second;
    const int plainEnd = inkColumns(image, w.rowRect(1)).second;
    const QFontMetrics metrics(w.font());
    const int expected = metrics.horizontalAdvance("<b>x</b>") - metrics.horizontalAdvance("x");
    EXPECT_NEAR(markupEnd - plainEnd, expected, 3);
}

TEST_F(WikiLinesTest, HundredThousandLinesScrollToTheEnd)
{
    std::string text;
    text += "![ilk.jpg]\n";
    for (int i = 2; i < 100001; ++i) {
        text += "sat\xC4\xB1r " + std::to_string(i) + "\n";
    }
    text += "![son.jpg]";
    WikiLinesWidget& w = show(std::move(text));
    ASSERT_EQ(w.shownLineNumbers().size(), 100001U);
    // The rectangle is copied before scrolling, since the button itself need not keep its place
    // afterwards.
    const QRect firstButton = visibleButtons().at(0)->geometry();

    w.verticalScrollBar()->setValue(w.verticalScrollBar()->maximum());
    QApplication::processEvents();
    const QRect last = w.rowRect(100000);
    // Together with the next check: at the end of the scroll range the last row is visible in
    // full.
    EXPECT_LE(last.bottom(), w.viewport()->height());
    EXPECT_GE(last.top(), 0);
    const std::vector<QPushButton*> buttons = visibleButtons();
    ASSERT_EQ(buttons.size(), 1U);
    EXPECT_EQ(buttons[0]->property("lineNumber").toInt(), 100001);
    // A six-digit number takes more room than five places.
    EXPECT_GT(buttons[0]->geometry().left(), firstButton.left());

    std::string picked;
    w.setPictureHandler([&](const std::string& name) { picked = name; });
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    // The handler receives the bare file name, without the ![ and ] around it.
    EXPECT_EQ(picked, "son.jpg");

    w.scrollToRow(50000);
    EXPECT_EQ(w.rowRect(50000).top(), 0);
}

TEST_F(WikiLinesTest, MegabyteLineWithoutLineFeed)
{
    std::string line;
    // Each round adds 12 bytes, since the dotless letter takes two, so the loop ends at 1,048,584
    // bytes, just over 1 << 20.
    while (line.size() < (1 << 20)) {
        line += "uzun sat\xC4\xB1r ";
    }
    WikiLinesWidget& w = show(line);
    ASSERT_EQ(w.shownLineNumbers().size(), 1U);
    EXPECT_GT(w.verticalScrollBar()->maximum(), 1000);
    w.verticalScrollBar()->setValue(w.verticalScrollBar()->maximum());
    QApplication::processEvents();
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1: the row must
    // end exactly at the viewport's lower edge, with no gap.
    EXPECT_EQ(w.rowRect(0).bottom() + 1, w.viewport()->height());
    const QImage image = shot();
    const auto [first, last] = inkColumns(image, QRect(QPoint(0, 0), image.size()));
    // -1 would mean that the last screen of this very tall row was left blank.
    EXPECT_GE(first, 0);
}

TEST_F(WikiLinesTest, FilterChangesOnlyWhichRowsShow)
{
    WikiLinesWidget& w = show("Kale\nharita.jpg\nkale kap\xC4\xB1s\xC4\xB1\n\xC4\xB0stanbul\n");
    w.setFilter("  ");
    EXPECT_EQ(w.shownLineNumbers(), (std::vector<int>{1, 2, 3, 4, 5}));
    w.setFilter("KALE harita");
    EXPECT_EQ(w.shownLineNumbers(), (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(visibleButtons().size(), 1U);
    EXPECT_EQ(visibleButtons()[0]->property("lineNumber").toInt(), 2);
    w.setFilter("istanbul");
    EXPECT_EQ(w.shownLineNumbers(), (std::vector<int>{4}));
    EXPECT_TRUE(visibleButtons().empty());
    EXPECT_EQ(w.rowRect(0).top(), 0);
    w.setFilter("");
    EXPECT_EQ(w.shownLineNumbers().size(), 5U);
}

} // namespace
} // namespace vorn
