/*
 * Drives a BusinessManager through registration, activation, device changes, selection by an entry
 * host, reset and destruction. The recording businesses and logChanges() write into one shared
 * log, so tests can compare the order of stops, starts and announcements and not just their
 * number. Most calls are static and act on the manager that init() created; some tests destroy it
 * midway to see how those calls behave with none left. Device changes arrive through the
 * DeviceManager, partly from other threads, so several checks have to run the event loop before
 * they look.
 */
#include "fakedevice.h"
#include "fakeentryhost.h"
#include "messagecapture.h"
#include "recordingbusiness.h"

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusinessentryhost.h>
#include <core/devicemanager/devicemanager.h>

#include <utils/instancestateregistry.h>

#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Core;
using CoreTest::FakeDevice;
using CoreTest::FakeEntryHost;
using CoreTest::RecordingBusiness;

namespace {

// Writes one announcement as text, with a dash for a null business: "changed:B<-A" when B takes
// over from A, "changed:-<-B" when B goes and nothing follows.
QString describeChange(IBusiness *current, IBusiness *prev)
{
    const auto nameOf = [](IBusiness *b) { return b ? b->name() : QStringLiteral("-"); };
    return QStringLiteral("changed:%1<-%2").arg(nameOf(current), nameOf(prev));
}

} // namespace

// QTest runs private slots as tests, which is why the helper logChanges() stands in the plain
// private section above them.
class TstBusinessManager : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DeviceManager> m_devices;
    std::unique_ptr<BusinessManager> m_manager;
    // The businesses below are given the address of this list and write to it. Declared before
    // them, it is destroyed after them.
    QStringList m_log;
    std::unique_ptr<RecordingBusiness> m_a;
    std::unique_ptr<RecordingBusiness> m_b;

    // Records the manager's announcements of a new active business into the log.
    void logChanges()
    {
        // Sender and receiver live in the same thread, so the lambda runs during the emit and its
        // entry lands in its true place between the stop and start entries.
        connect(m_manager.get(), &BusinessManager::currentActivedBusinessChanged, this,
                [this](IBusiness *current, IBusiness *prev) { m_log << describeChange(current, prev); });
    }

private slots:
    void init()
    {
        // The device manager comes first and, in cleanup(), goes last, so it is there for the
        // business manager's whole life, except where a test resets that manager itself.
        m_devices = std::make_unique<DeviceManager>();
        m_manager = std::make_unique<BusinessManager>();
        m_log.clear();
        m_a = std::make_unique<RecordingBusiness>(QStringLiteral("A"), &m_log);
        m_b = std::make_unique<RecordingBusiness>(QStringLiteral("B"), &m_log);
    }

    void cleanup()
    {
        // The manager goes before the businesses it has registered. Its destructor may still stop
        // an active one, so that business has to be alive at this point.
        m_manager.reset();
        m_a.reset();
        m_b.reset();
        m_devices.reset();
        // These keys sit in a registry reached by static calls, outside both managers. Whatever a
        // test leaves there is taken out by hand so that the next one starts without it.
        for (quint64 key : Utils::InstanceStateRegistry::currentSessionOwnedUsbKeys())
            Utils::InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(key);
    }

    void builtInBusinessesAndSingleInstance()
    {
        IBusiness *mute = BusinessManager::muteBusiness();
        IBusiness *cw = BusinessManager::continuesWaveBusiness();
        QVERIFY(mute && cw);
        QCOMPARE(BusinessManager::getBusinessByName(QStringLiteral("Mute")), mute);
        QCOMPARE(BusinessManager::getBusinessByName(QStringLiteral("CW")), cw);
        // Names are matched with regard to case: "CW" is found, "cw" is not.
        QVERIFY(!BusinessManager::getBusinessByName(QStringLiteral("cw")));
        QVERIFY(BusinessManager::isBusinessRegistered(mute));
        // The built-in businesses are registered but are not entry businesses, so this list starts
        // empty while isBusinessRegistered() already says yes to Mute.
        QVERIFY(BusinessManager::registeredEntryBusinesses().isEmpty());
        QVERIFY(!BusinessManager::isBusinessRegistered(nullptr));
        {
            BusinessManager second; // inert
            QCOMPARE(BusinessManager::instance(), m_manager.get());
        }
        // The second manager has been destroyed by now, and the first one's built-in business must
        // still be there.
        QCOMPARE(BusinessManager::muteBusiness(), mute);

        // With no manager left, the static calls must fall back quietly: lookups give null or
        // false, lists and the JSON are empty, and registering, resetting or selecting does
        // nothing.
        m_manager.reset();
        QVERIFY(!BusinessManager::instance() && !BusinessManager::muteBusiness());
        BusinessManager::registerBusiness(m_a.get());
        QVERIFY(!BusinessManager::isBusinessRegistered(m_a.get()));
        QVERIFY(BusinessManager::registeredEntryBusinesses().isEmpty());
        QVERIFY(BusinessManager::toJson().isEmpty());
        BusinessManager::resetToDefault();
        BusinessManager::requestSelectBusiness(QStringLiteral("A"));
    }

    void registerTwiceGivesOneEntry()
    {
        // Of the four calls below only the first counts. The second is a repeat, Mute is
        // registered already and null is ignored, so there is one entry and one signal.
        QSignalSpy changed(m_manager.get(), &BusinessManager::entryBusinessesChanged);
        BusinessManager::registerBusiness(m_a.get());
        BusinessManager::registerBusiness(m_a.get());
        BusinessManager::registerBusiness(BusinessManager::muteBusiness());
        BusinessManager::registerBusiness(nullptr);
        QCOMPARE(BusinessManager::registeredEntryBusinesses(), QList<IBusiness *>{m_a.get()});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_a->capabilityCount, 1); // the current snapshot at once
        QVERIFY(!m_a->deviceCapabilities().open);
    }

    void switchingStopsThePreviousBeforeTheNextStarts()
    {
        BusinessManager::registerBusiness(m_a.get());
        BusinessManager::registerBusiness(m_b.get());
        // A is started before logChanges() connects, and the log is cleared afterwards, so the
        // comparison below begins with the switch itself.
        m_a->setActive(true);
        logChanges();
        connect(m_a.get(), &IBusiness::activedStateChanged, this,
                [this](bool on) { m_log << QStringLiteral("signal:A:%1").arg(on); });
        m_log.clear();

        m_b->setActive(true);
        // The order is the point: A has stopped before the change is announced, and B starts only
        // after it. There is no "signal:A:0" entry, so A is stopped without its
        // activedStateChanged reaching listeners.
        QCOMPARE(m_log, (QStringList{"stop:A", "changed:B<-A", "start:B"}));
        QVERIFY(!m_a->isActive());
        QCOMPARE(BusinessManager::activedBusiness(), m_b.get());

        // A business the manager does not know changes nothing.
        m_log.clear();
        RecordingBusiness stranger(QStringLiteral("C"), &m_log);
        // An unregistered business still starts and stops by itself, but no "changed" entry
        // appears and B stays the active one.
        stranger.setActive(true);
        stranger.setActive(false);
        QCOMPARE(m_log, (QStringList{"start:C", "stop:C"}));
        QCOMPARE(BusinessManager::activedBusiness(), m_b.get());

        m_log.clear();
        m_b->setActive(false);
        // Without a successor the order is reversed: the announcement comes first and the stop
        // second, because a business signals its new state before it stops its work.
        QCOMPARE(m_log, (QStringList{"changed:-<-B", "stop:B"}));
        QVERIFY(!BusinessManager::activedBusiness());
    }

    void unregisteringTheActiveBusinessLeavesNoneActive()
    {
        BusinessManager::registerBusiness(m_a.get());
        BusinessManager::registerBusiness(m_b.get());
        m_b->setActive(true);
        logChanges();
        m_log.clear();

        // Unregistering does what switching B off would do, with the announcement before the stop,
        // and only B leaves the entry list.
        BusinessManager::unregisterBusiness(m_b.get());
        QCOMPARE(m_log, (QStringList{"changed:-<-B", "stop:B"}));
        QVERIFY(!BusinessManager::activedBusiness());
        QVERIFY(!BusinessManager::isBusinessRegistered(m_b.get()));
        QCOMPARE(BusinessManager::registeredEntryBusinesses(), QList<IBusiness *>{m_a.get()});

        // No longer followed.
        m_log.clear();
        // B still starts when told to, but the manager has let go of it: no announcement, and no
        // active business.
        m_b->setActive(true);
        QCOMPARE(m_log, QStringList{"start:B"});
        QVERIFY(!BusinessManager::activedBusiness());
    }

    void deviceOpening_data()
    {
        QTest::addColumn<bool>("usable");
        QTest::newRow("usable capabilities") << true;
        QTest::newRow("capabilities unavailable") << false;
    }

    void deviceOpening()
    {
        QFETCH(bool, usable);
        BusinessManager::registerBusiness(m_a.get());
        m_a->setActive(true);
        m_log.clear();
        QSignalSpy ready(m_manager.get(), &BusinessManager::deviceCapabilitiesReady);
        QSignalSpy aboutToChange(m_manager.get(), &BusinessManager::deviceCapabilitiesAboutToChange);
        QSignalSpy reconciled(m_manager.get(), &BusinessManager::deviceCapabilitiesReconciled);

        // The capabilities have to be set before the device becomes current, since that step is
        // what makes the manager read and pass them on.
        auto *device = new FakeDevice(21);
        if (usable)
            device->setPlayableCapabilities();
        QVERIFY(CoreTest::makeCurrentDevice(device));

        // With unusable capabilities the business is stopped and yet isActive() stays true: it
        // remains the chosen one, just not running. Usable ones end with a start instead, and only
        // then is deviceCapabilitiesReady sent.
        QCOMPARE(m_log.last(), usable ? QStringLiteral("start:A") : QStringLiteral("stop:A"));
        QVERIFY(m_a->isActive());
        QCOMPARE(ready.count(), usable ? 1 : 0);
        QVERIFY(m_a->deviceCapabilities().open);
        QCOMPARE(m_a->capabilityThread, QThread::currentThread());
        // Opening may bring more than one change, so no exact number is asked for. What has to
        // hold is the pairing: each "about to change" is followed by one "reconciled".
        QVERIFY(aboutToChange.count() >= 1);
        QCOMPARE(reconciled.count(), aboutToChange.count());
    }

    void capabilitiesFromAnotherThreadReachBusinessesOnTheGuiThread()
    {
        BusinessManager::registerBusiness(m_a.get());
        QSignalSpy reconciled(m_manager.get(), &BusinessManager::deviceCapabilitiesReconciled);
        CurrentDeviceCapabilitySnapshot snapshot;
        // The revision differs from the snapshot handed over at registration, so this push is not
        // dropped as a repeat, and the value can be recognised on arrival.
        snapshot.capabilityRevision = 99;
        std::unique_ptr<QThread> emitter(
            QThread::create([this, snapshot] { emit m_devices->currentDeviceCapabilitiesChanged(snapshot); }));
        emitter->start();
        // Waiting here blocks the GUI thread, so the queued delivery cannot have happened yet when
        // wait() returns. The polling check that follows runs the event loop that brings it.
        QVERIFY(emitter->wait(5000));
        // One push came with the registration, the second from the other thread.
        QTRY_COMPARE(m_a->capabilityCount, 2);
        QCOMPARE(m_a->capabilityThread, QThread::currentThread());
        QCOMPARE(m_a->deviceCapabilities().capabilityRevision, quint64(99));
        QCOMPARE(reconciled.count(), 1);
    }

    void builtInBusinessConfiguresTheDevice_data()
    {
        QTest::addColumn<QString>("business");
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<QString>("mode");
        // The mode stays empty because without a device no configuration takes place to be
        // compared with it.
        QTest::newRow("CW without device") << "CW" << false << QString();
        QTest::newRow("CW") << "CW" << true << "Kestrava.Device.Mode.ContinuesWave";
        QTest::newRow("Mute") << "Mute" << true << "Kestrava.Device.Mode.Mute";
    }

    void builtInBusinessConfiguresTheDevice()
    {
        QFETCH(QString, business);
        QFETCH(bool, withDevice);
        QFETCH(QString, mode);
        FakeDevice *device = nullptr;
        if (withDevice) {
            device = new FakeDevice(5);
            QVERIFY(CoreTest::makeCurrentDevice(device));
        }
        IBusiness *builtIn = BusinessManager::getBusinessByName(business);
        QSignalSpy ended(builtIn, &IBusiness::deviceConfigurationEnd);
        // Whatever was queued on the device I/O thread before has run and answered.
        const auto drainDeviceIo = [] {
            QObject context;
            bool drained = false;
            // The answer must come without a device as well, or the first row would fail after the
            // ten seconds allowed below. The value 0 is of no use to anyone; only the arrival of
            // the answer counts.
            DeviceManager::callCurrentDevice(
                &context, [](IDevice *) { return 0; }, [&drained](int) { drained = true; });
            return QTest::qWaitFor([&drained] { return drained; }, 10000);
        };
        builtIn->onDeviceProfileChanged(); // inactive: nothing
        QVERIFY(drainDeviceIo());
        QCOMPARE(ended.count(), 0);

        builtIn->setActive(true); // under no request handed: nothing reaches the device
        QVERIFY(drainDeviceIo());
        QCOMPARE(ended.count(), 0);
        if (withDevice)
            QCOMPARE(device->callCount(QStringLiteral("configuration")), 0);
        // Once a request has been handed over, a profile change reaches the device and is answered
        // with one deviceConfigurationEnd. Without a device there is still no such signal.
        builtIn->handBridgedApplyRequest(3, TxApplyRequest());
        builtIn->onDeviceProfileChanged();
        QVERIFY(drainDeviceIo());
        QCOMPARE(ended.count(), withDevice ? 1 : 0);
        if (withDevice) {
            // Configured on the I/O thread: the GUI thread never waits for the instrument.
            QCOMPARE(device->lastCall(QStringLiteral("configuration")).thread->objectName(),
                     QStringLiteral("DeviceStatusUpdateThread"));
            QCOMPARE(device->lastProfile().mode.toString(), mode);
            // The signal carries the profile first and the error text second; the text is empty on
            // success.
            QCOMPARE(ended.at(0).at(0).value<IDevice::Profile>().mode.toString(), mode);
            QVERIFY(ended.at(0).at(1).toString().isEmpty());
            // The device now refuses the configuration. The built-in business sends no second
            // deviceConfigurationEnd for it, so the count stays at 1.
            device->setFailure(QStringLiteral("configuration"), QStringLiteral("refused"));
            builtIn->onDeviceProfileChanged();
            QVERIFY(drainDeviceIo());
            QCOMPARE(ended.count(), 1);
        }
    }

    void selectionRequests()
    {
        BusinessManager::registerBusiness(m_a.get());
        BusinessManager::registerBusiness(m_b.get());
        m_b->setActive(true);

        // Without a host nothing happens at all.
        BusinessManager::requestSelectBusiness(QStringLiteral("A"));
        // Selection is queued, so the event loop has to run before "nothing happened" means
        // anything.
        QCoreApplication::processEvents();
        QVERIFY(m_b->isActive());

        FakeEntryHost host;
        BusinessManager::attachBusinessEntryHost(&host);
        {
            // The capture lives only inside this block, so it sees the warning about the unknown
            // name and nothing from the requests around it.
            CoreTest::WarningCapture warnings;
            BusinessManager::requestSelectBusiness(QStringLiteral("Nope"));
            QCoreApplication::processEvents();
            QVERIFY(warnings.contains(
                QStringLiteral("BusinessManager::selectBusinessRequested could not find business: Nope")));
            QVERIFY(m_b->isActive());
            QVERIFY(!host.selected);
        }

        BusinessManager::requestSelectBusiness(QStringLiteral("A"));
        QVERIFY(m_b->isActive()); // queued
        QCoreApplication::processEvents();
        // Selecting A stops B and tells the host to select A, but does not activate A: after the
        // switch no business is active until something starts one.
        QVERIFY(!m_b->isActive());
        QVERIFY(!BusinessManager::activedBusiness());
        QCOMPARE(host.selected, m_a.get());
        QCOMPARE(BusinessManager::selectedEntryBusiness(), m_a.get());
    }

    void entryHost()
    {
        QSignalSpy hostChanged(m_manager.get(), &BusinessManager::entryHostChanged);
        QSignalSpy entriesChanged(m_manager.get(), &BusinessManager::entryBusinessesChanged);
        BusinessManager::registerBusiness(m_a.get());
        QVERIFY(!BusinessManager::hasEntryHost());
        // Visibility belongs to the host, so without one even a registered business counts as not
        // visible.
        QVERIFY(!BusinessManager::isEntryBusinessVisible(m_a.get()));

        auto *first = new FakeEntryHost;
        BusinessManager::attachBusinessEntryHost(first);
        // Attaching the same host again is a no-op: one reload and one signal for both calls.
        BusinessManager::attachBusinessEntryHost(first);
        QCOMPARE(first->reloads, 1);
        QCOMPARE(first->entries, QList<IBusiness *>{m_a.get()});
        QCOMPARE(hostChanged.count(), 1);

        BusinessManager::registerBusiness(m_b.get());
        QCOMPARE(first->entries, (QList<IBusiness *>{m_a.get(), m_b.get()}));
        // Registering B has been signalled too; clearing leaves only the signal for the visibility
        // change to be counted.
        entriesChanged.clear();
        BusinessManager::setEntryBusinessesVisible({m_a.get()}, false);
        QCOMPARE(entriesChanged.count(), 1);
        QVERIFY(!BusinessManager::isEntryBusinessVisible(m_a.get()));
        QVERIFY(BusinessManager::isEntryBusinessVisible(m_b.get()));
        // A has just been hidden, so B is the answer.
        QCOMPARE(BusinessManager::firstVisibleEntryBusiness({QStringLiteral("A")}), m_b.get());
        BusinessManager::setCurrentEntryBusiness(m_b.get());
        QCOMPARE(BusinessManager::currentEntryBusiness(), m_b.get());

        // A second host replaces the first without a detach signal.
        FakeEntryHost second;
        BusinessManager::attachBusinessEntryHost(&second);
        QCOMPARE(hostChanged.count(), 2);
        QCOMPARE(hostChanged.at(1).at(0).toBool(), true);
        BusinessManager::detachBusinessEntryHost(first); // not attached: nothing
        QVERIFY(BusinessManager::hasEntryHost());
        // The deleted host has already been replaced. Its destruction must not detach the second
        // one.
        delete first;
        QVERIFY(BusinessManager::hasEntryHost());
        // Null means whichever host is attached, whereas a pointer to some other host, as above,
        // is ignored.
        BusinessManager::detachBusinessEntryHost(nullptr);
        QVERIFY(!BusinessManager::hasEntryHost());
        QCOMPARE(hostChanged.count(), 3);
        QVERIFY(!BusinessManager::currentEntryBusiness());

        // A host that goes away detaches itself.
        auto *third = new FakeEntryHost;
        BusinessManager::attachBusinessEntryHost(third);
        delete third;
        QVERIFY(!BusinessManager::hasEntryHost());
        QCOMPARE(hostChanged.last().at(0).toBool(), false);
        BusinessManager::setEntryBusinessSelected(m_a.get(), true); // no host: nothing
    }

    void profilesAndReset()
    {
        BusinessManager::registerBusiness(m_a.get());
        BusinessManager::registerBusiness(m_b.get());
        // Only A gets a profile. B's is empty, and an empty profile leaves no key in the JSON, so
        // "A" is the only one expected.
        m_a->profile = {{"Rate", 1000}, {"Shape", "Sine"}};
        const QJsonObject json = BusinessManager::toJson();
        QCOMPARE(json.keys(), QStringList{"A"});
        QCOMPARE(json.value("A").toObject().value("Rate").toInt(), 1000);

        m_a->setActive(true);
        m_log.clear();
        BusinessManager::resetToDefault();
        // The active business is stopped before anything is reset; the resets then follow in the
        // order of registration.
        QCOMPARE(m_log, (QStringList{"stop:A", "reset:A", "reset:B"}));
        QVERIFY(!BusinessManager::activedBusiness());
    }

    void destructionKeepsPluginBusinessesAndStopsOnce()
    {
        BusinessManager::registerBusiness(m_a.get());
        BusinessManager::registerBusiness(m_b.get());
        m_a->setActive(true);
        FakeEntryHost host;
        BusinessManager::attachBusinessEntryHost(&host);
        bool hostDetached = false;
        // The flag outlives the manager, which is destroyed further down in this same function, so
        // the lambda can still write to it during the destructor.
        connect(m_manager.get(), &BusinessManager::entryHostChanged, this,
                [&](bool available) { hostDetached = !available; });
        // The QPointers turn null when their objects are deleted, which shows that the built-in
        // businesses belong to the manager. A and B belong to the test and must survive it.
        QPointer<IBusiness> mute = BusinessManager::muteBusiness();
        QPointer<IBusiness> cw = BusinessManager::continuesWaveBusiness();
        const int stopsBefore = m_a->stopCount;

        m_manager.reset();
        QVERIFY(hostDetached);
        QVERIFY(!mute && !cw);
        // Exactly one more stop for the active A; B never ran and must not be stopped.
        QCOMPARE(m_a->stopCount, stopsBefore + 1);
        QVERIFY(!m_a->isActive());
        QCOMPARE(m_b->stopCount, 0);
        QVERIFY(!BusinessManager::instance() && !BusinessManager::activedBusiness());
    }

    void businessDestroyedWhileRegistered()
    {
        BusinessManager::registerBusiness(m_a.get());
        BusinessManager::registerBusiness(m_b.get());
        FakeEntryHost host;
        BusinessManager::attachBusinessEntryHost(&host);
        m_a->setActive(true);
        // A is deleted while it is both active and registered. The manager has to forget it
        // everywhere: as the active business, in the lookup by name, in the entry list and in the
        // host's copy of that list.
        m_a.reset();
        QVERIFY(!BusinessManager::activedBusiness());
        QVERIFY(!BusinessManager::getBusinessByName(QStringLiteral("A")));
        QCOMPARE(BusinessManager::registeredEntryBusinesses(), QList<IBusiness *>{m_b.get()});
        QCOMPARE(host.entries, QList<IBusiness *>{m_b.get()});
        m_manager.reset(); // must not touch the deleted business
    }
};

QTEST_MAIN(TstBusinessManager)
#include "tst_businessmanager.moc"
