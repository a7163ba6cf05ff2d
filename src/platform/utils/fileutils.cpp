#include "fileutils.h"

#include <QCoreApplication>
#include <QDir>

namespace Utils {
namespace FileUtils {

QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(path));
}

} // namespace FileUtils
} // namespace Utils
