#pragma once

#include "core/updater/report/pass_report.h"
#include "core/updater/report/progress_text.h"
#include "gui/updater/pass_mailbox.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;

namespace vorn {

// The update window's progress bar and the detail line under its status line, driven by the
// pass's reports. Between file boundaries the bar moves by the bytes of the file in transfer,
// (index + done / total) / count, and the detail line tells the file's name, bytes, speed and
// time left (formatDetailLine). When the counts carry the whole pass's bytes, the line tells
// them too, and its speed and time left are the pass's, measured across file boundaries from the
// pass's first count. A file boundary shows the pass's own value exactly and clears the line. Lives
// on the UI thread; the pass reaches it through the window's PassMailbox.
class ByteProgress final : public QObject {
    Q_OBJECT

public:
    using Clock = RateMeter::Clock;

    // The bar's range is 0 .. steps.
    static constexpr int steps = 1000;
    // Transfer counts change the bar and the line at most once in this interval (ten times a
    // second); the latest count is shown when it has passed.
    static constexpr std::chrono::milliseconds shortestInterval{100};
    // While a transfer is shown and no count arrives, the line is shown again this often, so
    // that a stalled transfer's speed falls and its time left grows.
    static constexpr std::chrono::milliseconds refreshInterval{1000};

    // `bar` and `detail` outlive this object (they are the window's, and so is this).
    ByteProgress(QProgressBar& bar, QLabel& detail, QObject* parent);

    // A file boundary or the pass's start or end: `value` (0 to 1) is shown at once and the
    // detail line is cleared.
    void setPassValue(double value);
    // A count of the file in transfer. Another index or name than the previous count's starts
    // a new file (and a new speed).
    void showTransfer(const TransferProgress& progress);
    // What a draw of the pass's mailbox brings: its value, then its count (which came after it).
    void showState(const PassScreenState& changed);
    // The pass has ended: the detail line is cleared; the bar keeps its value.
    void finish();

    // The clock for speeds and for the spacing of updates. steady_clock::now unless set; tests
    // set a clock of their own.
    void setClock(std::function<Clock::time_point()> clock);

private:
    void clearLine();
    void show(Clock::time_point now);

    QProgressBar& bar;
    QLabel& detail;
    std::function<Clock::time_point()> clock;
    RateMeter meter;     // of the file in transfer
    RateMeter passMeter; // of the whole pass's bytes; kept across files until the pass ends
    std::optional<TransferProgress> current; // the file in transfer, as of its latest count
    std::optional<Clock::time_point> shownAt;
    QTimer next; // the latest count when the interval has passed, or a refresh
};

} // namespace vorn
