/*
 * Runs the host program as a child process with different plugin folders and arguments, and judges
 * it from outside by its output, its exit code and the files it leaves. The offscreen platform
 * lets it start without a display, and its two output channels are merged so that one text can be
 * searched. The waits for the host have a time limit, so a host that hangs fails its test. Exit
 * code 0 is expected after a normal end, 1 when no plugin starts and 2 for a malformed option.
 */
#include "buildfolders.h"
#include "otherinstance.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QString hostProgram()
{
    return TestSupport::builtPath(QStringLiteral(KESTRAVA_HOST));
}

// What a start or an end of the host may take on a loaded machine running the sanitizer build.
constexpr int kHostWaitMs = 60000;

// The process has a handler of its own for the signal (Linux: its SigCgt mask).
bool catchesSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // The mask is hexadecimal, with signal n at bit n - 1. SIGTERM is 15 on Linux, so a mask of
    // 4000 shifted right by 14 leaves 1. The 7 skips the label "SigCgt:".
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace

// QTest runs these slots in order and calls a slot ending in _data first, to get the rows for the
// test of the same name.
class tst_Host : public QObject
{
    Q_OBJECT
private slots:
    void startsAndStopsCleanly_data();
    void startsAndStopsCleanly();
    void runsTheCorePlugin();
    void failsWithoutPlugins();
    void rejectsMalformedOption();
    void restartsOnlyWhenAsked_data();
    void restartsOnlyWhenAsked();
};

void tst_Host::startsAndStopsCleanly_data()
{
    QTest::addColumn<bool>("otherRunning"); // another instance of the program
    QTest::addColumn<QStringList>("arguments");
    // A part of the output, not the whole of it: the test searches for this text.
    QTest::addColumn<QString>("expected");
    QTest::newRow("defaults") << false << QStringList() << "arguments=[] restore=1 suppress=0 others=0";
    // Covers options with the value after "=" and as a separate argument. The options the host
    // understands disappear from the argument list, while "--UpdateCompleted" stays in it.
    QTest::newRow("options and pass-through")
        << false
        << QStringList({"--UpdateCompleted", "--restore-last-device-connection=false",
                        "--suppress-startup-usb-autoselect", "yes", "--other-instance-count", "2"})
        << "arguments=[--UpdateCompleted] restore=0 suppress=1 others=2";
    QTest::newRow("another instance") << true << QStringList() << "arguments=[] restore=1 suppress=0 others=1";
    // An instance is running here, yet the given 0 has to win over the count of 1 that the row
    // above expects.
    QTest::newRow("the option over the count")
        << true << QStringList({"--other-instance-count=0"}) << "arguments=[] restore=1 suppress=0 others=0";
}

void tst_Host::startsAndStopsCleanly()
{
    QFETCH(bool, otherRunning);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    // Declared before the host process so that it is destroyed after it, which keeps the other
    // instance there for the host's whole run.
    TestSupport::OtherInstance other;
    if (otherRunning)
        QVERIFY(other.start(qEnvironmentVariable("KESTRAVA_INSTANCE_DIR")));
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(hostProgram(), QStringList({"-platform", "offscreen", "--plugin-path",
                                           TestSupport::builtPath(QStringLiteral(TEST_PLUGIN_ROOT "/host"))})
                                  + arguments);
    QVERIFY(host.waitForStarted(kHostWaitMs));
    QByteArray output;
    // The text can arrive in pieces and readAll removes what it returns, so each poll appends to
    // what came before.
    QTRY_VERIFY_WITH_TIMEOUT((output += host.readAll()).contains("plugin Probe: delayedInitialize"), kHostWaitMs);
    QVERIFY2(output.contains(expected.toUtf8()), output.constData());

    host.terminate();
    QVERIFY(host.waitForFinished(kHostWaitMs));
    // Collects what was written during shutdown, which the last two checks need.
    output += host.readAll();
    // A process ended by an unhandled signal reports CrashExit, so this shows that the host turned
    // the signal into an ordinary quit.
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
    // Starts from a copy because setProcessEnvironment replaces the child's whole environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), userConfig.path());
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(hostProgram(),
               {"-platform", "offscreen", "--plugin-path", TestSupport::builtPath(QStringLiteral(CORE_PLUGIN_DIR))});
    QVERIFY(host.waitForStarted(kHostWaitMs));
    // Terminated once it takes the signal as a quit, not before; a host whose plugins all
    // fail exits with 1.
    QTRY_VERIFY_WITH_TIMEOUT(host.state() != QProcess::Running || catchesSignal(host.processId(), SIGTERM),
                             kHostWaitMs);
    host.terminate();
    // If the wait above ended because the host had already stopped, this returns false and the
    // test fails here.
    QVERIFY(host.waitForFinished(kHostWaitMs));
    const QByteArray output = host.readAll();
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    // The search is case-sensitive, so a line with a lower-case "plugin " does not count.
    QVERIFY2(!output.contains("Plugin "), output.constData());
    // A quit asked by the system (SIGTERM) saves what closing the window saves.
    const QSettings saved(userConfig.filePath(QStringLiteral("Quorvel/Kestrava.ini")), QSettings::IniFormat);
    // Read after the host has ended, when its settings have been written out.
    QVERIFY2(saved.contains(QStringLiteral("Geometry")) && saved.contains(QStringLiteral("State")),
             qPrintable(saved.fileName()));
}

void tst_Host::failsWithoutPlugins()
{
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(hostProgram(), {"-platform", "offscreen", "--plugin-path",
                               TestSupport::builtPath(QStringLiteral(TEST_PLUGIN_ROOT "/empty"))});
    // This also waits through the start, so no separate waitForStarted is needed.
    QVERIFY(host.waitForFinished(kHostWaitMs));
    QCOMPARE(host.exitCode(), 1);
    QVERIFY(host.readAll().contains("no plugin could be started"));
}

void tst_Host::rejectsMalformedOption()
{
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    // No plugin folder is given, and the code of 2 tells the refused option apart from the 1 of a
    // host without plugins.
    host.start(hostProgram(), {"-platform", "offscreen", "--other-instance-count", "many"});
    QVERIFY(host.waitForFinished(kHostWaitMs));
    QCOMPARE(host.exitCode(), 2);
    QVERIFY(host.readAll().contains("invalid value for --other-instance-count"));
}

void tst_Host::restartsOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("ask");
    QTest::addColumn<int>("runs");
    // The probe asks for a restart just while its log is empty, so the second run ends without
    // asking and the count stops at 2.
    QTest::newRow("restart asked") << true << 2;
    QTest::newRow("plain end") << false << 1;
}

void tst_Host::restartsOnlyWhenAsked()
{
    QFETCH(bool, ask);
    QFETCH(int, runs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file must not have content yet, as the probe takes an empty log for the first run; each
    // row therefore gets a folder of its own.
    const QString logPath = dir.filePath(QStringLiteral("runs.log"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRAVA_RESTART_PROBE_LOG"), logPath);
    // The probe tests whether the variable is set and ignores its value, so the other row leaves
    // it out instead of giving it a 0.
    if (ask)
        environment.insert(QStringLiteral("KESTRAVA_RESTART_PROBE_ASK"), QStringLiteral("1"));
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList arguments{"-platform", "offscreen", "--plugin-path",
                                TestSupport::builtPath(QStringLiteral(RESTART_PROBE_DIR)), "--other-instance-count=0",
                                "-UpdateCompleted", "two words"};
    host.start(hostProgram(), arguments);
    QVERIFY(host.waitForStarted(kHostWaitMs));
    // Taken while the host runs, because processId returns 0 once it has ended.
    const qint64 pid = host.processId();
    // The restarted program is the same process: it ends when the last run ends.
    QVERIFY(host.waitForFinished(kHostWaitMs));
    const QByteArray output = host.readAll();
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == 0, output.constData());

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
    // The log ends with a newline, which would otherwise add an empty entry and make two runs
    // count as 3.
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    // Checked before the loop below, which would pass without comparing anything if the log were
    // empty.
    QCOMPARE(lines.size(), runs);
    // Every run has the arguments given, Qt's own ("-platform offscreen") included.
    const QString expected = QStringLiteral("run pid=%1 platform=offscreen arguments=%2")
                                 .arg(pid)
                                 .arg(QStringList(arguments.mid(2)).join(' '));
    // Both runs must show the process id taken at the start. The first two arguments are left out
    // of the expected list because Qt consumes them; they appear as the platform name.
    for (const QString &line : lines)
        QCOMPARE(line, expected);
}

// The test itself needs an event loop but no display, so it runs on a QCoreApplication.
QTEST_GUILESS_MAIN(tst_Host)
#include "tst_host.moc"
