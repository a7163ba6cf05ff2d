#include "otherinstance.h"

#include <utils/instancestateregistry.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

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

        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 2);
        QCOMPARE(InstanceStateRegistry::otherOwnedUsbKeys(), QSet<quint64>({kWideKey, 20}));
        QVERIFY(InstanceStateRegistry::hasOtherAttachContenderSession()); // the idle one
        QCOMPARE(idle.ask("look"), "others=2 keys=20,30," + QByteArray::number(kWideKey) + " contender=0");

        // Changes are seen at the next look.
        InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(30);
        InstanceStateRegistry::setCurrentSessionState(InstanceStateRegistry::Idle);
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
        QCOMPARE(filesIn(m_folder.path()), QStringList());
        QVERIFY(other.start(m_folder.path()));
        QCOMPARE(other.ask("look"), QByteArray("others=0 keys= contender=0"));
        QCOMPARE(InstanceStateRegistry::otherInstanceCount(), 0);
        QVERIFY(other.quit());
    }
};

QTEST_GUILESS_MAIN(tst_InstanceStateRegistry)
#include "tst_instancestateregistry.moc"
