#include "fileutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Utils {
namespace FileUtils {

QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(path));
}

QString keepCopy(const QString &path, const QString &suffix)
{
    const QString copy = path + suffix;
    if (!QFile::exists(path))
        return {};
    QFile::remove(copy);
    return QFile::copy(path, copy) ? copy : QString();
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
