/*
 * Connects Core's device signals to the device identity holder, registers the properties, then
 * creates the modulation businesses and hands them to Core. The identity arrives by two routes:
 * signals for devices that open later, and a direct call at the end of initialize for one that is
 * already open. The signals are connected before the current device is read, so an opening in
 * between is not missed. At shutdown the businesses are first withdrawn from Core and freed only
 * with the plugin.
 */
#include "corvaneplugin.h"

#include "../device/deviceparamsmanager.h"
#include "../digital/digitalmodulation.h"
#include "../dsss/dsssmodulation.h"
#include "../ofdm/ofdmmodulation.h"
#include "corvaneproperties.h"

#include <core/businesses/businessmanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/deviceruntimebridge.h>
#include <core/devicemanager/idevice.h>
#include <core/txpipeline/deviceinfo.h>

namespace {

DeviceUtils::DeviceParams identityOf(const Core::DeviceInfo &info)
{
    // Filled by position, so the order must match the members of DeviceParams.
    return {info.Model, info.DeviceUID32, info.DeviceUID};
}

} // namespace

CorvanePlugin::CorvanePlugin() = default;

CorvanePlugin::~CorvanePlugin()
{
    m_businesses.clear();
}

bool CorvanePlugin::initialize(const QString &, QString *)
{
    connectDeviceIdentity();
    // Comes before the businesses, since a setting whose property is not found by name stays
    // unbound.
    Corvane::registerProperties();
    // In this order: digital, DSSS, OFDM.
    registerBusiness(new Analog::DigitalModulation);
    registerBusiness(new Analog::DsssModulation);
    registerBusiness(new Analog::OfdmModulation);

    // A device opened before this plugin loaded is known before any modulator runs.
    QSharedPointer<Core::DeviceInfo> info;
    // The lease lasts only for this if statement; the info is copied so that it can be used after
    // the lease has ended.
    if (const Core::DeviceLease device = Core::DeviceManager::leaseCurrentDevice(); device && device->isOpen())
        info = QSharedPointer<Core::DeviceInfo>::create(device->deviceInfo());
    if (info)
        DeviceUtils::DeviceParamsManager::instance()->onDeviceConnected(identityOf(*info));
    return true;
}

void CorvanePlugin::connectDeviceIdentity()
{
    DeviceUtils::DeviceParamsManager *identity = DeviceUtils::DeviceParamsManager::instance();
    if (Core::DeviceManager *manager = Core::DeviceManager::instance()) {
        // Only closing is handled here. Opening is left to deviceConnected below, which carries
        // the info the holder needs.
        connect(manager, &Core::DeviceManager::currentDeviceOpenStateChanged, identity, [identity](bool open) {
            if (!open)
                identity->onCurrentDeviceChanging();
        });
    }
    if (Core::Internal::DeviceRuntimeBridge *bridge = Core::Internal::DeviceRuntimeBridge::instance()) {
        connect(bridge, &Core::Internal::DeviceRuntimeBridge::deviceConnected, identity,
                [identity](const QSharedPointer<Core::DeviceInfo> &info) {
                    if (info)
                        identity->onDeviceConnected(identityOf(*info));
                });
    }
}

void CorvanePlugin::registerBusiness(Core::IBusiness *business)
{
    // Ownership is taken before Core learns of the business, so Core is handed only objects that
    // already have an owner.
    Core::BusinessManager::registerBusiness(m_businesses.adopt(business));
}

bool CorvanePlugin::extensionsInitialized()
{
    return true;
}

ExtensionSystem::IPlugin::ShutdownFlag CorvanePlugin::aboutToShutdown()
{
    // Out of Core's reach before Core shuts down; freed with the plugin.
    for (Core::IBusiness *business : m_businesses.businesses())
        m_businesses.unregister(business);
    return SynchronousShutdown;
}
