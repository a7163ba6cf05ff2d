/*
 * Pins the exact text that the number, frequency, time and size formatters in Utils give, along
 * with the clamp on streaming rates, the removal of menu accelerators and the making of folders.
 * Most checks are tables: a slot ending in _data fills the rows, and Qt Test runs the slot of the
 * same name once per row, where QFETCH picks up the columns by name and type. A column renamed or
 * retyped in one of the pair must change in the other. Many rows sit next to a rounding edge,
 * where the unit depends on the rounded value.
 */
#include <utils/fileutils.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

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
    // 999999 / 1000 is 999.999, which two decimals turn into 1000.00, so the value moves on to the
    // next unit; the row below gives 999.994 and stays at 999.99K.
    QTest::newRow("rounds up into M") << 999999.0 << 2 << "1M";
    QTest::newRow("stays K when it rounds below") << 999994.0 << 2 << "999.99K";
    QTest::newRow("no decimals") << 1499.0 << 0 << "1K";
    QTest::newRow("G") << 2.5e9 << 2 << "2.5G";
    // T is the last unit, so 4.2e15 / 1e12 is written out as 4200.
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
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << 6 << "0 Hz";
    QTest::newRow("sub-Hz") << 0.5 << 6 << "0.5 Hz";
    QTest::newRow("999 Hz") << 999.0 << 6 << "999 Hz";
    QTest::newRow("1 kHz") << 1000.0 << 6 << "1 kHz";
    QTest::newRow("carrier spacing") << 15625.0 << 6 << "15.625 kHz";
    QTest::newRow("lowest streaming rate") << 195312.5 << 6 << "195.3125 kHz";
    QTest::newRow("rounds up into MHz") << 999999.9999999 << 6 << "1 MHz";
    QTest::newRow("GHz") << 6e9 << 6 << "6 GHz";
    QTest::newRow("1.2 GHz") << 1.2e9 << 6 << "1.2 GHz";
    QTest::newRow("no larger unit than GHz") << 12.5e12 << 6 << "12500 GHz";
    QTest::newRow("negative offset") << -500e3 << 6 << "-500 kHz";
    // The decimals asked for give way to whole hertz: two decimals of a MHz would print 1.23 and
    // lose 4560 Hz.
    QTest::newRow("fewer decimals keep the hertz") << 1.23456e6 << 2 << "1.23456 MHz";
    QTest::newRow("to the hertz in GHz") << 1234567891.0 << 6 << "1.234567891 GHz";
    // Digits below the hertz are rounded away: 1.2345678 kHz becomes 1.235, three decimals of a
    // kHz being one hertz.
    QTest::newRow("below the hertz in kHz") << 1234.5678 << 2 << "1.235 kHz";
}

void tst_UnitFormat::normalizeFrequency()
{
    QFETCH(double, hz);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(Utils::normalizeFrequency(hz, decimals), text);
}

void tst_UnitFormat::normalizeTimeSpan_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << 3 << "0 s";
    QTest::newRow("ns") << 5e-9 << 3 << "5 ns";
    QTest::newRow("below a ns") << 2.5e-10 << 3 << "0.25 ns";
    QTest::newRow("exactly 1 us") << 1e-6 << 3 << "1 us";
    QTest::newRow("ms") << 0.0015 << 3 << "1.5 ms";
    // 0.9999996 s is 999.9996 ms, which three decimals round to 1000, so it moves up to seconds;
    // 0.9999994 s rounds to 999.999 and keeps ms.
    QTest::newRow("rounds up into s") << 0.9999996 << 3 << "1 s";
    QTest::newRow("stays ms when it rounds below") << 0.9999994 << 3 << "999.999 ms";
    QTest::newRow("two decimals") << 1.0 / 3.0 << 2 << "333.33 ms";
    QTest::newRow("long run stays in s") << 7200.0 << 3 << "7200 s";
    QTest::newRow("negative") << -0.002 << 3 << "-2 ms";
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
    // Bytes are cut, not rounded: rounding 1023.7 would give 1024 and so the next unit.
    QTest::newRow("bytes have no fraction") << 1023.7 << "1023 B";
    QTest::newRow("1 KB") << 1024.0 << "1 KB";
    QTest::newRow("fraction") << 1536.0 << "1.5 KB";
    QTest::newRow("rounds up into MB") << 1048575.0 << "1 MB";
    QTest::newRow("device memory") << 131072000.0 << "125 MB";
    QTest::newRow("GB") << 25.6e6 * 1024 << "24.41 GB";
    // The 64-bit maximum has no exact double and becomes 2^64; divided by 2^50 it gives 16384,
    // with PB as the last unit.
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
    // NaN compares false with both limits, so a clamp made of plain comparisons could let it
    // through; it has to end at the minimum.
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
    // The path cleans to a/c, and that cleaned form is what mkdirs returns.
    const QString nested = dir.filePath(QStringLiteral("a/b/../c"));
    QCOMPARE(Utils::mkdirs(nested), QDir::cleanPath(nested));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a/c"))).isDir());
    QCOMPARE(Utils::mkdirs(nested), QDir::cleanPath(nested)); // already there

    // Relative paths sit beside the program's folder.
    QCOMPARE(Utils::mkdirs(QStringLiteral(".")), QDir::cleanPath(QCoreApplication::applicationDirPath()));

    // A plain file stands where a parent folder is needed, so the call fails whatever rights the
    // process has. The expected warning is announced before the call, and the test fails if it
    // never comes; the empty string is the sign of failure.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot create the folder ")));
    QCOMPARE(Utils::mkdirs(blocker.fileName() + QStringLiteral("/sub")), QString());
}

// Creates a QCoreApplication without a GUI, which applicationDirPath needs.
QTEST_GUILESS_MAIN(tst_UnitFormat)
#include "tst_unitformat.moc"
