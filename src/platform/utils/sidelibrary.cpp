#include "sidelibrary.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>

#ifdef Q_OS_WIN
#include <QLibrary>
#else
#include <dlfcn.h>
#endif

namespace Utils {

namespace {

QMutex g_folderMutex;
QString g_folder;

QString sideLibraryFolder()
{
    QMutexLocker locker(&g_folderMutex);
    return g_folder;
}

QFunctionPointer failed(QString *error, const QString &why)
{
    qWarning("%s", qPrintable(why));
    if (error)
        *error = why;
    return nullptr;
}

} // namespace

void setSideLibraryFolder(const QString &folder)
{
    QMutexLocker locker(&g_folderMutex);
    g_folder = folder;
}

QFunctionPointer resolveInSideLibrary(const char *library, const char *function, QString *error)
{
    const QString folder = sideLibraryFolder();
#ifdef Q_OS_WIN
    QLibrary side(folder.isEmpty() ? QString::fromLatin1(library) : QDir(folder).filePath(QString::fromLatin1(library)));
    if (const QFunctionPointer found = side.resolve(function))
        return found;
    return failed(error, QStringLiteral("%1: %2").arg(QLatin1String(library), side.errorString()));
#else
    // The side libraries lie beside this one. Named by their full path: a bare name would
    // be searched in the caller's run path, and under a sanitizer the caller of dlopen is
    // the sanitizer's runtime. Already loaded (a test links it), the same copy.
    QByteArray path(library);
    Dl_info self = {};
    if (!folder.isEmpty()) {
        path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(library)));
    } else if (::dladdr(reinterpret_cast<void *>(&resolveInSideLibrary), &self) && self.dli_fname) {
        const QByteArray own(self.dli_fname);
        const int slash = own.lastIndexOf('/');
        if (slash >= 0)
            path = own.left(slash + 1) + library;
    }
    void *handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return failed(error, QString::fromLocal8Bit(::dlerror()));
    if (void *found = ::dlsym(handle, function))
        return reinterpret_cast<QFunctionPointer>(found);
    return failed(error, QStringLiteral("%1: %2").arg(QLatin1String(library), QString::fromLocal8Bit(::dlerror())));
#endif
}

} // namespace Utils
