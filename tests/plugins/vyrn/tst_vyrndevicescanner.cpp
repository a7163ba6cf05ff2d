#include "coreservicesfixture.h"
#include "deviceioturn.h"
#include "signalwait.h"
#include "vyrnrig.h"

#include <vyrn/scanner/vyrndevicescanner.h>

#include <core/devicemanager/devicemanager.h>

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Core;
using Vyrn::VYRNDeviceScanner;

namespace {

// Notes, on the thread that scans, whether the access mutex is held when the scanner
// asks a held device whether it is open, right before it rewrites its USB identity.
class WatchingDevice final : public Vyrn::FancyDevice
{
public:
    bool isOpen() const override
    {
        if (QThread::currentThread() == scanningThread) {
            QMutex &access = Vyrn::deviceAccessMutex();
            if (access.tryLock()) {
                ++unguardedChecks;
                access.unlock();
            } else {
                ++guardedChecks;
            }
            if (onScanCheck && !scanCheckRan) {
                scanCheckRan = true;
                onScanCheck();
            }
        }
        return FancyDevice::isOpen();
    }

    ~WatchingDevice() override
    {
        if (onDestroyed)
            onDestroyed();
    }

    QThread *scanningThread = nullptr;
    mutable int guardedChecks = 0;
    mutable int unguardedChecks = 0;
    std::function<void()> onScanCheck; // run at the scanner's first check, on its thread
    mutable bool scanCheckRan = false;
    std::function<void()> onDestroyed;
};

} // namespace

class tst_VyrnDeviceScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
    }

    void publishesNothingWhileTheAccessMutexIsHeld()
    {
        CoreTest::CoreServicesFixture core;
        constexpr int kScanMs = 10;
        VYRNDeviceScanner scanner(nullptr, kScanMs);
        TestSupport::SignalCounter discovered(&scanner, &VYRNDeviceScanner::devicesDiscovered);
        QSignalSpy stopped(&scanner, &VYRNDeviceScanner::stopped);
        {
            QMutexLocker busy(&Vyrn::deviceAccessMutex()); // an open in progress
            scanner.start();
            // Past the scan thread's next few scans.
            auto *scanThread = scanner.findChild<QThread *>();
            QVERIFY(scanThread);
            QVERIFY(TestSupport::waitForThreadTimers(scanThread, 5 * kScanMs));
            QCOMPARE(discovered.count(), 0);
        }
        QVERIFY(TestSupport::waitForSignals(discovered, 1, 2000));
        scanner.stop();
        QCOMPARE(stopped.count(), 1);
        scanner.stop();
        QCOMPARE(stopped.count(), 1);
    }

    // New instruments come as objects made by the scan, held ones by UID only: the result
    // may arrive after the manager dropped them.
    void listsUsbInstrumentsAndNamesHeldOnesByUid()
    {
        CoreTest::CoreServicesFixture core;
        // This manager must not open the registered device on its I/O thread behind the test's back.
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        VirtualClock clock;
        CalFileFixture calFiles(132, kModelLimits);
        UsbInstrument instrument;

        VYRNDeviceScanner scanner;
        const QList<ScannedDevice> first = scanner.scan();
        QCOMPARE(first.size(), 1);
        IDevice *created = first.first().created;
        QVERIFY(created);
        QCOMPARE(created->deviceInfo().DeviceUID, kUid);
        QVERIFY(!created->isOpen());

        DeviceManager::registerDevice(created); // the manager owns it from here
        QCOMPARE(scanner.scan(), QList<ScannedDevice>({{kUid, nullptr}}));
        DeviceManager::unregisterDevice(created);
        QTRY_VERIFY(DeviceManager::allDevices().isEmpty());
    }

    // The scan holds a lease on each held device while it rewrites its identity: one
    // dropped in the middle of the scan is deleted only once the scan is done with it.
    void aDeviceDroppedDuringTheScanLivesUntilTheScanIsDone()
    {
        CoreTest::CoreServicesFixture core;
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        VirtualClock clock;
        CalFileFixture calFiles(132, kModelLimits);
        UsbInstrument instrument;

        auto *held = new WatchingDevice; // the manager owns it once registered
        held->setUsbIdentity(instrument.listed(), 0);
        bool destroyed = false;
        bool destroyedDuringScan = true;
        bool deletionWaited = false;
        held->onDestroyed = [&destroyed] { destroyed = true; };
        DeviceManager::registerDevice(held);
        held->onScanCheck = [&] {
            DeviceManager::unregisterDevice(held);
            // The deletion, on the I/O thread, comes to the device and waits for the scan's lease.
            deletionWaited = QTest::qWaitFor([&] { return DeviceManager::deletionAwaitsLeases(held); }, 10000);
            destroyedDuringScan = destroyed;
        };

        VYRNDeviceScanner scanner;
        held->scanningThread = QThread::currentThread();
        QCOMPARE(scanner.scan(), QList<ScannedDevice>({{kUid, nullptr}}));
        QVERIFY(deletionWaited);
        QVERIFY(!destroyedDuringScan);
        QTRY_VERIFY(destroyed);
    }

    // An open takes the access mutex: a held device's identity is rewritten only while
    // the scanner holds it, never in the gap after the listing.
    void heldIdentityIsRewrittenUnderTheAccessMutex()
    {
        CoreTest::CoreServicesFixture core;
        // This manager must not open the registered device on its I/O thread behind the test's back.
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        VirtualClock clock;
        CalFileFixture calFiles(132, kModelLimits);
        UsbInstrument instrument;

        const device_info listed = instrument.listed();
        QCOMPARE(listed.uid, kUid);
        auto *held = new WatchingDevice; // the manager owns it once registered
        held->setUsbIdentity(listed, 3);
        DeviceManager::registerDevice(held);

        VYRNDeviceScanner scanner;
        held->scanningThread = QThread::currentThread();
        QCOMPARE(scanner.scan(), QList<ScannedDevice>({{kUid, nullptr}}));
        held->scanningThread = nullptr;
        QCOMPARE(held->deviceNumber(), 0); // the listing's number replaced the old one
        QCOMPARE(held->guardedChecks, 1);
        QCOMPARE(held->unguardedChecks, 0);
        DeviceManager::unregisterDevice(held);
        QTRY_VERIFY(DeviceManager::allDevices().isEmpty());
    }

    // An instrument listed without identity is opened (and so preset) on the device I/O
    // thread, never by the scanner's; one that opens all the same stops the scanning with
    // the enumeration error.
    void anInstrumentWithoutIdentityIsProbedOnTheDeviceIoThread()
    {
        CoreTest::CoreServicesFixture core;
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        VirtualClock clock;
        CalFileFixture calFiles(132, kModelLimits);
        UsbInstrument instrument;
        emulator::OpenInfo blank = instrument.core.openInfo();
        const char serial[] = "000_00000000000000000000000";
        std::copy(serial, serial + sizeof serial, blank.identity.begin() + 30);
        instrument.core.setOpenInfo(blank);
        const device_info listed = instrument.listed();
        QVERIFY(listed.uid == 0 && listed.uid2 == 0 && listed.device_type == 0);

        CommandThreads commands;
        VYRNDeviceScanner scanner(nullptr, 10);
        // The manager takes what the scans publish, and its enumeration mode stops them.
        DeviceManager::registerScanner(&scanner);
        const auto restore = qScopeGuard([&scanner] {
            DeviceManager::unregisterScanner(&scanner);
            DeviceManager::setFirmwareUpdateDisconnectMode(false);
        });
        scanner.start();
        QTRY_VERIFY_WITH_TIMEOUT(DeviceManager::firmwareUpdateDisconnectMode(), 10000);
        scanner.stop();
        QVERIFY(CoreTest::waitForDeviceIoTurn());
        QVERIFY(commands.count() > 0); // the open's preset, and the close's
        QVERIFY2(commands.offTheDeviceIoThread().isEmpty(),
                 qPrintable(commands.offTheDeviceIoThread().join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(tst_VyrnDeviceScanner)
#include "tst_vyrndevicescanner.moc"
