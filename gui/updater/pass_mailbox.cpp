#include "gui/updater/pass_mailbox.h"

#include <mutex>
#include <utility>

namespace vorn {

struct PassMailbox::Shared {
    std::mutex mutex; // guards the fields below
    PassScreenState latest;
    // A wake is queued, or the UI thread is within a frame after a draw: writers do not post.
    bool woken = false;

    PassScreenState take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(latest, {});
    }
};

PassMailbox::Writer::Writer(std::shared_ptr<Shared> shared, const GuiTarget<PassMailbox>& target)
    : shared(std::move(shared))
    , target(target)
{
}

template <class Change> void PassMailbox::Writer::write(const Change& change) const
{
    bool wake = false;
    {
        const std::lock_guard lock(shared->mutex);
        change(shared->latest);
        wake = !std::exchange(shared->woken, true);
    }
    if (wake) {
        target.post([](PassMailbox& mailbox) { mailbox.woken(); });
    }
}

void PassMailbox::Writer::setStatus(const std::string& text) const
{
    write([&](PassScreenState& s) { s.status = text; });
}

void PassMailbox::Writer::setValue(double value) const
{
    write([&](PassScreenState& s) {
        s.value = value;
        s.transfer.reset();
    });
}

void PassMailbox::Writer::setTransfer(const TransferProgress& progress) const
{
    write([&](PassScreenState& s) { s.transfer = progress; });
}

void PassMailbox::Writer::post(std::function<void()> event) const
{
    target.post([event = std::move(event)](PassMailbox& mailbox) {
        mailbox.drawLatest();
        event();
    });
}

StatusSetter PassMailbox::Writer::statusSetter() const
{
    return [writer = *this](const std::string& text) { writer.setStatus(text); };
}

ProgressSetter PassMailbox::Writer::valueSetter() const
{
    return [writer = *this](double value) { writer.setValue(value); };
}

TransferProgressSetter PassMailbox::Writer::transferSetter() const
{
    return [writer = *this](const TransferProgress& progress) { writer.setTransfer(progress); };
}

PassMailbox::PassMailbox(Draw draw, QObject* parent)
    : QObject(parent)
    , draw(std::move(draw))
    , shared(std::make_shared<Shared>())
{
    setObjectName("passMailbox");
    frame.setSingleShot(true);
    frame.setTimerType(Qt::PreciseTimer);
    connect(&frame, &QTimer::timeout, this, [this] { frameOver(); });
}

PassMailbox::~PassMailbox() = default;

PassMailbox::Writer PassMailbox::writer()
{
    return {shared, GuiTarget<PassMailbox>(this)};
}

void PassMailbox::drawLatest()
{
    const PassScreenState changed = shared->take();
    if (!changed.empty()) {
        draw(changed);
    }
}

void PassMailbox::woken()
{
    drawLatest();
    frame.start(frameInterval);
}

void PassMailbox::frameOver()
{
    PassScreenState changed;
    {
        const std::lock_guard lock(shared->mutex);
        if (shared->latest.empty()) {
            // Quiet for a whole frame: the next write wakes the UI thread at once.
            shared->woken = false;
            return;
        }
        changed = std::exchange(shared->latest, {});
    }
    draw(changed);
    frame.start(frameInterval);
}

} // namespace vorn
