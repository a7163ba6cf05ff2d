/*
 * Checks how a host is classed as desktop or portable, and how the portable host's settings turn
 * calls into reads and writes of device files. Before each test, init saves PATH and writes the
 * device files. The tests then pass the fake sysfs root, and an ini file in the same folder, to
 * the settings object and read the device files back. PATH and the temporary folder are shared by
 * the tests, so cleanup has to restore the one and empty the other.
 */
#include <utils/hardwaresettings.h>
#include <utils/hostinfo.h>
#include <utils/localconfigmanager.h>
#include <utils/settings.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// A portable host laid out in a temporary folder: a sysfs tree with a backlight of
// max_brightness 1000 and a vibrator, and a stand-in for the host's tool that a
// test puts on the search path.
class tst_HostSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void desktopHostHasNoHardwareSettings();
    void portableHostIsRecognisedByItsTool();
    void backlightScalesToTheDevice();
    void missingDevicesAreReportedAbsent();
    void vibrationSwitchIsKeptAndPulses();
    void fanModeIsKeptAndUnknownModesAreIgnored();
    void deviceNames();

private:
    // An empty argument gives the root of the tree with its trailing slash, which is what the
    // tests hand over as the sysfs root.
    QString sys(const QString &relative) const { return m_dir.filePath(QStringLiteral("sys/") + relative); }
    void writeSys(const QString &relative, const QByteArray &text);
    QByteArray readSys(const QString &relative) const;
    void putToolOnPath();

    QTemporaryDir m_dir;
    // PATH as init found it. putToolOnPath builds on it and cleanup puts it back, so it must be
    // read before a test changes the variable.
    QByteArray m_path;
};

void tst_HostSettings::writeSys(const QString &relative, const QByteArray &text)
{
    // QFile creates no folders, so the parents come first. A failed check returns from this helper
    // only: the test is marked failed, but its body runs on.
    QVERIFY(QDir().mkpath(QFileInfo(sys(relative)).path()));
    QFile file(sys(relative));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QByteArray tst_HostSettings::readSys(const QString &relative) const
{
    QFile file(sys(relative));
    // Trimming drops the newline that init writes, so "500\n" compares as "500". A file that can't
    // be opened reads as empty, the same as a blank one.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

void tst_HostSettings::putToolOnPath()
{
    const QString tool = m_dir.filePath(QStringLiteral("bin/qdt"));
    QVERIFY(QDir().mkpath(QFileInfo(tool).path()));
    QFile file(tool);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    // Closing flushes the script before it gets the execute bit, which a search for programs on
    // PATH requires.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The fake folder goes in front, so its tool wins over one of the same name installed on the
    // machine.
    qputenv("PATH", QFileInfo(tool).path().toLocal8Bit() + ':' + m_path);
}

void tst_HostSettings::init()
{
    QVERIFY(m_dir.isValid());
    m_path = qgetenv("PATH");
    writeSys(QStringLiteral("class/backlight/panel0/max_brightness"), "1000\n");
    writeSys(QStringLiteral("class/backlight/panel0/brightness"), "500\n");
    writeSys(QStringLiteral("class/leds/vibrator/activate"), "0\n");
    writeSys(QStringLiteral("class/leds/vibrator/duration"), "0\n");
}

void tst_HostSettings::cleanup()
{
    qputenv("PATH", m_path);
    // The folder is made once, when m_dir is constructed, but serves each test in turn. It is
    // deleted with its contents, Device.ini included, and then made again so that no stored
    // setting reaches the next test.
    QDir(m_dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir.path()));
}

void tst_HostSettings::desktopHostHasNoHardwareSettings()
{
    // PATH holds only a bin folder that this test never creates, so a tool installed on the
    // machine running the test can't make it look portable.
    qputenv("PATH", m_dir.filePath(QStringLiteral("bin")).toLocal8Bit());
    QVERIFY(!Utils::HostInfo::isOmxHost());
    Utils::Settings settings(m_dir.filePath(QStringLiteral("Device.ini")), sys(QString()));
    QCOMPARE(settings.hardwareType(), int(Utils::Settings::DesktopHost));
    QVERIFY(!settings.hardwareSettings());
}

void tst_HostSettings::portableHostIsRecognisedByItsTool()
{
    putToolOnPath();
    QVERIFY(Utils::HostInfo::isOmxHost());
    Utils::Settings settings(m_dir.filePath(QStringLiteral("Device.ini")), sys(QString()));
    QCOMPARE(settings.hardwareType(), int(Utils::Settings::OmxHost));
    QVERIFY(settings.hardwareSettings());
    QVERIFY(settings.hardwareSettings()->hasBrightnessControl());
    QVERIFY(settings.hardwareSettings()->hasVibrationFeedback());
    // init writes no file for a fan, yet fan control is reported here.
    QVERIFY(settings.hardwareSettings()->hasFanControl());
}

void tst_HostSettings::backlightScalesToTheDevice()
{
    QSettings store(m_dir.filePath(QStringLiteral("Device.ini")), QSettings::IniFormat);
    Utils::OmxHardwareSettings hardware(&store, sys(QString()));
    QCOMPARE(hardware.brightness(), 128); // 500 of 1000, rounded
    hardware.setBrightness(255);
    QCOMPARE(readSys(QStringLiteral("class/backlight/panel0/brightness")), QByteArray("1000"));
    // Levels run from 0 to 255 and are scaled to the device's maximum: 51 * 1000 / 255 = 200,
    // which reads back as 51 without loss.
    hardware.setBrightness(51);
    QCOMPARE(readSys(QStringLiteral("class/backlight/panel0/brightness")), QByteArray("200"));
    QCOMPARE(hardware.brightness(), 51);
    // Values out of range are clamped, not refused: -20 writes 0, and 999 reads back as 255.
    hardware.setBrightness(-20);
    QCOMPARE(readSys(QStringLiteral("class/backlight/panel0/brightness")), QByteArray("0"));
    hardware.setBrightness(999);
    QCOMPARE(hardware.brightness(), 255);
}

void tst_HostSettings::missingDevicesAreReportedAbsent()
{
    QDir(sys(QString())).removeRecursively();
    writeSys(QStringLiteral("class/backlight/panel0/max_brightness"), "0\n"); // a broken backlight
    // With PATH empty and the tree gone, neither the tool nor a device file is left to be found.
    qputenv("PATH", QByteArray());
    QSettings store(m_dir.filePath(QStringLiteral("Device.ini")), QSettings::IniFormat);
    Utils::OmxHardwareSettings hardware(&store, sys(QString()));
    QVERIFY(!hardware.hasBrightnessControl());
    QVERIFY(!hardware.hasVibrationFeedback());
    QVERIFY(!hardware.hasFanControl());
    QCOMPARE(hardware.brightness(), 0);
    hardware.setBrightness(100); // ignored, no division by zero
    // An empty result means that the ignored call did not create a brightness file with a value in
    // it.
    QCOMPARE(readSys(QStringLiteral("class/backlight/panel0/brightness")), QByteArray());
    // The switch has to be on, or vibrate would stop there and never come to the missing device.
    hardware.setVibrationFeedbackEnabled(true);
    hardware.vibrate(); // nothing to pulse
}

void tst_HostSettings::vibrationSwitchIsKeptAndPulses()
{
    const QString ini = m_dir.filePath(QStringLiteral("Device.ini"));
    {
        QSettings store(ini, QSettings::IniFormat);
        Utils::OmxHardwareSettings hardware(&store, sys(QString()));
        QSignalSpy changed(&hardware, &Utils::IHardwareSettings::vibrationFeedbackEnabledChanged);
        QVERIFY(!hardware.vibrationFeedbackEnabled());
        hardware.vibrate(); // off: no pulse
        QCOMPARE(readSys(QStringLiteral("class/leds/vibrator/activate")), QByteArray("0"));
        hardware.setVibrationFeedbackEnabled(true);
        // The repeated call changes nothing, so the signal count must stay at 1.
        hardware.setVibrationFeedbackEnabled(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        hardware.vibrate();
        QCOMPARE(readSys(QStringLiteral("class/leds/vibrator/activate")), QByteArray("1"));
        QVERIFY(readSys(QStringLiteral("class/leds/vibrator/duration")).toInt() > 0);
    }
    // The block above destroyed the first store, which makes QSettings write its pending changes.
    // The switch is now read through a new store and a new settings object.
    QSettings store(ini, QSettings::IniFormat);
    QVERIFY(Utils::OmxHardwareSettings(&store, sys(QString())).vibrationFeedbackEnabled());
}

void tst_HostSettings::fanModeIsKeptAndUnknownModesAreIgnored()
{
    const QString ini = m_dir.filePath(QStringLiteral("Device.ini"));
    {
        QSettings store(ini, QSettings::IniFormat);
        Utils::OmxHardwareSettings hardware(&store, sys(QString()));
        QCOMPARE(hardware.fanMode(), int(Utils::IHardwareSettings::FanQuiet));
        hardware.setFanMode(Utils::IHardwareSettings::FanStandard);
        // The expected warning is registered before the call that causes it. The test also fails
        // if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "Ignoring unknown host fan mode 7");
        hardware.setFanMode(7);
    }
    QSettings store(ini, QSettings::IniFormat);
    // The refused 7 must not have replaced the standard mode that was set just before it.
    QCOMPARE(Utils::OmxHardwareSettings(&store, sys(QString())).fanMode(), int(Utils::IHardwareSettings::FanStandard));
}

void tst_HostSettings::deviceNames()
{
    const Utils::LocalConfigManager *config = Utils::LocalConfigManager::getInstance();
    QCOMPARE(config->resolveDeviceName(122), QStringLiteral("T52-R0"));
    QCOMPARE(config->resolveDeviceName(132), QStringLiteral("K37-R1"));
    // A number without a known name comes back as its own digits.
    QCOMPARE(config->resolveDeviceName(999), QStringLiteral("999"));
}

QTEST_GUILESS_MAIN(tst_HostSettings)
#include "tst_hostsettings.moc"
