/*
 * Starts small shell commands through LaunchedProcess and follows them from not started to running
 * to exited. Nothing is signalled when a program ends, so the tests ask for the status repeatedly
 * until it changes or time runs out.
 */
#include <processcontrol/launchedprocess.h>

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

using ProcessControl::LaunchedProcess;

class tst_LaunchedProcess : public QObject
{
    Q_OBJECT

private slots:
    void missingProgramStartsNothing();
    void exitIsSeenWithItsCode();
    void terminateEndsOnlyARunningProgram();
};

namespace {

QString shell()
{
    return QStandardPaths::findExecutable(QStringLiteral("sh"));
}

// Polls every 10 ms while the event loop keeps running. On timeout it returns the last status
// seen, so the caller's comparison shows what the process was doing instead.
LaunchedProcess::Status statusWithin(LaunchedProcess &process, LaunchedProcess::Status wanted, int *code, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    LaunchedProcess::Status status = process.status(code);
    while (status != wanted && clock.elapsed() < ms) {
        QTest::qWait(10);
        status = process.status(code);
    }
    return status;
}

} // namespace

void tst_LaunchedProcess::missingProgramStartsNothing()
{
    LaunchedProcess process;
    QString error;
    QVERIFY(!process.start(QStringLiteral("/nonexistent/folder/SequenceEditor.exe"), {}, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(process.processId(), qint64(0));
    QCOMPARE(process.status(), LaunchedProcess::Status::NotStarted);
    QVERIFY(!process.terminate(1));
}

void tst_LaunchedProcess::exitIsSeenWithItsCode()
{
    LaunchedProcess process;
    QVERIFY(process.start(shell(), {QStringLiteral("-c"), QStringLiteral("exit 3")}));
    QVERIFY(process.processId() > 0);
    // Differs from the expected 3, so the value must come from the status call.
    int code = -1;
    QCOMPARE(statusWithin(process, LaunchedProcess::Status::Exited, &code), LaunchedProcess::Status::Exited);
    QCOMPARE(code, 3);
    // Ended: its id may be another process's by now, which is never signalled.
    QVERIFY(!process.terminate(1));
    QString error;
    // An object whose program has ended cannot be started again.
    QVERIFY(!process.start(shell(), {QStringLiteral("-c"), QStringLiteral("exit 0")}, &error));
    QVERIFY(!error.isEmpty());
}

void tst_LaunchedProcess::terminateEndsOnlyARunningProgram()
{
    LaunchedProcess process;
    // exec replaces the shell by sleep, so the process being terminated is the sleeping one
    // itself.
    QVERIFY(process.start(shell(), {QStringLiteral("-c"), QStringLiteral("exec sleep 30")}));
    QCOMPARE(process.status(), LaunchedProcess::Status::Running);
    QVERIFY(process.terminate(1));
    QCOMPARE(process.status(), LaunchedProcess::Status::Exited);
    QVERIFY(!process.terminate(1));
}

QTEST_GUILESS_MAIN(tst_LaunchedProcess)
#include "tst_launchedprocess.moc"
