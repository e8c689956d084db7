#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <mutex>
#include <utility>

namespace vorn {

namespace detail {

// The application that background tasks post to. Background tasks are never joined, so one may
// still post while the program ends: from the moment the application starts being destroyed,
// application() is null and posts are dropped.
class ApplicationGate final {
public:
    // Takes the gate: while it is held, application() is either null or an application that is
    // not being destroyed.
    ApplicationGate();
    QCoreApplication* application() const { return app; }

    // Called on the UI thread: makes the running application the one posts go to.
    static void open();

private:
    std::unique_lock<std::mutex> lock;
    QCoreApplication* app;
};

} // namespace detail

// Hands `fn(target)` from a background task to the UI thread without waiting. The guard is made
// on the UI thread before the task starts and is read only there, so work for a widget that was
// destroyed in the meantime is dropped instead of touching freed memory; so is work posted after
// the application has begun to end.
template <class Widget> class GuiTarget final {
public:
    explicit GuiTarget(Widget* widget)
        : guard(widget)
    {
        detail::ApplicationGate::open();
    }

    template <class Fn> void post(Fn fn) const
    {
        const detail::ApplicationGate gate;
        if (gate.application() == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            gate.application(),
            [guard = guard, fn = std::move(fn)]() mutable {
                if (guard) {
                    fn(*guard);
                }
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<Widget> guard;
};

} // namespace vorn
