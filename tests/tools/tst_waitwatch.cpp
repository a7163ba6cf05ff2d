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
    }
};

QTEST_GUILESS_MAIN(tst_WaitWatch)
#include "tst_waitwatch.moc"
