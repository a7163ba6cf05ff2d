// Runs side by side share nothing through the configuration folder, and the
// application started later from the build restores nothing a test left there.
#include "buildfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

class OwnConfigurationFolder
{
public:
    OwnConfigurationFolder() : m_folder(QDir::tempPath() + QStringLiteral("/kestrava-configuration-XXXXXX"))
    {
        if (!m_folder.isValid()) {
            std::fprintf(stderr, "No temporary configuration folder: %s\n", qPrintable(m_folder.errorString()));
            std::abort();
        }
        const QDir shipped(TestSupport::builtPath(QStringLiteral(KESTRAVA_SHIPPED_CONFIGURATION_DIR)));
        const QString files = QStringLiteral(KESTRAVA_SHIPPED_CONFIGURATION_FILES);
        for (const QString &name : files.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString copy = m_folder.filePath(name);
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QFile::copy(shipped.filePath(name), copy);
        }
        // Read by Utils::FileUtils::configurationPath(), here and in the programs a test starts.
        qputenv("KESTRAVA_CONFIGURATION_DIR", QFile::encodeName(m_folder.path()));
    }

private:
    QTemporaryDir m_folder;
};

const OwnConfigurationFolder ownConfigurationFolder;

} // namespace
