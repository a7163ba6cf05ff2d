#include <utils/fileutils.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

class tst_UnitFormat : public QObject
{
    Q_OBJECT
private slots:
    void normalize1K_data();
    void normalize1K();
    void normalizeFrequency_data();
    void normalizeFrequency();
    void normalizeTimeSpan_data();
    void normalizeTimeSpan();
    void humanReadableSize_data();
    void humanReadableSize();
    void streamingSampleRateIsClamped();
    void stripAccelerator_data();
    void stripAccelerator();
    void mkdirsCreatesParentsAndReportsFailure();
};

void tst_UnitFormat::normalize1K_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << 2 << "0";
    QTest::newRow("below 1K") << 999.0 << 2 << "999";
    QTest::newRow("exactly 1K") << 1000.0 << 2 << "1K";
    QTest::newRow("fraction") << 1536.0 << 2 << "1.54K";
    QTest::newRow("rounds up into M") << 999999.0 << 2 << "1M";
    QTest::newRow("stays K when it rounds below") << 999994.0 << 2 << "999.99K";
    QTest::newRow("no decimals") << 1499.0 << 0 << "1K";
    QTest::newRow("G") << 2.5e9 << 2 << "2.5G";
    QTest::newRow("beyond T stays T") << 4.2e15 << 1 << "4200T";
    QTest::newRow("negative") << -1500.0 << 2 << "-1.5K";
}

void tst_UnitFormat::normalize1K()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(Utils::normalize1K(value, decimals), text);
}

void tst_UnitFormat::normalizeFrequency_data()
{
    QTest::addColumn<double>("hz");
    QTest::addColumn<bool>("trimZeros");
    QTest::addColumn<bool>("space");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << true << false << "0Hz";
    QTest::newRow("sub-Hz") << 0.5 << true << false << "0.5Hz";
    QTest::newRow("999 Hz") << 999.0 << true << false << "999Hz";
    QTest::newRow("1 kHz") << 1000.0 << true << false << "1kHz";
    QTest::newRow("carrier spacing") << 15625.0 << true << false << "15.625kHz";
    QTest::newRow("lowest streaming rate") << 195312.5 << true << false << "195.3125kHz";
    QTest::newRow("rounds up into MHz") << 999999.9999999 << true << false << "1MHz";
    QTest::newRow("GHz") << 6e9 << true << false << "6GHz";
    QTest::newRow("no larger unit than GHz") << 12.5e12 << true << false << "12500GHz";
    QTest::newRow("negative offset") << -500e3 << true << false << "-500kHz";
    QTest::newRow("kept zeros") << 1.5e6 << false << false << "1.500000MHz";
    QTest::newRow("with blank") << 1.5e6 << true << true << "1.5 MHz";
}

void tst_UnitFormat::normalizeFrequency()
{
    QFETCH(double, hz);
    QFETCH(bool, trimZeros);
    QFETCH(bool, space);
    QFETCH(QString, text);
    QCOMPARE(Utils::normalizeFrequency(hz, trimZeros, space), text);
}

void tst_UnitFormat::normalizeTimeSpan_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << 3 << "0s";
    QTest::newRow("ns") << 5e-9 << 3 << "5ns";
    QTest::newRow("below a ns") << 2.5e-10 << 3 << "0.25ns";
    QTest::newRow("exactly 1 us") << 1e-6 << 3 << "1us";
    QTest::newRow("ms") << 0.0015 << 3 << "1.5ms";
    QTest::newRow("rounds up into s") << 0.9999996 << 3 << "1s";
    QTest::newRow("stays ms when it rounds below") << 0.9999994 << 3 << "999.999ms";
    QTest::newRow("two decimals") << 1.0 / 3.0 << 2 << "333.33ms";
    QTest::newRow("long run stays in s") << 7200.0 << 3 << "7200s";
    QTest::newRow("negative") << -0.002 << 3 << "-2ms";
}

void tst_UnitFormat::normalizeTimeSpan()
{
    QFETCH(double, seconds);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(Utils::normalizeTimeSpan(seconds, decimals), text);
}

void tst_UnitFormat::humanReadableSize_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0 B";
    QTest::newRow("bytes have no fraction") << 1023.7 << "1023 B";
    QTest::newRow("1 KB") << 1024.0 << "1 KB";
    QTest::newRow("fraction") << 1536.0 << "1.5 KB";
    QTest::newRow("rounds up into MB") << 1048575.0 << "1 MB";
    QTest::newRow("device memory") << 131072000.0 << "125 MB";
    QTest::newRow("GB") << 25.6e6 * 1024 << "24.41 GB";
    QTest::newRow("largest 64-bit size") << double(std::numeric_limits<quint64>::max()) << "16384 PB";
}

void tst_UnitFormat::humanReadableSize()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(Utils::humanReadableSize(bytes), text);
}

void tst_UnitFormat::streamingSampleRateIsClamped()
{
    QCOMPARE(Utils::clampStreamingSampleRate(1000.0), Utils::MinStreamingSampleRate);
    QCOMPARE(Utils::clampStreamingSampleRate(50e6), 50e6);
    QCOMPARE(Utils::clampStreamingSampleRate(125e6), Utils::MaxStreamingSampleRate);
    QCOMPARE(Utils::clampStreamingSampleRate(std::numeric_limits<double>::quiet_NaN()), Utils::MinStreamingSampleRate);
    QCOMPARE(Utils::clampStreamingSampleRate(std::numeric_limits<double>::infinity()), Utils::MaxStreamingSampleRate);
}

void tst_UnitFormat::stripAccelerator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("numbered") << "&3 | Open" << "3 | Open";
    QTest::newRow("inside a word") << "Sa&ve" << "Save";
    QTest::newRow("escaped ampersand") << "Save && Quit" << "Save & Quit";
    QTest::newRow("trailing marker") << "Open&" << "Open";
    QTest::newRow("none") << "Open" << "Open";
}

void tst_UnitFormat::stripAccelerator()
{
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    QCOMPARE(Utils::stripAccelerator(text), stripped);
}

void tst_UnitFormat::mkdirsCreatesParentsAndReportsFailure()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString nested = dir.filePath(QStringLiteral("a/b/../c"));
    QCOMPARE(Utils::mkdirs(nested), QDir::cleanPath(nested));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a/c"))).isDir());
    QCOMPARE(Utils::mkdirs(nested), QDir::cleanPath(nested)); // already there

    // Relative paths sit beside the program's folder.
    QCOMPARE(Utils::mkdirs(QStringLiteral(".")), QDir::cleanPath(QCoreApplication::applicationDirPath()));

    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot create the folder ")));
    QCOMPARE(Utils::mkdirs(blocker.fileName() + QStringLiteral("/sub")), QString());
}

QTEST_GUILESS_MAIN(tst_UnitFormat)
#include "tst_unitformat.moc"
