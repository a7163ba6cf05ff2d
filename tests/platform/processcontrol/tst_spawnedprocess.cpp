/*
 * Runs shell commands through SpawnedProcess and checks that their end is announced by one signal
 * with the right exit code and crash flag. It also measures, on Linux, whether starting a program
 * makes the host's own memory slower to write.
 */
#include <processcontrol/spawnedprocess.h>

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <vector>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

using ProcessControl::SpawnedProcess;

class tst_SpawnedProcess : public QObject
{
    Q_OBJECT

private slots:
    void theEndIsToldOnce_data();
    void theEndIsToldOnce();
    void aStartLeavesTheHostsMemoryWritable();
};

namespace {

QString shell()
{
    return QStandardPaths::findExecutable(QStringLiteral("sh"));
}

} // namespace

void tst_SpawnedProcess::theEndIsToldOnce_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("terminated");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("crashed");
    QTest::newRow("own exit") << "exit 3" << false << 3 << false;
    // A program ended by a signal has no exit code of its own: -1 and the crash flag are expected.
    QTest::newRow("terminated") << "exec sleep 30" << true << -1 << true;
}

void tst_SpawnedProcess::theEndIsToldOnce()
{
    QFETCH(QString, script);
    QFETCH(bool, terminated);
    QFETCH(int, code);
    QFETCH(bool, crashed);
    SpawnedProcess process;
    QSignalSpy ended(&process, &SpawnedProcess::finished);
    QVERIFY(process.start(shell(), {QStringLiteral("-c"), script}));
    QVERIFY(process.isRunning());
    QVERIFY(process.processId() > 0);
    if (terminated)
        process.terminate();
    // Seen by the event loop, without anyone asking.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
    QCOMPARE(ended.first().at(0).toInt(), code);
    QCOMPARE(ended.first().at(1).toBool(), crashed);
    QVERIFY(!process.isRunning());
    QCOMPARE(process.exitCode(), code);
    QVERIFY(process.waitForFinished(0));
    process.kill();
    // Gives a second, queued announcement the chance to arrive before the count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(ended.size(), 1);
}

// A fork would mark every page of ours copy-on-write: each page written afterwards
// would fault once more.
void tst_SpawnedProcess::aStartLeavesTheHostsMemoryWritable()
{
#ifdef Q_OS_LINUX
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages this is 32 MiB, enough for copied pages to stand out from stray faults.
    constexpr size_t Pages = 8192;
    std::vector<char> memory(Pages * page);
    auto writeAll = [&] {
        for (size_t i = 0; i < memory.size(); i += page)
            memory[i] = char(memory[i] + 1);
    };
    auto faults = [] {
        rusage usage = {};
        // Counts minor faults of the calling thread alone, so other threads do not disturb the
        // figure.
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    // Touches the pages beforehand, so first-use faults are not counted later.
    writeAll();
    SpawnedProcess process;
    QVERIFY(process.start(shell(), {QStringLiteral("-c"), QStringLiteral("exit 0")}));
    QVERIFY(process.waitForFinished(10000));
    const long before = faults();
    writeAll();
    const long extra = faults() - before;
    // One fault per page would give about 8192; the limit is 1024.
    QVERIFY2(extra < long(Pages / 8), qPrintable(QString::number(extra)));
#else
    QSKIP("Copy-on-write after a fork is a Linux matter here.");
#endif
}

QTEST_GUILESS_MAIN(tst_SpawnedProcess)
#include "tst_spawnedprocess.moc"
