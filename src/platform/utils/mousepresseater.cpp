/*
 * Sorts events by type, stopping three mouse button events and passing on the rest.
 */
#include "mousepresseater.h"

#include <QEvent>

namespace Utils {

bool MousePressEater::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // True ends delivery before the watched object.
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace Utils
