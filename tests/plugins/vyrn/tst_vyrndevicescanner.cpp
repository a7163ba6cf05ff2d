#include "coreservicesfixture.h"
#include "signalwait.h"
#include "vyrnrig.h"

#include <vyrn/scanner/vyrndevicescanner.h>

#include <core/devicemanager/devicemanager.h>

#include <QThread>
#include <QtTest>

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
        }
        return FancyDevice::isOpen();
    }

    QThread *scanningThread = nullptr;
    mutable int guardedChecks = 0;
    mutable int unguardedChecks = 0;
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
        VYRNDeviceScanner scanner(nullptr, 10);
        QSignalSpy discovered(&scanner, &VYRNDeviceScanner::devicesDiscovered);
        QSignalSpy stopped(&scanner, &VYRNDeviceScanner::stopped);
        {
            QMutexLocker busy(&Vyrn::deviceAccessMutex()); // an open in progress
            scanner.start();
            QTest::qWait(150);
            QCOMPARE(discovered.count(), 0);
        }
        QVERIFY(TestSupport::waitForSignals(discovered, 1, 2000));
        scanner.stop();
        QCOMPARE(stopped.count(), 1);
        scanner.stop();
        QCOMPARE(stopped.count(), 1);
    }

    void listsUsbInstrumentsAndReusesHeldObjects()
    {
        CoreTest::CoreServicesFixture core;
        // This manager must not open the registered device on its I/O thread behind the test's back.
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        VirtualClock clock;
        CalFileFixture calFiles(132, kModelLimits);
        UsbInstrument instrument;

        VYRNDeviceScanner scanner;
        const QList<IDevice *> first = scanner.scan();
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.first()->deviceInfo().DeviceUID, kUid);
        QVERIFY(!first.first()->isOpen());

        DeviceManager::registerDevice(first.first()); // the manager owns it from here
        QCOMPARE(scanner.scan(), first);
        DeviceManager::unregisterDevice(first.first());
        QTRY_VERIFY(DeviceManager::allDevices().isEmpty());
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
        QCOMPARE(scanner.scan(), QList<IDevice *>{held});
        held->scanningThread = nullptr;
        QCOMPARE(held->deviceNumber(), 0); // the listing's number replaced the old one
        QCOMPARE(held->guardedChecks, 1);
        QCOMPARE(held->unguardedChecks, 0);
        DeviceManager::unregisterDevice(held);
        QTRY_VERIFY(DeviceManager::allDevices().isEmpty());
    }
};

QTEST_MAIN(tst_VyrnDeviceScanner)
#include "tst_vyrndevicescanner.moc"
