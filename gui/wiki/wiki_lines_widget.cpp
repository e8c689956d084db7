/*
 * Draws the numbered rows of a page and lays out text only for rows in view. shown maps row
 * positions to page lines, and heights and tops run parallel to it, so a new filter result has to
 * rebuild both before the rows are updated. Resizing, scrolling, filtering and font changes all go
 * through updateRows, which sets the scroll ranges, measures the rows in view, places the buttons
 * and leaves the visible list for paintEvent. Exact heights are cached per page line and hold for
 * one content width and font.
 */
#include "gui/wiki/wiki_lines_widget.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vorn {
namespace {

constexpr int pad = 4;
constexpr int rowPad = 2;

// Values below 10, including 0, count as one digit; 100000 is divided five times and gives 6.
int digitCount(int n)
{
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

WikiLinesWidget::WikiLinesWidget(std::shared_ptr<const WikiPage> wikiPage, QWidget* parent)
    : QAbstractScrollArea(parent)
    , page(std::move(wikiPage))
{
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Window);
    measured.assign(page->lineCount(), -1);
    shown.resize(page->lineCount());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i] = static_cast<int>(i);
    }
    // Metrics come before heights, because the estimates use the line height, character width and
    // button size set here.
    updateMetrics();
    rebuildHeights();
}

// Defined here, where QTextLayout is a complete type, as the map of unique_ptr needs for
// destruction.
WikiLinesWidget::~WikiLinesWidget() = default;

void WikiLinesWidget::setPictureHandler(std::function<void(const std::string&)> handler)
{
    pictureHandler = std::move(handler);
}

// Measured heights are stored by page line, not by position, so they survive a change of filter.
// The scroll value is not reset; the new range clamps it if the list got shorter.
void WikiLinesWidget::setFilter(const QString& searchText)
{
    const std::vector<std::size_t> lines = page->filter(searchText.toStdString());
    shown.assign(lines.begin(), lines.end());
    rebuildHeights();
    updateRows();
}

std::vector<int> WikiLinesWidget::shownLineNumbers() const
{
    std::vector<int> numbers;
    numbers.reserve(shown.size());
    for (int line : shown) {
        numbers.push_back(line + 1);
    }
    return numbers;
}

QRect WikiLinesWidget::rowRect(int position) const
{
    if (position < 0 || static_cast<std::size_t>(position) >= shown.size()) {
        return {};
    }
    const auto top = tops[static_cast<std::size_t>(position)] - verticalScrollBar()->value();
    return QRect(-horizontalScrollBar()->value(), static_cast<int>(top), contentWidth(),
                 heights[static_cast<std::size_t>(position)]);
}

// Near the end of the list the scroll range stops the row from reaching the top. The explicit
// update covers the case where the scroll value does not change and so no scroll notification
// arrives.
void WikiLinesWidget::scrollToRow(int position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= shown.size()) {
        return;
    }
    const auto top = tops[static_cast<std::size_t>(position)];
    verticalScrollBar()->setValue(static_cast<int>(std::min<qint64>(top, INT_MAX)));
    updateRows();
}

QString WikiLinesWidget::rowText(int position) const
{
    if (position < 0 || static_cast<std::size_t>(position) >= shown.size()) {
        return {};
    }
    const std::string_view line = page->line(static_cast<std::size_t>(shown[position]));
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

void WikiLinesWidget::updateMetrics()
{
    const QFontMetrics metrics(font());
    monoFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Qt reports a point size of -1 for a font whose size was set in pixels, so the pixel size is
    // copied then.
    if (font().pointSizeF() > 0) {
        monoFont.setPointSizeF(font().pointSizeF());
    } else {
        monoFont.setPixelSize(font().pixelSize());
    }
    const QFontMetrics mono(monoFont);
    // Both fonts share the larger ascent and descent, which puts the number and the text on one
    // baseline.
    ascent = std::max(metrics.ascent(), mono.ascent());
    lineHeight = ascent + std::max(metrics.descent(), mono.descent());
    digitWidth = mono.horizontalAdvance(QLatin1Char('0'));
    separatorWidth = metrics.horizontalAdvance(QStringLiteral(" | "));
    averageCharWidth = std::max(1, metrics.averageCharWidth());
    // This creates the first pooled button if there is none yet, just to read its size; it stays
    // hidden until a picture row needs it.
    const QSize button = buttonAt(0)->sizeHint();
    buttonHeight = button.height();
    minTextWidth = button.width();
    verticalScrollBar()->setSingleStep(lineHeight);
    horizontalScrollBar()->setSingleStep(averageCharWidth);
}

// Never narrower than the number column plus a button. When the viewport is smaller than that, the
// horizontal scroll bar gets a range.
int WikiLinesWidget::contentWidth() const
{
    return std::max(viewport()->width(), textLeft(0) + minTextWidth + pad);
}

// The column has room for at least five digits, matching the "%5d" of paintEvent. With digits 8
// wide and a separator of 12, line index 0 starts at 4 + 40 + 12 + 8 = 64, while index 99999,
// shown as 100000, starts at 72.
int WikiLinesWidget::textLeft(int line) const
{
    return pad + digitWidth * std::max(5, digitCount(line + 1)) + separatorWidth + 2 * pad;
}

int WikiLinesWidget::textWidth(int line) const
{
    return textWidthIn(line, contentWidth());
}

int WikiLinesWidget::textWidthIn(int line, int width) const
{
    return std::max(minTextWidth, width - textLeft(line) - pad);
}

// Example: 300 bytes at an average width of 7 need 2100 pixels; with 832 available that is 2.52,
// rounded up to 3 lines, so a line height of 16 gives 48 + 4 = 52. The arithmetic is in double and
// capped at 1e9 so that a huge line cannot overflow int.
int WikiLinesWidget::estimateHeight(int line, int width) const
{
    const auto index = static_cast<std::size_t>(line);
    if (!page->pictureName(index).empty()) {
        return std::max(buttonHeight, lineHeight) + 2 * rowPad;
    }
    // Bytes stand for characters here: the estimate only sizes the scroll bar until the row is
    // seen.
    const auto chars = page->line(index).size();
    const int available = textWidthIn(line, width);
    if (static_cast<double>(chars) * averageCharWidth <= available) {
        return lineHeight + 2 * rowPad;
    }
    const double lines = std::ceil(static_cast<double>(chars) * averageCharWidth / available);
    return static_cast<int>(std::min(lines * lineHeight, 1e9)) + 2 * rowPad;
}

// Returns the cached height or computes it for the current content width, so the cache must be
// reset whenever that width or the font changes. An empty line still gets one full line height.
int WikiLinesWidget::measure(int line)
{
    int& height = measured[static_cast<std::size_t>(line)];
    if (height >= 0) {
        return height;
    }
    if (!page->pictureName(static_cast<std::size_t>(line)).empty()) {
        height = std::max(buttonHeight, lineHeight) + 2 * rowPad;
    } else {
        const QFontMetrics metrics(font());
        // The text is moved down when the monospaced font has the larger ascent: with a shared
        // ascent of 14 and a text ascent of 12 it starts 2 pixels lower, and the row grows by as
        // much.
        const int textTop = ascent - metrics.ascent();
        const int text = static_cast<int>(std::ceil(layoutFor(line).boundingRect().height()));
        height = std::max(textTop + text, lineHeight) + 2 * rowPad;
    }
    return height;
}

// Builds the layout on first use. Width and font are not part of the key, so stale entries have to
// be cleared by the caller. The reference is valid until the line's entry is erased.
QTextLayout& WikiLinesWidget::layoutFor(int line)
{
    auto& slot = layouts[line];
    if (slot) {
        return *slot;
    }
    const std::string_view bytes = page->line(static_cast<std::size_t>(line));
    slot = std::make_unique<QTextLayout>(
        QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())), font());
    QTextOption option(Qt::AlignLeading);
    // A word longer than the row is broken anywhere, so it stays within the text width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    slot->setTextOption(option);
    slot->setCacheEnabled(true);
    const qreal width = textWidth(line);
    qreal y = 0;
    slot->beginLayout();
    // createLine returns an invalid line once the text is used up. Each line is placed below the
    // previous one by adding up the heights.
    for (QTextLine textLine = slot->createLine(); textLine.isValid();
         textLine = slot->createLine()) {
        textLine.setLineWidth(width);
        textLine.setPosition(QPointF(0, y));
        y += textLine.height();
    }
    slot->endLayout();
    return *slot;
}

void WikiLinesWidget::rebuildHeights()
{
    heights.resize(shown.size());
    const int width = contentWidth();
    for (std::size_t p = 0; p < shown.size(); ++p) {
        const int line = shown[p];
        const int known = measured[static_cast<std::size_t>(line)];
        heights[p] = known >= 0 ? known : estimateHeight(line, width);
    }
    // tops[0] is 0 even without rows, so tops.back() can be read as the total height in every
    // case.
    tops.assign(shown.size() + 1, 0);
    recomputeTops(0);
}

// Needs tops[from] to be right already. Heights 20, 52, 20 give tops 0, 20, 72, 92; if the second
// height becomes 36, starting at 1 rewrites only the last two, to 56 and 76.
void WikiLinesWidget::recomputeTops(std::size_t from)
{
    for (std::size_t p = from; p < heights.size(); ++p) {
        tops[p + 1] = tops[p] + heights[p];
    }
}

// Finds the first row whose bottom edge lies below y. With tops 0, 20, 72, 92, y = 19 gives row 0
// and y = 20 gives row 1. A y past the end gives the last row; an empty list gives -1, so callers
// have to check for that first.
int WikiLinesWidget::positionAt(qint64 y) const
{
    const auto next = std::upper_bound(tops.begin() + 1, tops.end(), y);
    const auto position = next - (tops.begin() + 1);
    return static_cast<int>(std::min<qint64>(position, static_cast<qint64>(shown.size()) - 1));
}

void WikiLinesWidget::updateRows()
{
    // Changing the scroll ranges may show or hide a scroll bar, which resizes the viewport and
    // asks for another update from inside this one; that update runs once this one is done.
    if (updating) {
        updateAgain = true;
        return;
    }
    // The limit ends the loop even if a scroll bar keeps appearing and disappearing, each change
    // asking for another update.
    for (int round = 0; round < 4; ++round) {
        updateAgain = false;
        {
            const QScopedValueRollback guard(updating, true);
            updateRowsOnce();
        }
        if (!updateAgain) {
            break;
        }
    }
}

void WikiLinesWidget::updateRowsOnce()
{

    const int width = contentWidth();
    // Wrapping depends on the width, so all exact heights and layouts are dropped together.
    // changeEvent sets measuredWidth to -1 to force this path for a new font.
    if (width != measuredWidth) {
        measuredWidth = width;
        std::fill(measured.begin(), measured.end(), -1);
        layouts.clear();
        rebuildHeights();
    }
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());

    // Measuring the rows that come into view changes their heights and so the scroll range,
    // which may move the view again; a few rounds settle it.
    const int viewHeight = viewport()->height();
    for (int round = 0; round < 8; ++round) {
        const qint64 total = tops.back();
        verticalScrollBar()->setRange(
            0, static_cast<int>(std::clamp<qint64>(total - viewHeight, 0, INT_MAX)));
        verticalScrollBar()->setPageStep(viewHeight);
        visible.clear();
        // The scroll range is already 0 and the visible list cleared here; going on would turn the
        // -1 from positionAt into a huge index.
        if (shown.empty()) {
            break;
        }
        const qint64 y = verticalScrollBar()->value();
        // The list size stands for "no height changed", which is the condition that ends the
        // rounds.
        std::size_t firstChanged = shown.size();
        auto p = static_cast<std::size_t>(positionAt(y));
        // top is advanced with the fresh heights because tops still holds the old sums until
        // recomputeTops runs. Measured rows come from the cache in later rounds, so repeating is
        // cheap.
        for (qint64 top = tops[p]; p < shown.size() && top < y + viewHeight; ++p) {
            const int height = measure(shown[p]);
            if (height != heights[p]) {
                heights[p] = height;
                firstChanged = std::min(firstChanged, p);
            }
            top += height;
            visible.push_back({static_cast<int>(p), shown[p]});
        }
        if (firstChanged == shown.size()) {
            break;
        }
        recomputeTops(firstChanged);
    }

    // Only the rows in view keep their laid-out text.
    for (auto it = layouts.begin(); it != layouts.end();) {
        const bool inView = std::any_of(visible.begin(), visible.end(), [&](const VisibleRow& row) {
            return row.line == it->first;
        });
        it = inView ? std::next(it) : layouts.erase(it);
    }
    placeButtons();
    viewport()->update();
}

// The buttons form a pool: the first picture row in view takes slot 0, the next slot 1, and those
// left over are hidden. It relies on visible and tops being up to date.
void WikiLinesWidget::placeButtons()
{
    const int dx = -horizontalScrollBar()->value();
    const qint64 dy = -static_cast<qint64>(verticalScrollBar()->value());
    std::size_t slot = 0;
    for (const VisibleRow& row : visible) {
        if (page->pictureName(static_cast<std::size_t>(row.line)).empty()) {
            continue;
        }
        QPushButton* button = buttonAt(slot);
        // Set after buttonAt, which extends buttonLines together with buttons.
        buttonLines[slot] = row.line;
        // The scroll offset is subtracted in 64 bits, since a row's absolute top may exceed int
        // while its place in the viewport fits.
        const auto top = static_cast<int>(tops[static_cast<std::size_t>(row.position)] + dy);
        button->setGeometry(dx + textLeft(row.line), top + rowPad, textWidth(row.line),
                            buttonHeight);
        button->setProperty("lineNumber", row.line + 1);
        button->show();
        ++slot;
    }
    for (; slot < buttons.size(); ++slot) {
        buttons[slot]->hide();
    }
}

QPushButton* WikiLinesWidget::buttonAt(std::size_t slot)
{
    while (buttons.size() <= slot) {
        const std::size_t index = buttons.size();
        auto* button = new QPushButton(QStringLiteral("📷 İlgili Resim"), viewport());
        button->setObjectName("imageButton");
        button->hide();
        // The slot is captured, not the line, because a button serves different lines as the view
        // moves; the line is looked up at the click. The viewport owns the buttons.
        connect(button, &QPushButton::clicked, this, [this, index] {
            if (pictureHandler && index < buttonLines.size()) {
                pictureHandler(page->pictureName(static_cast<std::size_t>(buttonLines[index])));
            }
        });
        buttons.push_back(button);
        buttonLines.push_back(-1);
    }
    return buttons[slot];
}

void WikiLinesWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRows();
}

void WikiLinesWidget::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    updateRows();
}

// The deltas are not needed: rows and buttons are placed from the scroll bars' absolute values.
void WikiLinesWidget::scrollContentsBy(int, int)
{
    updateRows();
}

void WikiLinesWidget::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // New metrics must be in place before updateRows, which estimates and measures with them.
        updateMetrics();
        measuredWidth = -1;
        updateRows();
    }
}

void WikiLinesWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QColor dim = palette().color(QPalette::Disabled, QPalette::WindowText);
    const QColor ink = palette().color(QPalette::Active, QPalette::WindowText);
    const int textTop = ascent - QFontMetrics(font()).ascent();
    const int dx = -horizontalScrollBar()->value();
    const qint64 dy = -static_cast<qint64>(verticalScrollBar()->value());
    for (const VisibleRow& row : visible) {
        const auto top = static_cast<int>(tops[static_cast<std::size_t>(row.position)] + dy);
        const bool picture = !page->pictureName(static_cast<std::size_t>(row.line)).empty();
        // On picture rows the number is centred against the button: with a button height of 30 and
        // a line height of 16 it moves down by 7.
        const int baseline =
            top + rowPad + ascent + (picture ? std::max(0, buttonHeight - lineHeight) / 2 : 0);

        painter.setPen(dim);
        painter.setFont(monoFont);
        const QString number = QString::asprintf("%5d", row.line + 1);
        painter.drawText(QPoint(dx + pad, baseline), number);
        painter.setFont(font());
        // Leaves one pad on either side of the separator: with a text start of 64 and a separator
        // of 12 it begins at 48, which is 4 past the five digits.
        const int separatorLeft = textLeft(row.line) - pad - separatorWidth;
        painter.drawText(QPoint(dx + separatorLeft, baseline), QStringLiteral(" | "));
        if (!picture) {
            painter.setPen(ink);
            // A row scrolled back into view may have a cached height but no layout any more;
            // layoutFor then rebuilds it here.
            layoutFor(row.line).draw(&painter,
                                     QPointF(dx + textLeft(row.line), top + rowPad + textTop), {},
                                     event->rect());
        }
    }
}

} // namespace vorn
