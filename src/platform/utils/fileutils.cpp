/*
 * Resolves paths against the program's folder and guards file operations that could lose data or
 * block. absolutePath() is the base of the default configuration folder and of mkdirs().
 * openRegularFile() checks the path by name, opens it without blocking, then on Unix checks the
 * opened descriptor again. Failures come back as an empty string or false.
 */
#include "fileutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Utils {
namespace FileUtils {

QString absolutePath(const QString &path)
{
    // absoluteFilePath() keeps ".." parts and cleanPath() folds them: from /opt/app/bin,
    // "../configuration" becomes /opt/app/configuration.
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(path));
}

QString configurationPath(const QString &relative)
{
    const QString overridden = qEnvironmentVariable("KESTRAVA_CONFIGURATION_DIR");
    const QDir folder(overridden.isEmpty() ? absolutePath(QStringLiteral("../configuration")) : overridden);
    // A relative folder from the environment is resolved against the working directory, unlike the
    // default one, which starts at the program's folder.
    return QDir::cleanPath(relative.isEmpty() ? folder.absolutePath() : folder.absoluteFilePath(relative));
}

QString keepCopy(const QString &path, const QString &suffix)
{
    if (!QFile::exists(path))
        return {};
    // Earlier copies stay: each of them may be the only one of what the user had.
    QString copy = path + suffix;
    // isSymLink() catches a dangling link, for which exists() is false. With a.ini.bak and
    // a.ini.bak.2 present, a.ini is copied to a.ini.bak.3.
    for (int number = 2; QFileInfo(copy).exists() || QFileInfo(copy).isSymLink(); ++number)
        copy = QStringLiteral("%1%2.%3").arg(path, suffix).arg(number);
    // QFile::copy() does not overwrite, so a name taken since the loop gives an empty result and
    // not a lost copy.
    return QFile::copy(path, copy) ? copy : QString();
}

bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode extraMode, QString *error)
{
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const auto notRegular = [&] {
        return fail(QCoreApplication::translate("Utils::FileUtils", "%1 is not a regular file")
                            .arg(QDir::toNativeSeparators(path)));
    };
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    // Opening a named pipe for reading waits for a writer: look before opening.
    if (!QFileInfo(path).isFile())
        return QFileInfo::exists(path) ? notRegular() : fail(QCoreApplication::translate(
                                                                  "Utils::FileUtils", "%1 does not exist")
                                                                  .arg(QDir::toNativeSeparators(path)));
#ifdef Q_OS_UNIX
    // It may have been replaced since: open without waiting and look at what was opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status;
    // fstat() describes what was opened, whatever the path names by now.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    // Only the open had to be non-blocking; the flag is cleared and the other flags are kept, so
    // reads behave normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        // Taken before close(), which may change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return fail(reason);
    }
    // From here on the file owns the handle, also when it refuses it.
    if (!file.open(fd, QIODevice::ReadOnly | extraMode, QFileDevice::AutoCloseHandle))
        return fail(file.errorString());
    return true;
#else
    if (!file.open(QIODevice::ReadOnly | extraMode))
        return fail(file.errorString());
    return true;
#endif
}

} // namespace FileUtils

QString mkdirs(const QString &path)
{
    const QString folder = FileUtils::absolutePath(path);
    if (QDir().mkpath(folder) && QFileInfo(folder).isDir())
        return folder;
    qWarning().noquote() << QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder));
    return QString();
}

} // namespace Utils
