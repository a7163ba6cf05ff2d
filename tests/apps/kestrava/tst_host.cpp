#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class tst_Host : public QObject
{
    Q_OBJECT
private slots:
    void startsAndStopsCleanly_data();
    void startsAndStopsCleanly();
    void runsTheCorePlugin();
    void failsWithoutPlugins();
    void rejectsMalformedOption();
};

void tst_Host::startsAndStopsCleanly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("defaults") << QStringList() << "arguments=[] restore=1 suppress=0 others=0";
    QTest::newRow("options and pass-through")
        << QStringList({"--UpdateCompleted", "--restore-last-device-connection=false",
                        "--suppress-startup-usb-autoselect", "yes", "--other-instance-count", "2"})
        << "arguments=[--UpdateCompleted] restore=0 suppress=1 others=2";
}

void tst_Host::startsAndStopsCleanly()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(KESTRAVA_HOST),
               QStringList({"-platform", "offscreen", "--plugin-path", TEST_PLUGIN_ROOT "/host"}) + arguments);
    QVERIFY(host.waitForStarted(5000));
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += host.readAll()).contains("plugin Probe: delayedInitialize"), 10000);
    QVERIFY2(output.contains(expected.toUtf8()), output.constData());

    host.terminate();
    QVERIFY(host.waitForFinished(10000));
    output += host.readAll();
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    QVERIFY2(output.contains("plugin Probe: aboutToShutdown"), output.constData());
    QVERIFY2(output.contains("plugin Probe: destroy"), output.constData());
}

void tst_Host::runsTheCorePlugin()
{
    // The window layout goes to the user's settings: here a folder of the test's own.
    QTemporaryDir userConfig;
    QVERIFY(userConfig.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), userConfig.path());
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(KESTRAVA_HOST), {"-platform", "offscreen", "--plugin-path", CORE_PLUGIN_DIR});
    QVERIFY(host.waitForStarted(5000));
    // A host whose plugins all fail exits at once.
    QVERIFY(!host.waitForFinished(1500));
    host.terminate();
    QVERIFY(host.waitForFinished(10000));
    const QByteArray output = host.readAll();
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    QVERIFY2(!output.contains("Plugin "), output.constData());
    // A quit asked by the system (SIGTERM) saves what closing the window saves.
    const QSettings saved(userConfig.filePath(QStringLiteral("Quorvel/Kestrava.ini")), QSettings::IniFormat);
    QVERIFY2(saved.contains(QStringLiteral("Geometry")) && saved.contains(QStringLiteral("State")),
             qPrintable(saved.fileName()));
}

void tst_Host::failsWithoutPlugins()
{
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(KESTRAVA_HOST), {"-platform", "offscreen", "--plugin-path", TEST_PLUGIN_ROOT "/empty"});
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitCode(), 1);
    QVERIFY(host.readAll().contains("no plugin could be started"));
}

void tst_Host::rejectsMalformedOption()
{
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(KESTRAVA_HOST), {"-platform", "offscreen", "--other-instance-count", "many"});
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitCode(), 2);
    QVERIFY(host.readAll().contains("invalid value for --other-instance-count"));
}

QTEST_GUILESS_MAIN(tst_Host)
#include "tst_host.moc"
