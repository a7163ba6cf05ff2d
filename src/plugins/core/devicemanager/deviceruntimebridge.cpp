#include "deviceruntimebridge.h"

#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "commondeviceprofile.h"
#include "devicemanager.h"
#include "idevice.h"
#include "sessionwriter.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <utils/settings.h>

#include <QCoreApplication>
#include <QDebug>

namespace Core {
namespace Internal {

namespace {

DeviceRuntimeBridge *s_runtimeBridge = nullptr;

template<typename T>
void publish(const char *name, const QSharedPointer<T> &value)
{
    if (PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance()) {
        if (const QPointer<PropertySystem::IProperty> property = manager->getProperty(QLatin1String(name)))
            property->setValue(QVariant::fromValue(value));
    }
}

} // namespace

DeviceRuntimeBridge::DeviceRuntimeBridge(QObject *parent)
    : QObject(parent)
{
    s_runtimeBridge = this;
}

DeviceRuntimeBridge::~DeviceRuntimeBridge()
{
    if (s_runtimeBridge == this)
        s_runtimeBridge = nullptr;
}

DeviceRuntimeBridge *DeviceRuntimeBridge::instance()
{
    return s_runtimeBridge;
}

void DeviceRuntimeBridge::initialize()
{
    DeviceManager *manager = DeviceManager::instance();
    if (m_initialized || !manager)
        return;
    connect(manager, &DeviceManager::currentDeviceOpenStateChanged, this,
            &DeviceRuntimeBridge::onDeviceOpenStateChanged);
    connect(manager, &DeviceManager::deviceRealTimeStatusUpdated, this,
            &DeviceRuntimeBridge::onDeviceRealTimeStatusUpdated);
    m_initialized = true;
}

void DeviceRuntimeBridge::onDeviceOpenStateChanged(bool isOpen)
{
    QSharedPointer<DeviceInfo> info;
    refreshDeviceFeatureSpecs();
    {
        const DeviceLease device = DeviceManager::leaseCurrentDevice();
        if (isOpen && device) {
            recordLastSuccessfulConnection(device.device());
            info = QSharedPointer<DeviceInfo>::create(device->deviceInfo());
        }
    }
    if (!info) {
        resetRuntimeDeviceState();
        return;
    }
    publish("DeviceInfo", info);
    emit deviceConnected(info);
}

void DeviceRuntimeBridge::onDeviceRealTimeStatusUpdated(const DeviceRealTimeStatus &status)
{
    {
        const DeviceLease device = DeviceManager::leaseCurrentDevice();
        if (!device)
            return;
        // A poll of the device that was current before a switch.
        if (status.uidStamp != 0 && status.uidStamp != device->deviceInfo().DeviceUID)
            return;
    }
    // Streaming reads the device constantly; the choices cannot change meanwhile.
    const IBusiness *active = BusinessManager::activedBusiness();
    if (!active || active->providerKind() != BasebandProviderKind::Streaming)
        refreshDeviceFeatureSpecs();
    // Published without a lease: its slots may do anything, even spin an event loop.
    publish("DeviceRealTimeStatus", QSharedPointer<DeviceRealTimeStatus>::create(status));
}

// The device's lists are read from its snapshot under a lease; the profile copies them,
// and is told only after the lease ended, as it signals the whole application.
void DeviceRuntimeBridge::refreshDeviceFeatureSpecs()
{
    if (!CommonDeviceProfile::instance())
        return;
    CommonDeviceProfile::FeatureOptionSet options;
    {
        const DeviceLease device = DeviceManager::leaseCurrentDevice();
        if (device)
            options = CommonDeviceProfile::featureOptionsOf(device.device());
    }
    CommonDeviceProfile::setFeatureOptions(options);
}

void DeviceRuntimeBridge::recordLastSuccessfulConnection(IDevice *device)
{
    if (!device || !device->isOpen())
        return;
    // Another running instance may own what this one would record.
    if (QCoreApplication::instance() && QCoreApplication::instance()->property("Kestrava.OtherInstanceCount").toInt() > 0)
        return;
    Utils::Settings *settings = Utils::Settings::instance();
    if (!settings)
        return;
    // In order with the session's other files, off the GUI thread.
    const Utils::Settings::Writer writer = [](std::function<void()> write) {
        queueSessionWrite(std::move(write));
    };
    if (device->managedByScannerSnapshot()) {
        settings->saveLastSuccessfulUsbConnection(writer);
        qWarning("DeviceRuntimeBridge: recorded last successful USB connection");
        return;
    }
    QString ip;
    quint16 port = 0;
    if (device->ethEndpoint(&ip, &port) && !ip.isEmpty() && port != 0) {
        settings->saveLastSuccessfulEthConnection(ip, port, writer);
        qWarning().noquote() << QStringLiteral("DeviceRuntimeBridge: recorded last successful ETH connection %1:%2")
                                    .arg(ip)
                                    .arg(port);
    }
}

void DeviceRuntimeBridge::resetRuntimeDeviceState()
{
    publish("DeviceInfo", QSharedPointer<DeviceInfo>::create());
    publish("DeviceRealTimeStatus", QSharedPointer<DeviceRealTimeStatus>::create());
}

} // namespace Internal
} // namespace Core
