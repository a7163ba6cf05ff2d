#include "streamingtempfiles.h"

#include <QDir>
#include <QFileInfo>

namespace VYRN {
namespace StreamingTempFiles {

QString folder()
{
    return QDir::cleanPath(QDir::tempPath() + QLatin1Char('/') + QStringLiteral("kestrava_waveforms"));
}

bool isTemporary(const QString &path)
{
    const QFileInfo file(path);
    if (path.isEmpty() || file.isSymLink() || !file.isFile())
        return false;
    // Real paths on both sides: neither "..", a link in the way nor a folder whose name
    // merely begins like ours passes, and the separator is always "/".
    const QString root = QFileInfo(folder()).canonicalFilePath();
    const QString location = file.canonicalFilePath();
    return !root.isEmpty() && !location.isEmpty() && location.startsWith(root + QLatin1Char('/'));
}

} // namespace StreamingTempFiles
} // namespace VYRN
