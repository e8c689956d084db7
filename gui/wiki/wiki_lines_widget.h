#pragma once

#include "core/wiki/wiki_page.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QPushButton;
class QTextLayout;

namespace vorn {

// The numbered rows of a wiki page in an area that scrolls both ways. Each row shows its number
// ("%5d", monospaced) and " | " in the theme's disabled-text colour, then either the line's text
// wrapped at word boundaries to the width left, or, for a line that names a picture, a button
// "📷 İlgili Resim" filling that width.
//
// Rows are drawn, not built as widgets: only the rows in view are laid out, so a page of any
// length opens at once. Heights of rows not yet seen are estimated from their length and
// corrected when they come into view. Real buttons are placed over the picture rows in view.
class WikiLinesWidget final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit WikiLinesWidget(std::shared_ptr<const WikiPage> page, QWidget* parent = nullptr);
    ~WikiLinesWidget() override;

    // Called with the picture name of a row whose button was pressed.
    void setPictureHandler(std::function<void(const std::string&)> handler);

    // Shows only the lines the search text finds; an empty or blank text shows them all.
    void setFilter(const QString& searchText);

    // The numbers of the lines shown, in order.
    std::vector<int> shownLineNumbers() const;
    // Where the row at a position of the shown list lies, in viewport coordinates, once it has
    // been in view (otherwise its estimated place). Empty for a position out of the list.
    QRect rowRect(int position) const;
    // Scrolls so that the row at this position of the shown list is at the top.
    void scrollToRow(int position);
    // The text drawn for a row: its line as UTF-8 with invalid bytes shown as U+FFFD.
    QString rowText(int position) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct VisibleRow {
        int position;
        int line;
    };

    void updateMetrics();
    int contentWidth() const;
    int textLeft(int line) const;
    int textWidth(int line) const;
    int textWidthIn(int line, int width) const;
    int estimateHeight(int line, int width) const;
    int measure(int line);
    QTextLayout& layoutFor(int line);
    void rebuildHeights();
    void recomputeTops(std::size_t from);
    int positionAt(qint64 y) const;
    void updateRows();
    void updateRowsOnce();
    void placeButtons();
    QPushButton* buttonAt(std::size_t slot);

    std::shared_ptr<const WikiPage> page;
    std::function<void(const std::string&)> pictureHandler;

    std::vector<int> shown;   // page line indices, in order
    std::vector<int> heights; // per shown row: measured, or estimated until seen
    std::vector<qint64> tops; // prefix sums of heights, one more entry than rows

    // Exact heights per page line for measuredWidth; -1 while not measured.
    std::vector<int> measured;
    int measuredWidth = -1;
    std::unordered_map<int, std::unique_ptr<QTextLayout>> layouts;

    std::vector<VisibleRow> visible;
    std::vector<QPushButton*> buttons;
    std::vector<int> buttonLines;
    bool updating = false;
    bool updateAgain = false;

    QFont monoFont;
    int lineHeight = 0;
    int ascent = 0;
    int digitWidth = 0;
    int separatorWidth = 0;
    int averageCharWidth = 1;
    int buttonHeight = 0;
    int minTextWidth = 0;
};

} // namespace vorn
