#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace vorn {

// Hands `fn(target)` from a background task to the UI thread without waiting. The guard is made
// on the UI thread before the task starts and is read only there, so work for a widget that was
// destroyed in the meantime is dropped instead of touching freed memory.
template <class Widget> class GuiTarget final {
public:
    explicit GuiTarget(Widget* widget)
        : guard(widget)
    {
    }

    template <class Fn> void post(Fn fn) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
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
