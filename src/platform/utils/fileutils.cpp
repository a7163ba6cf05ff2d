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

QString configurationPath(const QString &relative)
{
    const QString overridden = qEnvironmentVariable("KESTRAVA_CONFIGURATION_DIR");
    const QDir folder(overridden.isEmpty() ? absolutePath(QStringLiteral("../configuration")) : overridden);
    return QDir::cleanPath(relative.isEmpty() ? folder.absolutePath() : folder.absoluteFilePath(relative));
}

QString keepCopy(const QString &path, const QString &suffix)
{
    if (!QFile::exists(path))
        return {};
    // Earlier copies stay: each of them may be the only one of what the user had.
    QString copy = path + suffix;
    for (int number = 2; QFileInfo(copy).exists() || QFileInfo(copy).isSymLink(); ++number)
        copy = QStringLiteral("%1%2.%3").arg(path, suffix).arg(number);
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
