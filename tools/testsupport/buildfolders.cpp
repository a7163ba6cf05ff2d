#include "buildfolders.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace TestSupport {

QString builtPath(const QString &relative)
{
    // The program's own file, known before QCoreApplication is made (the configuration
    // folder of every test program is set up by a static object).
    static const QString buildFolder = [] {
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        return QFileInfo(program).dir().absoluteFilePath(QStringLiteral(".."));
    }();
    return QDir::cleanPath(buildFolder + QLatin1Char('/') + relative);
}

QString sourcePath(const QString &relative)
{
    const QString sourceFolder = qEnvironmentVariable("KESTRAVA_SOURCE_DIR");
    if (sourceFolder.isEmpty()) {
        std::fprintf(stderr, "KESTRAVA_SOURCE_DIR is not set: run the test through ctest, or set it to the "
                             "source tree, to find %s\n", qPrintable(relative));
        std::exit(1);
    }
    return QDir::cleanPath(sourceFolder + QLatin1Char('/') + relative);
}

} // namespace TestSupport
