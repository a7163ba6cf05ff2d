#include "builtinbusinesses.h"

#include "../txpipeline/devicefeatureids.h"

namespace Core {
namespace Internal {

DeviceModeBusiness::DeviceModeBusiness(Utils::Id mode)
    : m_mode(mode)
{
}

void DeviceModeBusiness::onDeviceProfileChanged()
{
    if (!isActive())
        return;
    // The request handed over, as it was read with the stamp: the end names it, and what
    // goes to the device is that request, never settings read later.
    TxApplyRequest request;
    const DeviceConfigurationStamp stamp = beginDeviceConfiguration(&request);
    IDevice::Profile profile = deviceProfileOf(request.common);
    profile.mode = m_mode;
    // On the I/O thread; the read-back arrives here afterwards.
    deviceOperator.requestConfiguration(profile, stamp.request,
                                        [this, stamp](ApplyStatus status, const IDevice::Profile &effective,
                                                      const QString &error) {
                                            if (status != ApplyStatus::Done) {
                                                // The business tells the window nothing of a failure; the
                                                // apply tracker hears of it.
                                                reportDeviceConfiguration(stamp, status, error);
                                                return;
                                            }
                                            endDeviceConfiguration(stamp, effective, error, status);
                                        });
}

bool DeviceModeBusiness::reportsBridgedApply() const
{
    return true;
}

ProfileSchema DeviceModeBusiness::profileSchema() const
{
    return ProfileSchema::of({});
}

void DeviceModeBusiness::startBusiness()
{
    onDeviceProfileChanged();
}

} // namespace Internal

MuteBusiness::MuteBusiness()
    : DeviceModeBusiness(FeatureIds::ModeMute)
{
}

QString MuteBusiness::name() const
{
    return QStringLiteral("Mute");
}

QString MuteBusiness::fullName() const
{
    return tr("Mute");
}

ContinuesWaveBusiness::ContinuesWaveBusiness()
    : DeviceModeBusiness(FeatureIds::ModeContinuesWave)
{
}

QString ContinuesWaveBusiness::name() const
{
    return QStringLiteral("CW");
}

QString ContinuesWaveBusiness::fullName() const
{
    return tr("CW");
}

} // namespace Core
