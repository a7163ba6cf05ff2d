/*
 * Registers the core library's value types, enums and a few pointer types with Qt's meta-type
 * system under their qualified names. Q_CONSTRUCTOR_FUNCTION runs the one registering function
 * during static initialisation, so nothing has to call it. From then on queued connections can
 * look the types up by name and copy their values into another thread's event queue.
 */
#include "platform/platformruntimestatus.h"
#include "txpipeline/devicecapabilities.h"
#include "txpipeline/deviceinfo.h"
#include "txpipeline/txapplytypes.h"
#include "txpipeline/txpipelinekinds.h"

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
    // The shared pointer is a type of its own to Qt, so registering DeviceInfo above does not
    // cover it.
    qRegisterMetaType<QSharedPointer<DeviceInfo>>("QSharedPointer<Core::DeviceInfo>");
    qRegisterMetaType<QSharedPointer<DeviceRealTimeStatus>>("QSharedPointer<Core::DeviceRealTimeStatus>");
    qRegisterMetaType<PlaybackPayload>("Core::PlaybackPayload");
    qRegisterMetaType<TxApplyFailureReason>("Core::TxApplyFailureReason");
    qRegisterMetaType<TxApplyRequest>("Core::TxApplyRequest");
    qRegisterMetaType<TxApplyJob>("Core::TxApplyJob");
    qRegisterMetaType<TxApplyResult>("Core::TxApplyResult");
    qRegisterMetaType<TxCarrierPlanContext>("Core::TxCarrierPlanContext");
    qRegisterMetaType<TxRmsPowerDisplay>("Core::TxRmsPowerDisplay");
    // Only the pointer travels in a queued call: the device itself is not copied and must still
    // exist when the slot runs.
    qRegisterMetaType<IDevice *>("Core::IDevice*");
    qRegisterMetaType<QList<IDevice *>>("QList<Core::IDevice*>");
    qRegisterMetaType<IDevice::Profile>("Core::IDevice::Profile");
    qRegisterMetaType<GnssSettings>("Core::GnssSettings");
    qRegisterMetaType<PlatformRuntimeStatus>("Core::PlatformRuntimeStatus");
}
Q_CONSTRUCTOR_FUNCTION(registerModelMetaTypes)

} // namespace
} // namespace Core
