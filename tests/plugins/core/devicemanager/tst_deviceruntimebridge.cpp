/*
 * Drives DeviceRuntimeBridge from outside and checks what it leaves behind after a device opens,
 * reports status or goes away. A fake device is made current through DeviceManager, or a status is
 * emitted on the manager. The tests then read the published properties, the trigger source list in
 * CommonDeviceProfile and the stored settings file. Every test runs on its own settings directory
 * and services, built in init() and torn down in cleanup().
 */
#include "../fixtures/coreservicesfixture.h"
#include "../fixtures/fakedevice.h"
#include "../fixtures/recordingbusiness.h"

#include <QCoreApplication>
#include <core/businesses/businessmanager.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/sessionwriter.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/deviceruntimebridge.h>
#include <core/txpipeline/devicefeatureids.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <utils/settings.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Core;
using Core::Internal::CommonDeviceProfile;
using Core::Internal::DeviceRuntimeBridge;
using CoreTest::FakeDevice;
using CoreTest::FakeFeatureSpec;

namespace {

// Null comes back both when no property has that name and when its value holds another type.
// Callers that dereference the result directly therefore count on something having been published
// already.
template<typename T>
QSharedPointer<T> published(const char *name)
{
    const QPointer<PropertySystem::IProperty> property =
        PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name));
    return property ? property->value().value<QSharedPointer<T>>() : QSharedPointer<T>();
}

class StreamingBusiness : public CoreTest::RecordingBusiness
{
public:
    StreamingBusiness() : RecordingBusiness(QStringLiteral("Streamer")) {}
    BasebandProviderKind providerKind() const override { return BasebandProviderKind::Streaming; }
};

} // namespace

class tst_DeviceRuntimeBridge : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openPublishesAndAnnounces();
    void recordsLastConnection_data();
    void recordsLastConnection();
    void statusStamps();
    void noSpecRefreshWhileStreaming();
    void closePublishesEmptyState();

private:
    FakeDevice *openDevice(FakeDevice *device);

    // Declared in the order init() builds them, so implicit destruction also runs backwards:
    // services, settings, then the directory holding the file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Utils::Settings> m_settings;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
};

void tst_DeviceRuntimeBridge::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<Utils::Settings>(m_dir->filePath(QStringLiteral("device.ini")));
    // Setting an invalid QVariant removes the dynamic property, so a count left by a
    // recordsLastConnection row does not reach the next test.
    QCoreApplication::instance()->setProperty("Kestrava.OtherInstanceCount", QVariant());
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
    QVERIFY(DeviceRuntimeBridge::instance());
}

void tst_DeviceRuntimeBridge::cleanup()
{
    // The services go first because the bridge instance ends with them, which the next line
    // checks.
    m_services.reset();
    QVERIFY(!DeviceRuntimeBridge::instance());
    m_settings.reset();
    m_dir.reset();
}

// Gives the device two trigger sources before it becomes current. Later tests empty the device's
// list and read the profile's size: still 2 means no refresh took place, 0 means one did. Returns
// null when the device could not be made current.
FakeDevice *tst_DeviceRuntimeBridge::openDevice(FakeDevice *device)
{
    device->setTriggerSourceSpecs({FakeFeatureSpec(FeatureIds::TriggerSourceBus),
                                   FakeFeatureSpec(FeatureIds::TriggerSourceExternal)});
    if (!CoreTest::makeCurrentDevice(device))
        return nullptr;
    return device;
}

void tst_DeviceRuntimeBridge::openPublishesAndAnnounces()
{
    // The spy must exist before the device opens, or an early announcement would be missed.
    QSignalSpy connected(DeviceRuntimeBridge::instance(), &DeviceRuntimeBridge::deviceConnected);
    auto *device = new FakeDevice(0x1234);
    QVERIFY(openDevice(device));
    QTRY_COMPARE(connected.count(), 1);
    const auto info = connected.first().first().value<QSharedPointer<DeviceInfo>>();
    QVERIFY(info);
    QCOMPARE(info->DeviceUID, quint64(0x1234));
    // The very object announced is the one published.
    QCOMPARE(published<DeviceInfo>("DeviceInfo").data(), info.data());
    QCOMPARE(CommonDeviceProfile::tgSrcList().size(), 2);
}

void tst_DeviceRuntimeBridge::recordsLastConnection_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<int>("otherInstances");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("address");

    // The last two columns are the expected stored values, with empty meaning that nothing was
    // recorded. The last row differs from the first only in its count of 1, and that alone leaves
    // both empty.
    QTest::newRow("usb") << true << quint16(0) << 0 << "USB" << "";
    QTest::newRow("eth") << false << quint16(5000) << 0 << "ETH" << "10.0.0.7";
    QTest::newRow("eth without port") << false << quint16(0) << 0 << "" << "";
    QTest::newRow("other instance running") << true << quint16(0) << 1 << "" << "";
}

void tst_DeviceRuntimeBridge::recordsLastConnection()
{
    QFETCH(bool, usb);
    QFETCH(quint16, port);
    QFETCH(int, otherInstances);
    // Set before the device opens, so the count is in place when the connection would be recorded.
    QCoreApplication::instance()->setProperty("Kestrava.OtherInstanceCount", otherInstances);
    auto *device = new FakeDevice(7, usb ? QStringLiteral("USB") : QStringLiteral("ETH"));
    device->setManagedByScanner(usb);
    if (!usb)
        device->setEthEndpoint(QStringLiteral("10.0.0.7"), port);
    QVERIFY(openDevice(device));
    QTRY_VERIFY(published<DeviceInfo>("DeviceInfo")->DeviceUID == 7);

    Core::Internal::waitForSessionWrites(); // Device.ini's keys go through the session's writer
    QSettings stored(m_dir->filePath(QStringLiteral("device.ini")), QSettings::IniFormat);
    // QTEST compares with the named column of the current row. A key that was not written reads as
    // an empty string and so matches the empty rows.
    QTEST(stored.value(QStringLiteral("Device/Interface")).toString(), "interface");
    QTEST(stored.value(QStringLiteral("Device/Address")).toString(), "address");
}

// With device 0x55 open, a status stamped 0x66 is ignored, while one with the default stamp or
// with 0x55 is published.
void tst_DeviceRuntimeBridge::statusStamps()
{
    auto *device = new FakeDevice(0x55);
    QVERIFY(openDevice(device));
    DeviceManager *manager = DeviceManager::instance();

    DeviceRealTimeStatus foreign;
    foreign.temperature = 70;
    foreign.uidStamp = 0x66;
    // Emptied before the foreign status, so a refresh wrongly caused by it would show as 0 instead
    // of 2.
    device->setTriggerSourceSpecs({});
    emit manager->deviceRealTimeStatusUpdated(foreign);
    QCOMPARE(published<DeviceRealTimeStatus>("DeviceRealTimeStatus")->temperature, 0.0);
    QCOMPARE(CommonDeviceProfile::tgSrcList().size(), 2);

    DeviceRealTimeStatus unstamped;
    unstamped.temperature = 41;
    emit manager->deviceRealTimeStatusUpdated(unstamped);
    QCOMPARE(published<DeviceRealTimeStatus>("DeviceRealTimeStatus")->temperature, 41.0);
    QCOMPARE(CommonDeviceProfile::tgSrcList().size(), 0);

    DeviceRealTimeStatus own;
    own.temperature = 42;
    own.uidStamp = 0x55;
    emit manager->deviceRealTimeStatusUpdated(own);
    QCOMPARE(published<DeviceRealTimeStatus>("DeviceRealTimeStatus")->temperature, 42.0);
}

// While a streaming business is active, a status is still published (33 degrees) but the trigger
// sources are not read again, so the list keeps its 2 entries although the device now has none.
void tst_DeviceRuntimeBridge::noSpecRefreshWhileStreaming()
{
    StreamingBusiness streamer;
    BusinessManager::registerBusiness(&streamer);
    auto *device = new FakeDevice(0x77);
    QVERIFY(openDevice(device));
    // Activated only after the open, which has already filled the list with the two entries
    // checked below.
    streamer.setActive(true);
    QCOMPARE(BusinessManager::activedBusiness(), &streamer);

    device->setTriggerSourceSpecs({});
    DeviceRealTimeStatus status;
    status.temperature = 33;
    emit DeviceManager::instance()->deviceRealTimeStatusUpdated(status);
    QCOMPARE(published<DeviceRealTimeStatus>("DeviceRealTimeStatus")->temperature, 33.0);
    QCOMPARE(CommonDeviceProfile::tgSrcList().size(), 2);
    BusinessManager::unregisterBusiness(&streamer);
}

void tst_DeviceRuntimeBridge::closePublishesEmptyState()
{
    auto *device = new FakeDevice(0x99);
    QVERIFY(openDevice(device));
    // A non-default status comes first, so the comparison after closing proves a reset and not
    // merely an untouched default.
    DeviceRealTimeStatus status;
    status.temperature = 50;
    emit DeviceManager::instance()->deviceRealTimeStatusUpdated(status);

    DeviceManager::setCurrentDevice(nullptr);
    // Waits for the close to take effect; the checks below rely on the empty state being published
    // by then.
    QTRY_COMPARE(published<DeviceInfo>("DeviceInfo")->DeviceUID, quint64(0));
    QVERIFY(!published<DeviceInfo>("DeviceInfo")->connected);
    // Compares the status objects themselves, not the pointers.
    QVERIFY(*published<DeviceRealTimeStatus>("DeviceRealTimeStatus") == DeviceRealTimeStatus());
    QCOMPARE(CommonDeviceProfile::tgSrcList().size(), 0);
}

QTEST_MAIN(tst_DeviceRuntimeBridge)

#include "tst_deviceruntimebridge.moc"
