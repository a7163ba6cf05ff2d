#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <vyrn/scanner/vyrndevicescanner.h>

#include <core/devicemanager/devicemanager.h>
#include <usbfrontend.h>

#include <QtTest>

using namespace Core;
using Vyrn::VYRNDeviceScanner;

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
        QVERIFY(discovered.wait(2000));
        scanner.stop();
        QCOMPARE(stopped.count(), 1);
        scanner.stop();
        QCOMPARE(stopped.count(), 1);
    }

    void listsUsbInstrumentsAndReusesHeldObjects()
    {
        CoreTest::CoreServicesFixture core;
        VirtualClock clock;
        CalFileFixture calFiles(132, kModelLimits);
        emulator::InstrumentCore instrument;
        instrument.setIdentity(132, kUid, 0xCAFE);
        emulator::UsbFrontEnd usb;
        usb.attach(instrument);
        usb.install();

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

};

QTEST_MAIN(tst_VyrnDeviceScanner)
#include "tst_vyrndevicescanner.moc"
