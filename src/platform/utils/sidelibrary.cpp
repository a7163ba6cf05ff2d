#include "sidelibrary.h"

#include <QByteArray>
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
    // The side libraries lie beside this one. Named by their full path: a bare name would
    // be searched in the caller's run path, and under a sanitizer the caller of dlopen is
    // the sanitizer's runtime. Already loaded (a test links it), the same copy.
    QByteArray path(library);
    Dl_info self = {};
    if (::dladdr(reinterpret_cast<void *>(&resolveInSideLibrary), &self) && self.dli_fname) {
        const QByteArray own(self.dli_fname);
        const int slash = own.lastIndexOf('/');
        if (slash >= 0)
            path = own.left(slash + 1) + library;
    }
    void *handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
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
