#include "devicecapabilities.h"
#include "deviceinfo.h"
#include "txpipelinekinds.h"

namespace Core {
namespace {

// The model's value types travel in queued signals and properties: register them
// under their names as the library loads, before any plugin code runs.
void registerModelMetaTypes()
{
    qRegisterMetaType<TxPipelineKind>("Core::TxPipelineKind");
    qRegisterMetaType<CarrierPlanKind>("Core::CarrierPlanKind");
    qRegisterMetaType<BasebandProviderKind>("Core::BasebandProviderKind");
    qRegisterMetaType<DeviceCapabilities>("Core::DeviceCapabilities");
    qRegisterMetaType<CurrentDeviceCapabilitySnapshot>("Core::CurrentDeviceCapabilitySnapshot");
    qRegisterMetaType<DeviceInfo>("Core::DeviceInfo");
    qRegisterMetaType<DeviceRealTimeStatus>("Core::DeviceRealTimeStatus");
    qRegisterMetaType<QSharedPointer<DeviceInfo>>("QSharedPointer<Core::DeviceInfo>");
    qRegisterMetaType<QSharedPointer<DeviceRealTimeStatus>>("QSharedPointer<Core::DeviceRealTimeStatus>");
}
Q_CONSTRUCTOR_FUNCTION(registerModelMetaTypes)

} // namespace
} // namespace Core
