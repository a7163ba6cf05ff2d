#include "localserverpath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace MinibarHelperProtocol {

namespace {

#ifdef Q_OS_UNIX
// A folder only this user may enter: a real folder, not a link, of this user's, with
// no access for anyone else.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
           && (info.st_mode & 077) == 0;
}

// The user's runtime folder when private, then a folder of the user's own under /tmp,
// made when missing: the folders a socket may go in, in that order.
QStringList privateFolders()
{
    QStringList folders;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        folders << QFile::decodeName(runtime);
    const QByteArray own = "/tmp/kestrava-" + QByteArray::number(qulonglong(::geteuid()));
    if ((::mkdir(own.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(own))
        folders << QFile::decodeName(own);
    return folders;
}
#endif

} // namespace

QString localServerPath(const QString &name, QString *why)
{
#ifdef Q_OS_UNIX
    const size_t capacity = sizeof(sockaddr_un::sun_path) - 1;
    const auto fits = [capacity](const QString &path) { return size_t(QFile::encodeName(path).size()) <= capacity; };
    const QString temporary = QDir::cleanPath(QDir::tempPath());
    if (fits(temporary + QLatin1Char('/') + name))
        return name;
    // A runtime folder as long as the temporary one leaves the next.
    const QStringList folders = privateFolders();
    for (const QString &folder : folders) {
        const QString path = folder + QLatin1Char('/') + name;
        if (fits(path))
            return path;
    }
    *why = QCoreApplication::translate("MinibarHelperController",
                                       "the temporary folder %1 is too long for a local socket (at most %2 bytes "
                                       "with the server name), and no short folder of this user's own could be used")
               .arg(QDir::toNativeSeparators(temporary))
               .arg(capacity);
    return {};
#else
    Q_UNUSED(why)
    return name;
#endif
}

} // namespace MinibarHelperProtocol
