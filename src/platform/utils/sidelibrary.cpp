#include "sidelibrary.h"

#include <QDebug>

#ifdef Q_OS_WIN
#include <QLibrary>
#else
#include <dlfcn.h>
#endif

namespace Utils {

QFunctionPointer resolveInSideLibrary(const char *library, const char *function)
{
#ifdef Q_OS_WIN
    QLibrary side(QString::fromLatin1(library));
    if (const QFunctionPointer found = side.resolve(function))
        return found;
    qWarning("%s: %s", library, qPrintable(side.errorString()));
    return nullptr;
#else
    // Called from here, the loader searches this library's own run path: the folder
    // of the program's libraries. Already loaded (a test links it), the same copy.
    void *handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qWarning("%s", ::dlerror());
        return nullptr;
    }
    if (void *found = ::dlsym(handle, function))
        return reinterpret_cast<QFunctionPointer>(found);
    qWarning("%s: %s", library, ::dlerror());
    return nullptr;
#endif
}

} // namespace Utils
