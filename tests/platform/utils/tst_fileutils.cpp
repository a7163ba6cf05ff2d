/*
 * Exercises two file helpers against the real file system: one that keeps numbered copies of a
 * file, and one that resolves the configuration folder from an environment variable or from the
 * program's location. The second test changes that variable for the whole process and puts it
 * back.
 */
#include <utils/fileutils.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_FileUtils : public QObject
{
    Q_OBJECT

private slots:
    void keepCopyKeepsEveryCopy();
    void configurationFolder();
};

void tst_FileUtils::keepCopyKeepsEveryCopy()
{
    QTemporaryDir dir;
    const auto write = [](const QString &path, const QByteArray &content) {
        QFile file(path);
        // True only if every byte was written; the file closes when the lambda returns.
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    };
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    const QString path = dir.filePath(QStringLiteral("profile.json"));
    // The file does not exist yet, so there is nothing to copy and the result is empty.
    QCOMPARE(Utils::FileUtils::keepCopy(path, QStringLiteral(".unreadable")), QString());

    // Each bad file in a row is kept; none replaces an earlier copy.
    for (const QByteArray content : {QByteArray("first"), QByteArray("second"), QByteArray("third")}) {
        QVERIFY(write(path, content));
        QVERIFY(!Utils::FileUtils::keepCopy(path, QStringLiteral(".unreadable")).isEmpty());
    }
    // The first copy takes the plain suffix, and numbering starts at .2 for the second.
    QCOMPARE(read(path + QStringLiteral(".unreadable")), QByteArray("first"));
    QCOMPARE(read(path + QStringLiteral(".unreadable.2")), QByteArray("second"));
    QCOMPARE(read(path + QStringLiteral(".unreadable.3")), QByteArray("third"));

    // A copy that cannot be made (its name is longer than a file name may be) says so.
    const QString longName = dir.filePath(QString(250, QLatin1Char('p')));
    QVERIFY(write(longName, "original"));
    QCOMPARE(Utils::FileUtils::keepCopy(longName, QStringLiteral(".unreadable")), QString());
    QCOMPARE(read(longName), QByteArray("original"));
}

void tst_FileUtils::configurationFolder()
{
    // Every test program runs with a temporary folder of its own, holding the shipped sheets.
    const QByteArray own = qgetenv("KESTRAVA_CONFIGURATION_DIR");
    QVERIFY(!own.isEmpty());
    QCOMPARE(Utils::FileUtils::configurationPath(), QDir::cleanPath(QFile::decodeName(own)));
    QVERIFY(QFile::exists(Utils::FileUtils::configurationPath(QStringLiteral("theme.css"))));
    QCOMPARE(Utils::FileUtils::configurationPath(QStringLiteral("device_profiles/a.json")),
             QDir::cleanPath(QFile::decodeName(own) + QStringLiteral("/device_profiles/a.json")));

    // Without it, the folder beside the program's.
    qunsetenv("KESTRAVA_CONFIGURATION_DIR");
    // With the program in /opt/app/bin, this gives /opt/app/configuration.
    const QString beside = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../configuration"));
    const QString besideFile = Utils::FileUtils::configurationPath(QStringLiteral("Settings.ini"));
    const QString besideFolder = Utils::FileUtils::configurationPath();
    // Restored before the comparisons, because a failing QCOMPARE returns from the function at
    // once and would leave the variable unset.
    qputenv("KESTRAVA_CONFIGURATION_DIR", own);
    QCOMPARE(besideFolder, beside);
    QCOMPARE(besideFile, beside + QStringLiteral("/Settings.ini"));
}

// Creates a QCoreApplication, which applicationDirPath() needs, without requiring a display.
QTEST_GUILESS_MAIN(tst_FileUtils)
#include "tst_fileutils.moc"
