#include "deviceioturn.h"
#include "fakedevice.h"
#include "fakescanner.h"
#include "messagecapture.h"

#include <core/devicemanager/devicemanager.h>

#include <utils/instancestateregistry.h>

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Core;
using CoreTest::FakeDevice;
using CoreTest::FakeScanner;
using CoreTest::OperationGate;
using CoreTest::WarningCapture;
using Utils::InstanceStateRegistry;

namespace {

constexpr int PollMs = 40;
constexpr int HoldBackMs = 400;

const QString OpenOp = QStringLiteral("open");

// Collects polled statuses on the test's thread: the poll emits them on the device
// I/O thread, where a signal spy would fill its list while the test reads it.
class StatusRecorder : public QObject
{
public:
    explicit StatusRecorder(DeviceManager *manager)
    {
        connect(manager, &DeviceManager::deviceRealTimeStatusUpdated, this,
                [this](const DeviceRealTimeStatus &status) { statuses.append(status); }, Qt::QueuedConnection);
    }

    QList<DeviceRealTimeStatus> statuses;
};

} // namespace

class TstDeviceIoWorker : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DeviceManager> m_manager;

    FakeDevice *registered(quint64 uid, const QString &iface = QStringLiteral("USB"))
    {
        auto *device = new FakeDevice(uid, iface);
        if (iface == QLatin1String("ETH")) {
            device->setManagedByScanner(false);
            device->setEthEndpoint(QStringLiteral("192.0.2.10"), 5000);
        }
        DeviceManager::registerDevice(device);
        return device;
    }

    void openAsCurrent(FakeDevice *device)
    {
        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(device);
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(1).toBool());
    }

private slots:
    void init()
    {
        for (quint64 key : InstanceStateRegistry::currentSessionOwnedUsbKeys())
            InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(key);
        DeviceManager::Timing timing;
        timing.statusPollMs = PollMs;
        timing.openFailureHoldBackMs = HoldBackMs;
        m_manager = std::make_unique<DeviceManager>(nullptr, timing);
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
    }

    void cleanup() { m_manager.reset(); }

    void supersededSwitch()
    {
        FakeDevice *a = registered(1);
        FakeDevice *b = registered(2);
        OperationGate gate;
        a->setGate(OpenOp, gate);
        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);
        QSignalSpy invalidated(m_manager.get(), &DeviceManager::deviceSwitchInvalidated);

        const quint64 first = DeviceManager::setCurrentDevice(a);
        QTRY_COMPARE(a->callCount(OpenOp), 1); // A's open is running
        const quint64 second = DeviceManager::setCurrentDevice(b);
        gate.release();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(invalidated.count(), 1);
        QCOMPARE(invalidated.at(0).at(0).toULongLong(), first);
        QCOMPARE(invalidated.at(0).at(1).value<IDevice *>(), a);
        QCOMPARE(invalidated.at(0).at(2).toString(),
                 QStringLiteral("The device switch result was superseded by a newer request."));
        QCOMPARE(finished.at(0).at(0).value<IDevice *>(), b);
        QVERIFY(second > first);
        QCOMPARE(DeviceManager::currentDevice(), b);
        QVERIFY(!InstanceStateRegistry::currentSessionOwnedUsbKeys().contains(1));
    }

    void oldDeviceRetainedWhileSwitching()
    {
        FakeDevice *a = registered(1);
        FakeDevice *b = registered(2);
        openAsCurrent(a);
        WarningCapture log;
        openAsCurrent(b);
        QVERIFY(a->isOpen());
        QCOMPARE(a->callCount(QStringLiteral("closeForSwitch")), 0);
        QVERIFY(log.contains(QStringLiteral("DeviceManager: retaining current device for switch; requestId=")));
        // A stays open, so its key stays owned next to B's.
        QCOMPARE(InstanceStateRegistry::currentSessionOwnedUsbKeys(), QSet<quint64>({1, 2}));
        QCOMPARE(InstanceStateRegistry::currentSessionState(), int(InstanceStateRegistry::UsbAttached));
    }

    void busDisconnectOpenFailureIsHeldBack()
    {
        FakeDevice *device = registered(1);
        device->setFailure(OpenOp, QStringLiteral("device vanished during open"));
        DeviceRealTimeStatus status;
        status.errorCode = -8;
        device->setRealTimeStatus(status);
        QSignalSpy messages(m_manager.get(), &DeviceManager::systemMessage);
        QSignalSpy finished(m_manager.get(), &DeviceManager::deviceSwitchFinished);

        DeviceManager::setCurrentDevice(device);
        QTRY_COMPARE(finished.count(), 1);
        QTRY_VERIFY(device->callCount(OpenOp) >= 3); // the poll keeps reopening it
        QCOMPARE(messages.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, HoldBackMs * 10);
        QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("Device Open Failed"));
        QCOMPARE(messages.at(0).at(2).toString(), QStringLiteral("device vanished during open"));
        QCOMPARE(int(messages.at(0).at(0).value<MessageLevel>()), 2);
        // The polls go on reopening it: their failures taken, and past a hold-back any of
        // them began.
        const int opens = device->callCount(OpenOp);
        QTRY_VERIFY(device->callCount(OpenOp) >= opens + 2);
        QVERIFY(CoreTest::waitForDeviceIoTurn());
        QVERIFY(TestSupport::waitForTurn(HoldBackMs * 2));
        QCOMPARE(messages.count(), 1);
    }

    void otherOpenFailureShownAtOnceAndOnce()
    {
        FakeDevice *device = registered(1);
        device->setFailure(OpenOp, QStringLiteral("access denied"));
        QSignalSpy messages(m_manager.get(), &DeviceManager::systemMessage);
        DeviceManager::setCurrentDevice(device);
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, HoldBackMs / 2);
        QTRY_VERIFY(device->callCount(OpenOp) >= 4); // reopened on every poll tick
        QCOMPARE(messages.count(), 1);

        // An Ethernet device's failure is shown at once too, and it is not polled.
        FakeDevice *eth = registered(9, QStringLiteral("ETH"));
        eth->setFailure(OpenOp, QStringLiteral("unreachable"));
        DeviceRealTimeStatus status;
        status.errorCode = -8;
        eth->setRealTimeStatus(status);
        DeviceManager::setCurrentDevice(eth);
        QTRY_COMPARE(messages.count(), 2);
        // Past the poll's next ticks, where it would have reopened it.
        QVERIFY(CoreTest::waitForDeviceIoTurn(PollMs * 4));
        QCOMPARE(eth->callCount(OpenOp), 1);
    }

    void closedDeviceIsLost_data()
    {
        QTest::addColumn<QString>("iface");
        QTest::newRow("Ethernet") << QStringLiteral("ETH");
        QTest::newRow("USB") << QStringLiteral("USB");
    }
    // An open device found closed by the poll (lost in a send or a switch step) ends like
    // any loss, USB or Ethernet: announced once, dropped through the one disconnect path,
    // not reopened nor kept with the poll off.
    void closedDeviceIsLost()
    {
        QFETCH(QString, iface);
        FakeScanner scanner;
        DeviceManager::registerScanner(&scanner);
        FakeDevice *device = registered(9, iface);
        std::atomic<bool> destroyed{false};
        device->setOnDestroyed([&destroyed] { destroyed = true; });
        openAsCurrent(device);
        QTRY_VERIFY(device->callCount(QStringLiteral("updateRealTimeStatus")) >= 2);
        QSignalSpy lost(m_manager.get(), &DeviceManager::currentDeviceLost);
        QSignalSpy openState(m_manager.get(), &DeviceManager::currentDeviceOpenStateChanged);
        device->setOpenState(false);
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(lost.at(0).at(0).value<IDevice *>(), device);
        QTRY_VERIFY(destroyed.load());
        QVERIFY(!DeviceManager::currentDevice());
        QVERIFY(DeviceManager::allDevices().isEmpty());
        QCOMPARE(openState.count(), 1);
        QCOMPARE(openState.at(0).at(0).toBool(), false);
        // A USB instrument comes back through scanning.
        QCOMPARE(scanner.calls(), iface == QLatin1String("USB") ? QStringList{QStringLiteral("start")} : QStringList());
        QCOMPARE(lost.count(), 1);
    }

    // The current USB device that the scanner no longer lists is lost the same way, once,
    // however the poll and the scan race for it.
    void unlistedCurrentDeviceIsLost()
    {
        FakeScanner scanner;
        DeviceManager::registerScanner(&scanner);
        FakeDevice *device = registered(9);
        FakeDevice *other = registered(10);
        std::atomic<bool> destroyed{false};
        device->setOnDestroyed([&destroyed] { destroyed = true; });
        openAsCurrent(device);
        QSignalSpy lost(m_manager.get(), &DeviceManager::currentDeviceLost);
        device->setOpenState(false); // the poll finds it closed too
        scanner.announce({other});
        QTRY_VERIFY(destroyed.load());
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.at(0).at(0).value<IDevice *>(), device);
        QVERIFY(!DeviceManager::currentDevice());
        QCOMPARE(DeviceManager::allDevices(), QList<IDevice *>{other});
        QCoreApplication::processEvents(); // what a poll before the deletion handed over
        QCOMPARE(lost.count(), 1);
    }

    void lostDeviceIsRemovedOnTheGuiThread()
    {
        FakeScanner scanner;
        DeviceManager::registerScanner(&scanner);
        FakeDevice *device = registered(1);
        // Shared, as a failed check may leave the device to be deleted after this function.
        const auto destroyed = std::make_shared<std::atomic<bool>>(false);
        device->setOnDestroyed([destroyed] { *destroyed = true; });
        openAsCurrent(device);
        StatusRecorder recorder(m_manager.get());
        QTRY_VERIFY(!recorder.statuses.isEmpty());
        QCOMPARE(recorder.statuses.at(0).uidStamp, quint64(1));

        std::atomic<QThread *> capabilityThread{nullptr};
        connect(m_manager.get(), &DeviceManager::currentDeviceCapabilitiesChanged, this,
                [&capabilityThread] { capabilityThread = QThread::currentThread(); }, Qt::DirectConnection);
        WarningCapture log;
        DeviceRealTimeStatus lost;
        lost.connected = false;
        device->setRealTimeStatus(lost);
        QTRY_VERIFY(*destroyed);
        QVERIFY(!DeviceManager::currentDevice());
        QVERIFY(DeviceManager::allDevices().isEmpty());
        QCOMPARE(capabilityThread.load(), QThread::currentThread());
        QCOMPARE(scanner.calls(), QStringList{QStringLiteral("start")});
        QVERIFY(log.contains(QStringLiteral("runtime disconnect detected; source=status-poll; uid=1")));
        QVERIFY(log.contains(QStringLiteral("connected=false, errorCode=0, warningCode=0")));
    }

    void deviceOutlivesRunningOperation()
    {
        FakeDevice *device = registered(1);
        device->setPlayableCapabilities();
        openAsCurrent(device);
        DeviceManager::stopStatusUpdates();
        // Shared, as a failed check may leave the device to be deleted after this function.
        const auto destroyed = std::make_shared<std::atomic<bool>>(false);
        device->setOnDestroyed([destroyed] { *destroyed = true; });
        OperationGate gate;
        device->setGate(QStringLiteral("configuration"), gate);

        const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
        TxApplyJob job;
        job.request.uid = snapshot.deviceUid;
        job.request.capabilityRevision = snapshot.capabilityRevision;
        job.request.pipeline = TxPipelineKind::FixedCw;
        QSignalSpy applied(m_manager.get(), &DeviceManager::txApplyFinished);
        QVERIFY(DeviceManager::submitTxApply(job));
        QTRY_COMPARE(device->callCount(QStringLiteral("configuration")), 1);

        DeviceManager::unregisterDevice(device); // while the apply is inside the device
        QVERIFY(TestSupport::waitForTurn()); // where a deletion left for later would have run
        QVERIFY(!*destroyed);
        gate.release();
        QTRY_VERIFY(*destroyed);
        QTRY_COMPARE(applied.count(), 1);
    }

    void firmwareUpdateDisconnect()
    {
        FakeDevice *a = registered(1);
        FakeDevice *b = registered(2);
        openAsCurrent(a);
        b->setOpenState(true);
        QSignalSpy disconnected(m_manager.get(), &DeviceManager::currentDeviceDisconnectFinished);
        DeviceManager::disconnectDevicesForFirmwareUpdate({b, b});
        QTRY_COMPARE(disconnected.count(), 1);
        QVERIFY(!a->isOpen() && !b->isOpen());
        QCOMPARE(b->callCount(QStringLiteral("close")), 1);
        QVERIFY(!DeviceManager::currentDevice());
    }
};

QTEST_GUILESS_MAIN(TstDeviceIoWorker)
#include "tst_deviceioworker.moc"
