/*
 * Quits through the event queue, so a caller on another thread does not run quit() itself.
 */
#include "gui/common/quit.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vorn {

void requestQuit()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

} // namespace vorn
