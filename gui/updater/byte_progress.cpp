#include "gui/updater/byte_progress.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorn {

ByteProgress::ByteProgress(QProgressBar& bar, QLabel& detail, QObject* parent)
    : QObject(parent)
    , bar(bar)
    , detail(detail)
    , clock([] { return Clock::now(); })
{
    setObjectName("byteProgress");
    next.setSingleShot(true);
    connect(&next, &QTimer::timeout, this, [this] {
        // show() dereferences `current`, so nothing may be drawn once the line has been cleared.
        if (current) {
            show(clock());
        }
    });
}

void ByteProgress::setPassValue(double value)
{
    bar.setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * steps)));
    clearLine();
}

void ByteProgress::showTransfer(const TransferProgress& progress)
{
    const Clock::time_point now = clock();
    if (current && (current->index != progress.index || current->name != progress.name)) {
        meter.restart();
    }
    meter.add(progress.done, now);
    if (progress.pass) {
        passMeter.add(progress.pass->done, now);
    }
    current = progress;
    if (!shownAt || now - *shownAt >= shortestInterval) {
        show(now);
        return;
    }
    const auto wait =
        std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*shownAt + shortestInterval - now),
                   std::chrono::milliseconds(0), std::chrono::milliseconds(shortestInterval));
    if (!next.isActive() || next.remainingTimeAsDuration() > wait) {
        next.start(wait);
    }
}

void ByteProgress::showState(const PassScreenState& changed)
{
    if (changed.value) {
        setPassValue(*changed.value);
    }
    if (changed.transfer) {
        showTransfer(*changed.transfer);
    }
}

void ByteProgress::finish()
{
    clearLine();
    passMeter.restart();
}

void ByteProgress::setClock(std::function<Clock::time_point()> newClock)
{
    clock = std::move(newClock);
}

void ByteProgress::clearLine()
{
    // `shownAt` is kept, so the first count after a file boundary is still spaced from the last
    // drawing.
    next.stop();
    current.reset();
    meter.restart();
    detail.clear();
}

void ByteProgress::show(Clock::time_point now)
{
    const TransferProgress& p = *current;
    if (p.total && *p.total > 0 && p.count > 0 && p.index < p.count) {
        const double part =
            static_cast<double>(std::min(p.done, *p.total)) / static_cast<double>(*p.total);
        const double value = (static_cast<double>(p.index) + part) / static_cast<double>(p.count);
        bar.setValue(static_cast<int>(std::lround(value * steps)));
    }
    const bool wholePass = p.pass.has_value();
    const RateMeter& rate = wholePass ? passMeter : meter;
    const std::optional<std::uint64_t> total = wholePass ? p.pass->total : p.total;
    detail.setText(
        QString::fromStdString(formatDetailLine(p.name, p.done, p.total, rate.bytesPerSecond(now),
                                                rate.timeLeft(total, now), p.patch, p.pass)));
    // The column is centred at its natural width: the line may widen it but never narrows it
    // again, so that the window does not jitter as the figures change.
    detail.setMinimumWidth(std::max(detail.minimumWidth(), detail.sizeHint().width()));
    shownAt = now;
    next.start(refreshInterval);
}

} // namespace vorn
