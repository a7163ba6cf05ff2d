#include "otherinstance.h"

#include <utils/instancestateregistry.h>

#include <QByteArrayList>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using TestSupport::OtherInstance;
using Utils::InstanceStateRegistry;

namespace {

// Above 2^53: a key kept as a JSON number would lose its low bits.
constexpr quint64 kWideKey = 0x0123456789ABCDEFull;

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

// The registry between processes: each instance publishes its state and its USB keys in
// a shared folder and reads the others' there.
class tst_InstanceStateRegistry : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;

private slots:
    void init()
    {
        QVERIFY(m_folder.isValid());
        InstanceStateRegistry::setCurrentSessionState(InstanceStateRegistry::Idle);
        for (quint64 key : InstanceStateRegistry::currentSessionOwnedUsbKeys())
            InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(key);
        QVERIFY(InstanceStateRegistry::join(m_folder.path()));
    }

    void cleanup()
    {
        InstanceStateRegistry::leave();
        InstanceStateRegistry::waitForWrites();
        QCOMPARE(filesIn(m_folder.path()), QStringList());
    }

    void seesTheOthersAndIsSeen()
    {
        OtherInstance usb, idle;
        QVERIFY(usb.start(m_folder.path()));
        QVERIFY(idle.start(m_folder.path()));
        QCOMPARE(usb.ask("own " + QByteArray::number(kWideKey)), QByteArray("ok"));
        QCOMPARE(usb.ask("own 20"), QByteArray("ok"));
        QCOMPARE(usb.ask("state 3"), QByteArray("ok"));
        InstanceStateRegistry::setCurrentSessionState(InstanceStateRegistry::UsbAttached);
        InstanceStateRegistry::addCurrentSessionOwnedUsbKey(30);
        InstanceStateRegistry::waitForWrites();

        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 2);
        QCOMPARE(InstanceStateRegistry::otherOwnedUsbKeys(), QSet<quint64>({kWideKey, 20}));
        QVERIFY(InstanceStateRegistry::hasOtherAttachContenderSession()); // the idle one
        QCOMPARE(idle.ask("look"), "others=2 keys=20,30," + QByteArray::number(kWideKey) + " contender=0");

        // Changes are seen at the next look.
        InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(30);
        InstanceStateRegistry::setCurrentSessionState(InstanceStateRegistry::Idle);
        InstanceStateRegistry::waitForWrites();
        QCOMPARE(usb.ask("drop 20"), QByteArray("ok"));
        QCOMPARE(idle.ask("state 2"), QByteArray("ok"));
        QVERIFY(!InstanceStateRegistry::hasOtherAttachContenderSession());
        QCOMPARE(InstanceStateRegistry::otherOwnedUsbKeys(), QSet<quint64>({kWideKey}));
        QCOMPARE(idle.ask("look"), "others=2 keys=" + QByteArray::number(kWideKey) + " contender=1");
        // Sessions entered by hand count beside the records.
        InstanceStateRegistry::setOtherSessions({{InstanceStateRegistry::UsbAttached, {40}}});
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 3);
        QCOMPARE(InstanceStateRegistry::otherOwnedUsbKeys(), QSet<quint64>({kWideKey, 40}));
        InstanceStateRegistry::setOtherSessions({});
    }

    // A crash or a kill leaves the record behind: it counts for nothing and goes.
    void ignoresAnInstanceThatEndedWithoutLeaving()
    {
        OtherInstance crashed, running;
        QVERIFY(crashed.start(m_folder.path()));
        QVERIFY(running.start(m_folder.path()));
        QCOMPARE(crashed.ask("own 10"), QByteArray("ok"));
        QCOMPARE(running.ask("own 20"), QByteArray("ok"));
        const QStringList before = filesIn(m_folder.path());
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 2);

        crashed.kill();
        QCOMPARE(filesIn(m_folder.path()), before); // nobody removed it
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 1);
        QCOMPARE(InstanceStateRegistry::otherOwnedUsbKeys(), QSet<quint64>({20}));
        QCOMPARE(running.ask("look"), QByteArray("others=1 keys= contender=1"));
        QCOMPARE(filesIn(m_folder.path()).size(), before.size() - 2); // its lock and record
    }

    // A change never waits for the disk: the record follows it, the last change last.
    void changesWaitForNoDisk()
    {
        OtherInstance other;
        QVERIFY(other.start(m_folder.path()));
        const auto disk = std::make_shared<QSemaphore>();
        std::atomic<int> held{0};
        InstanceStateRegistry::setWriteHook([disk, &held](const QString &) {
            ++held;
            disk->tryAcquire(1, 2000);
        });
        const auto openDisk = qScopeGuard([disk] {
            disk->release(1 << 20);
            InstanceStateRegistry::waitForWrites();
            InstanceStateRegistry::setWriteHook({});
        });

        QElapsedTimer clock;
        clock.start();
        InstanceStateRegistry::setCurrentSessionState(InstanceStateRegistry::UsbAttached);
        InstanceStateRegistry::addCurrentSessionOwnedUsbKey(30);
        InstanceStateRegistry::addCurrentSessionOwnedUsbKey(31);
        const qint64 changedIn = clock.elapsed();
        QVERIFY2(changedIn < 1000, qPrintable(QStringLiteral("the changes took %1 ms").arg(changedIn)));
        QTRY_VERIFY(held.load() >= 1);
        QCOMPARE(other.ask("look"), QByteArray("others=1 keys= contender=1")); // not written yet

        disk->release(1 << 20);
        InstanceStateRegistry::waitForWrites();
        QCOMPARE(other.ask("look"), QByteArray("others=1 keys=30,31 contender=0"));
    }

    // Whatever else lies in the folder under a lock's or a record's name, a FIFO
    // above all, is looked at without being opened: a join and a count never wait on it.
    void otherEntriesNeverHoldALook_data()
    {
        QTest::addColumn<QString>("lock");   // "fifo", "link to fifo" or "held": a running instance's
        QTest::addColumn<QString>("record"); // "none" or "link to fifo"
        QTest::addColumn<int>("counted");

        QTest::newRow("a FIFO behind a lock's link") << "link to fifo" << "none" << 0;
        QTest::newRow("a FIFO as a lock") << "fifo" << "none" << 0;
        QTest::newRow("a FIFO behind a running instance's record") << "held" << "link to fifo" << 1;
    }
    void otherEntriesNeverHoldALook()
    {
        QFETCH(QString, lock);
        QFETCH(QString, record);
        QFETCH(int, counted);
        const QDir folder(m_folder.path());
        const QByteArray pipe = QFile::encodeName(folder.filePath("pipe"));
        const QByteArray lockPath = QFile::encodeName(folder.filePath("other.lock"));
        const QByteArray recordPath = QFile::encodeName(folder.filePath("other.json"));
        const auto removeThem = qScopeGuard([&] {
            for (const QByteArray &path : {pipe, lockPath, recordPath})
                ::unlink(path.constData());
        });
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        int held = -1;
        const auto release = qScopeGuard([&] {
            if (held >= 0)
                ::close(held);
        });
        if (lock == "fifo") {
            QCOMPARE(::rename(pipe.constData(), lockPath.constData()), 0);
        } else if (lock == "link to fifo") {
            QCOMPARE(::symlink("pipe", lockPath.constData()), 0);
        } else {
            held = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(held >= 0);
            QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        if (record == "link to fifo")
            QCOMPARE(::symlink("pipe", recordPath.constData()), 0);

        std::atomic<bool> done{false};
        int atJoin = -1, now = -1;
        std::thread look([&] {
            if (InstanceStateRegistry::join(m_folder.path()))
                atJoin = InstanceStateRegistry::otherInstanceCountAtJoin();
            now = InstanceStateRegistry::otherInstanceCount();
            done = true;
        });
        const bool returned = QTest::qWaitFor([&] { return done.load(); }, 5000);
        // A look that waits is let go, as a writer that comes and goes would: the suite
        // goes on to report it.
        while (!done) {
            const QByteArray fifo = lock == "fifo" ? lockPath : pipe;
            const int writer = ::open(fifo.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
            QTest::qWait(50);
        }
        look.join();
        QVERIFY2(returned, "a look at the folder waited on a FIFO");
        QCOMPARE(atJoin, counted);
        QCOMPARE(now, counted);
    }

    // Two joins let go at the same moment, round after round: exactly one of them counts
    // the other, as of two copies of the program started together exactly one restores.
    void ofTwoJoinsAtOnceOneCountsTheOther()
    {
        // A folder of their own: this process's record would count for both.
        QTemporaryDir own;
        QVERIFY(own.isValid());
        const QString folder = own.filePath(QStringLiteral("instances"));
        const QString gate = own.filePath(QStringLiteral("gate"));
        for (int round = 0; round < 10; ++round) {
            const int closed = ::open(QFile::encodeName(gate).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(closed >= 0);
            QCOMPARE(::flock(closed, LOCK_EX), 0);
            OtherInstance first, second;
            const bool bothHeld = first.startHeld(folder, gate) && second.startHeld(folder, gate);
            ::close(closed); // both go on
            QVERIFY(bothHeld);
            QVERIFY(first.joined() && second.joined());
            QByteArrayList counts{first.ask("atjoin"), second.ask("atjoin")};
            std::sort(counts.begin(), counts.end());
            QVERIFY2(counts == QByteArrayList({"0", "1"}),
                     qPrintable(QStringLiteral("round %1: counted %2").arg(round).arg(QString(counts.join(' ')))));
            QVERIFY(first.quit() && second.quit());
        }
    }

    // An instance that ends leaves nothing; one that left is seen no more.
    void leavesNothingBehind()
    {
        OtherInstance other;
        QVERIFY(other.start(m_folder.path()));
        QCOMPARE(other.ask("own 10"), QByteArray("ok"));
        QCOMPARE(other.ask("look"), QByteArray("others=1 keys= contender=1"));
        const QStringList withOther = filesIn(m_folder.path());
        QVERIFY(other.quit());
        QCOMPARE(filesIn(m_folder.path()).size(), withOther.size() - 2);
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 0);

        // Left, this process sees only the sessions within it, and is seen by nobody.
        InstanceStateRegistry::leave();
        InstanceStateRegistry::waitForWrites();
        QCOMPARE(filesIn(m_folder.path()), QStringList());
        QVERIFY(other.start(m_folder.path()));
        QCOMPARE(other.ask("look"), QByteArray("others=0 keys= contender=0"));
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 0);
        QVERIFY(other.quit());
    }
};

QTEST_GUILESS_MAIN(tst_InstanceStateRegistry)
#include "tst_instancestateregistry.moc"
