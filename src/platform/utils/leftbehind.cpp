/*
 * Cuts an object loose from its parent and from whatever listens to it.
 */
#include "leftbehind.h"

#include <QObject>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace Utils {

void leaveBehind(QObject *object)
{
    if (!object)
        return;
    object->setParent(nullptr);
    // Removes only connections in which the object is the sender.
    QObject::disconnect(object, nullptr, nullptr, nullptr);
#ifdef __SANITIZE_ADDRESS__
    __lsan_ignore_object(object);
#endif
}

} // namespace Utils
