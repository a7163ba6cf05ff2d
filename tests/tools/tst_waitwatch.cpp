#include "runningclock.h"
#include "waitwatch.h"

#include <QEventLoop>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <future>
#include <string>
#include <thread>

// A call on the watched thread; it returns the milliseconds it stalled the thread.
using Stall = std::function<qint64()>;
Q_DECLARE_METATYPE(Stall)

// The watch reads, for each way the watched thread can stall, about the time it stalled:
// the blocking calls a program may make on its window's thread count whole, however seldom
// the watch looks; its event loop's idle and a loop turned between short naps do not add up.
class tst_WaitWatch : public QObject
{
    Q_OBJECT

private slots:
    void readsTheStall_data()
    {
        QTest::addColumn<Stall>("stall");
        QTest::addColumn<int>("lookEveryMs");
        // Without the thread's waits for a core, which the watch does not count either.
        const auto timed = [](const std::function<void()> &call) {
            const TestSupport::RunningClock clock;
            call();
            return clock.elapsed();
        };
        QTest::newRow("QProcess::waitForFinished") << Stall([timed] {
            QProcess sleeper;
            // Its start waits too, with no turn of the loop before the wait for its end.
            return timed([&] {
                sleeper.start(QStringLiteral("sleep"), {QStringLiteral("0.3")});
                sleeper.waitForStarted(30000);
                sleeper.waitForFinished(30000);
            });
        }) << 1;
        // Called by the loop, its wait in a poll of its own is not the loop's.
        QTest::newRow("QProcess::waitForFinished in a slot the loop calls") << Stall([timed] {
            QEventLoop loop;
            qint64 took = 0;
            QTimer::singleShot(50, &loop, [&] {
                QProcess sleeper;
                took = timed([&] {
                    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("0.3")});
                    sleeper.waitForStarted(30000);
                    sleeper.waitForFinished(30000);
                });
                loop.quit();
            });
            loop.exec();
            return took;
        }) << 1;
        QTest::newRow("QThread::msleep") << Stall([timed] {
            return timed([] { QThread::msleep(300); });
        }) << 1;
        QTest::newRow("QThread::msleep, looked at every 50 ms") << Stall([timed] {
            return timed([] { QThread::msleep(300); });
        }) << 50;
        QTest::newRow("a mutex another thread holds") << Stall([timed] {
            QMutex mutex;
            std::promise<void> held;
            std::thread holder([&] {
                QMutexLocker locker(&mutex);
                held.set_value();
                QThread::msleep(300);
            });
            held.get_future().wait();
            const qint64 took = timed([&] { QMutexLocker locker(&mutex); });
            holder.join();
            return took;
        }) << 1;
        QTest::newRow("the event loop's idle") << Stall([] {
            QEventLoop loop;
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
            return qint64(0);
        }) << 1;
        QTest::newRow("naps with the loop turned between") << Stall([timed] {
            qint64 longest = 0;
            for (int i = 0; i < 6; ++i) {
                longest = qMax(longest, timed([] { QThread::msleep(50); }));
                QCoreApplication::processEvents();
            }
            return longest;
        }) << 1;
    }
    void readsTheStall()
    {
        QFETCH(Stall, stall);
        QFETCH(int, lookEveryMs);
        const TestSupport::WaitWatch watch(lookEveryMs);
        QVERIFY(watch.watching());
        const qint64 stalledMs = stall();
        // A look late by a core's wait undercounts the end of a stall, never adds to it.
        const qint64 worstMs = watch.worstWaitMs();
        QVERIFY2(worstMs >= stalledMs * 4 / 5 - lookEveryMs && worstMs <= stalledMs + 10,
                 qPrintable(QStringLiteral("stalled %1 ms, the watch read %2 ms").arg(stalledMs).arg(worstMs)));
        // The program's waits are made from the C library, and counted as the program's.
        if (stalledMs > 0)
            QVERIFY2(watch.worstWaitWhere().startsWith(QLatin1String("libc")), qPrintable(watch.worstWaitWhere()));
    }

    // Which file of the process's mappings an address lies in, and whether that is a
    // sanitizer's runtime, whose own waits the watch counts apart.
    void namesWhereAWaitWasMade_data()
    {
        QTest::addColumn<quintptr>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sanitizer");
        QTest::newRow("the C library") << quintptr(0x7f0000001234) << QStringLiteral("libc.so.6") << false;
        QTest::newRow("the C++ library, its last byte") << quintptr(0x7f0000102fff) << QStringLiteral("libstdc++.so.6.0.33") << false;
        QTest::newRow("AddressSanitizer") << quintptr(0x7f0000200010) << QStringLiteral("libasan.so.8.0.0") << true;
        QTest::newRow("UndefinedBehaviorSanitizer") << quintptr(0x7f0000300000) << QStringLiteral("libubsan.so.1") << true;
        QTest::newRow("LeakSanitizer") << quintptr(0x7f0000400800) << QStringLiteral("liblsan.so.0") << true;
        QTest::newRow("a folder named after a runtime") << quintptr(0x7f0000500000) << QStringLiteral("libQt5Core.so.5") << false;
        QTest::newRow("a path with spaces") << quintptr(0x7f0000600000) << QStringLiteral("my plugin.so") << false;
        QTest::newRow("the program") << quintptr(0x555500001000) << QStringLiteral("tst_txrefusals") << false;
        QTest::newRow("anonymous") << quintptr(0x7f0000700000) << QString() << false;
        QTest::newRow("the kernel's page") << quintptr(0x7ffd00000100) << QStringLiteral("[vdso]") << false;
        QTest::newRow("just past a mapping") << quintptr(0x7f0000103000) << QString() << false;
        QTest::newRow("nowhere") << quintptr(0) << QString() << false;
    }
    void namesWhereAWaitWasMade()
    {
        QFETCH(quintptr, address);
        QFETCH(QString, name);
        QFETCH(bool, sanitizer);
        const std::string maps = "555500000000-555500002000 r-xp 00000000 08:01 4242     /work/build/bin/tst_txrefusals\n"
                                 "7f0000000000-7f0000002000 r-xp 00028000 08:01 131      /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                                 "7f0000100000-7f0000103000 r-xp 00000000 08:01 132      /usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.33\n"
                                 "7f0000200000-7f0000201000 r-xp 00000000 08:01 133      /usr/lib/x86_64-linux-gnu/libasan.so.8.0.0\n"
                                 "7f0000300000-7f0000301000 r-xp 00000000 08:01 134      /usr/lib/x86_64-linux-gnu/libubsan.so.1\n"
                                 "7f0000400000-7f0000401000 r-xp 00000000 08:01 135      /usr/lib/liblsan.so.0\n"
                                 "7f0000500000-7f0000501000 r-xp 00000000 08:01 136      /opt/libasan.so.8/libQt5Core.so.5\n"
                                 "7f0000600000-7f0000601000 r-xp 00000000 08:01 137      /tmp/a b/my plugin.so\n"
                                 "7f0000700000-7f0000701000 rw-p 00000000 00:00 0 \n"
                                 "7ffd00000000-7ffd00002000 r-xp 00000000 00:00 0        [vdso]\n";
        const TestSupport::WaitWatch::MappedObject found = TestSupport::WaitWatch::objectAt(address, maps);
        QCOMPARE(found.name, name);
        QCOMPARE(TestSupport::WaitWatch::sanitizerRuntime(found.name), sanitizer);
    }
};

QTEST_GUILESS_MAIN(tst_WaitWatch)
#include "tst_waitwatch.moc"
