/*
 * Runs OmxRuntimeStatusService against a shell script named qdt that is placed first on PATH, so
 * the readings come from text the tests wrote. A test fills the answer files, triggers a poll
 * through start() or by invoking a slot by name, and then checks either the emitted
 * PlatformRuntimeStatus or the script's argument log. The script is installed once for the whole
 * run, while init() resets the answers and the log before each test, so a test writes only what it
 * changes. The first poll completes inside start(), which is why stop() can follow at once.
 */
#include <core/platform/omxruntimestatusservice.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Core::PlatformRuntimeStatus;
using Core::Internal::OmxRuntimeStatusService;

// A stand-in "qdt" first on the search path: answers from files in its folder and logs
// every call's arguments.
class tst_OmxRuntimeStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void battery_data();
    void battery();
    void cpuTemperature_data();
    void cpuTemperature();
    void failingToolMarksEverythingInvalid();
    void batteryReadEveryFourthPoll();
    void fanFollowsDeviceTemperatureAhead();
    void fanModeClamped_data();
    void fanModeClamped();
    void fanSkippedWithoutTemperature();

private:
    // Replaces the whole file. A failed open returns from this helper only, so the calling test
    // carries on with the old content.
    void write(const QString &name, const QByteArray &content);
    PlatformRuntimeStatus startOnce(OmxRuntimeStatusService *service);
    QStringList calls();

    QTemporaryDir m_dir;
};

void tst_OmxRuntimeStatus::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The arguments are logged before the answer, joined by spaces. Options other than the two
    // queries print nothing but still leave a log line. The exit code comes from a file too, so a
    // test can make the tool fail without rewriting the script.
    write(QStringLiteral("qdt"),
          "#!/bin/sh\n"
          "dir=$(dirname \"$0\")\n"
          "echo \"$*\" >> \"$dir/calls\"\n"
          "case \"$1\" in\n"
          "  -b) cat \"$dir/battery\" ;;\n"
          "  --get-cpu-temp) cat \"$dir/cpu\" ;;\n"
          "esac\n"
          "exit $(cat \"$dir/exitcode\")\n");
    // A file created by QFile has no execute bit, and without one the search path would not yield
    // a runnable qdt.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("qdt")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Prepended, not replaced: the script itself needs dirname and cat from the rest of the path.
    qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + qgetenv("PATH"));
}

void tst_OmxRuntimeStatus::init()
{
    // By default the tool succeeds but says nothing about the battery, and reports a CPU at 48.5.
    write(QStringLiteral("battery"), {});
    write(QStringLiteral("cpu"), "48.5\n");
    write(QStringLiteral("exitcode"), "0");
    write(QStringLiteral("calls"), {});
}

void tst_OmxRuntimeStatus::write(const QString &name, const QByteArray &content)
{
    QFile file(m_dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Runs a single poll and returns its status. No signal, or more than one, gives a
// default-constructed status, so the caller's checks fail instead of reading a missing entry.
PlatformRuntimeStatus tst_OmxRuntimeStatus::startOnce(OmxRuntimeStatusService *service)
{
    // The spy has to exist before start(), because the signal is emitted while start() runs.
    QSignalSpy spy(service, &OmxRuntimeStatusService::platformStatusUpdated);
    service->start();
    service->stop();
    if (spy.count() != 1)
        return {};
    return spy.first().first().value<PlatformRuntimeStatus>();
}

QStringList tst_OmxRuntimeStatus::calls()
{
    QFile file(m_dir.filePath(QStringLiteral("calls")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One entry per call, for example "--set-fan-mode 0". The newline that ends the last line
    // would otherwise add an empty entry.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_OmxRuntimeStatus::battery_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("percentValid");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("lifetimeValid");
    QTest::addColumn<int>("minutes");

    // Expected states are 3 for charging at 100 percent, 2 for charging below that, 1 for running
    // on the battery and 0 for unknown. The carriage return must not spoil the match on
    // "Charging".
    QTest::newRow("charging full") << QByteArray("Battery Charging Status: Charging\r\nBattery Percent: 100%\n")
                                   << true << 100 << 3 << false << 0;
    QTest::newRow("charging") << QByteArray("battery charging status: yes\nBattery Percent: 87%\n")
                              << true << 87 << 2 << false << 0;
    // Not charging is not enough for state 1: without a percentage the state stays 0.
    QTest::newRow("estimating") << QByteArray("Battery Charging Status: No\nBattery Lifetime: Calculating...\n")
                                << false << 0 << 0 << false << 0;
    // Blank lines are skipped, the percent sign is optional, and the unit after 135 is ignored.
    QTest::newRow("on battery") << QByteArray("Battery Charging Status: Discharging\n\n\nBattery Percent: 64\n"
                                              "Battery Lifetime: 135 min\n")
                                << true << 64 << 1 << true << 135;
    QTest::newRow("percent unknown") << QByteArray("Battery Percent: Unknown\nBattery Lifetime: unknown\n")
                                     << false << 0 << 0 << false << 0;
    // Out-of-range numbers are clamped and stay valid: 250 becomes 100 and -5 becomes 0. With no
    // charging line, a known percentage alone gives state 1.
    QTest::newRow("out of range") << QByteArray("Battery Percent: 250\nBattery Lifetime: -5 min\n")
                                  << true << 100 << 1 << true << 0;
    // These do not fit in 64 bits, so they must saturate by sign and not count as unparsable: the
    // percentage ends at 0 and the lifetime at INT_MAX.
    QTest::newRow("huge numbers") << QByteArray("Battery Percent: -99999999999999999999\n"
                                                "Battery Lifetime: 99999999999999999999\n")
                                  << true << 0 << 1 << true << INT_MAX;
    QTest::newRow("no colon") << QByteArray("Battery Percent 50\n") << false << 0 << 0 << false << 0;
}

void tst_OmxRuntimeStatus::battery()
{
    QFETCH(QByteArray, output);
    write(QStringLiteral("battery"), output);
    OmxRuntimeStatusService service;
    const PlatformRuntimeStatus status = startOnce(&service);
    QVERIFY(status.polled);
    QVERIFY(status.batteryQueried);
    QTEST(status.batteryPercentValid, "percentValid");
    // QTEST compares with the named column and needs the same type on both sides, hence the casts
    // to int.
    QTEST(int(status.batteryPercent), "percent");
    QTEST(int(status.batteryState), "state");
    QTEST(status.batteryLifetimeValid, "lifetimeValid");
    QTEST(status.batteryLifetimeMinutes, "minutes");
    QVERIFY(status.errorText.isEmpty());
}

void tst_OmxRuntimeStatus::cpuTemperature_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("celsius");

    QTest::newRow("number") << QByteArray("  52.25\n") << true << 52.25;
    // Zero counts as no reading, just like a negative number.
    QTest::newRow("zero") << QByteArray("0") << false << 0.0;
    QTest::newRow("negative") << QByteArray("-3") << false << 0.0;
    QTest::newRow("text") << QByteArray("n/a") << false << 0.0;
    // Qt parses "inf" as a number, so a successful conversion alone does not make a reading valid.
    QTest::newRow("not finite") << QByteArray("inf") << false << 0.0;
}

void tst_OmxRuntimeStatus::cpuTemperature()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, valid);
    write(QStringLiteral("cpu"), output);
    OmxRuntimeStatusService service;
    const PlatformRuntimeStatus status = startOnce(&service);
    QCOMPARE(status.cpuTemperatureValid, valid);
    QTEST(status.cpuTemperatureCelsius, "celsius");
    // The error quotes the trimmed output, so "-3" gives "Invalid CPU temperature output: -3". A
    // valid reading must leave the text empty.
    QCOMPARE(status.errorText,
             valid ? QString() : QStringLiteral("Invalid CPU temperature output: %1").arg(QString::fromUtf8(output).trimmed()));
}

void tst_OmxRuntimeStatus::failingToolMarksEverythingInvalid()
{
    write(QStringLiteral("battery"), "Battery Percent: 80\n");
    // Both answer files hold usable values, so only the exit code can make the readings invalid.
    write(QStringLiteral("exitcode"), "3");
    OmxRuntimeStatusService service;
    const PlatformRuntimeStatus status = startOnce(&service);
    QVERIFY(!status.cpuTemperatureValid);
    QVERIFY(!status.batteryPercentValid);
    // Failures of one poll are joined with "; ", the temperature first.
    QCOMPARE(status.errorText, QStringLiteral("Failed to query CPU temperature via qdt --get-cpu-temp; "
                                              "Failed to query battery info via qdt -b"));
    QVERIFY(status.timestamp.isValid());
}

void tst_OmxRuntimeStatus::batteryReadEveryFourthPoll()
{
    OmxRuntimeStatusService service;
    service.start();
    service.stop();
    // With the poll inside start() this makes five. The battery is read on the first and the
    // fifth, hence two "-b" calls against five temperature calls.
    for (int i = 0; i < 4; ++i)
        QMetaObject::invokeMethod(&service, "pollOnce");
    QCOMPARE(calls().filter(QStringLiteral("-b")).size(), 2);
    QCOMPARE(calls().filter(QStringLiteral("--get-cpu-temp")).size(), 5);
}

void tst_OmxRuntimeStatus::fanFollowsDeviceTemperatureAhead()
{
    OmxRuntimeStatusService service;
    service.start();
    // Skips the two queries of the first poll. The fan calls follow them: the mode first, then the
    // CPU's 48.5 with two decimals.
    QCOMPARE(calls().mid(2), QStringList({"--set-fan-mode 0", "--fan-temp-apply 48.50"}));
    write(QStringLiteral("calls"), {});
    // A valid device temperature takes the place of the CPU's, and 41.237 is sent as 41.24. The
    // update itself runs no command; the mode change that follows sends both.
    service.updateDeviceTemperature(true, 41.237);
    service.setDesiredFanMode(1);
    QCOMPARE(calls(), QStringList({"--set-fan-mode 1", "--fan-temp-apply 41.24"}));

    // Stopped: a mode change is only stored.
    service.stop();
    write(QStringLiteral("calls"), {});
    service.setDesiredFanMode(0);
    QVERIFY(calls().isEmpty());
}

void tst_OmxRuntimeStatus::fanModeClamped_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("sent");
    // Modes are limited to 0 and 1, so 5 becomes 1 and -2 becomes 0.
    QTest::newRow("5") << 5 << "--set-fan-mode 1";
    QTest::newRow("-2") << -2 << "--set-fan-mode 0";
}

void tst_OmxRuntimeStatus::fanModeClamped()
{
    QFETCH(int, mode);
    OmxRuntimeStatusService service;
    // Set before start(), the mode is only stored, and goes out with the first fan update.
    service.setDesiredFanMode(mode);
    service.start();
    service.stop();
    QFETCH(QString, sent);
    QVERIFY(calls().contains(sent));
}

void tst_OmxRuntimeStatus::fanSkippedWithoutTemperature()
{
    // Makes the CPU reading invalid as well, so no source is left for the fan temperature.
    write(QStringLiteral("cpu"), "garbage");
    OmxRuntimeStatusService service;
    service.start();
    service.updateDeviceTemperature(true, -150); // below any real reading: not used
    QMetaObject::invokeMethod(&service, "applyFanControlOnce");
    service.stop();
    QVERIFY(calls().filter(QStringLiteral("--fan-temp-apply")).isEmpty());
    // One mode call from start() and one from the direct invocation: the mode is sent even when
    // there is no temperature to go with it.
    QCOMPARE(calls().filter(QStringLiteral("--set-fan-mode")).size(), 2);
}

QTEST_GUILESS_MAIN(tst_OmxRuntimeStatus)

#include "tst_omxruntimestatus.moc"
