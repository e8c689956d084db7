#pragma once

#include "core/updater/report/pass_report.h"
#include "gui/common/post_to_gui.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

// What the update window shows of a running pass: the parts that changed since it last drew.
struct PassScreenState {
    std::optional<std::string> status; // the latest status text
    std::optional<double> value;       // the latest file-boundary value, 0 to 1
    // The latest transfer count, when it came after `value`: a value clears the detail line.
    std::optional<TransferProgress> transfer;

    bool empty() const { return !status && !value && !transfer; }
};

// Carries a pass's reports from its thread to the UI thread without making the pass wait for the
// screen. The pass overwrites the latest state and wakes the UI thread only when no wake is
// pending; the UI thread draws what is latest and stays pending for one frame, so however fast
// the reports come, it draws at most once a frame and always the newest. The last state is never
// lost: writes after a draw wake it again once the frame is over. Events, which must not be
// merged, are posted in order, each after the state written before it has been drawn.
class PassMailbox final : public QObject {
    Q_OBJECT

    struct Shared;

public:
    using Draw = std::function<void(const PassScreenState& changed)>;

    // The spacing of draws while reports keep coming: about one screen refresh.
    static constexpr std::chrono::milliseconds frameInterval{16};

    // The pass's side: copies may be used on any thread, and no call waits for the UI thread.
    // Writes go nowhere once the mailbox is gone.
    class Writer final {
    public:
        void setStatus(const std::string& text) const;
        void setValue(double value) const;
        void setTransfer(const TransferProgress& progress) const;
        // Runs `event` on the UI thread after drawing the state written before this call (or a
        // newer one). Dropped when the mailbox is gone by then, so `event` may use whatever
        // outlives the mailbox (its parent).
        void post(std::function<void()> event) const;

        // The pass's reporting channels (pass_report.h) onto this writer.
        StatusSetter statusSetter() const;
        ProgressSetter valueSetter() const;
        TransferProgressSetter transferSetter() const;

    private:
        friend class PassMailbox;
        Writer(std::shared_ptr<Shared> shared, const GuiTarget<PassMailbox>& target);

        template <class Change> void write(const Change& change) const;

        std::shared_ptr<Shared> shared;
        GuiTarget<PassMailbox> target;
    };

    // On the UI thread. `draw` is called there with what changed, never with an empty state.
    PassMailbox(Draw draw, QObject* parent);
    ~PassMailbox() override;
    PassMailbox(const PassMailbox&) = delete;
    PassMailbox& operator=(const PassMailbox&) = delete;

    // A writer for the pass; made on the UI thread.
    Writer writer();

    // Draws what was written and not drawn yet, if anything. UI thread.
    void drawLatest();

private:
    void woken();
    void frameOver();

    Draw draw;
    std::shared_ptr<Shared> shared;
    QTimer frame; // runs while draws are spaced out; the mailbox counts as woken meanwhile
};

} // namespace vorn
