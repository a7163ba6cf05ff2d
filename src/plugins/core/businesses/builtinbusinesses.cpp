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
    // Before the settings are read: the end names what this configuration read, so a
    // read-back of settings edited since is not written back.
    const DeviceConfigurationStamp stamp = beginDeviceConfiguration();
    getCurrentProfile(&m_profile);
    m_profile.mode = m_mode;
    // On the I/O thread; the read-back arrives here afterwards.
    deviceOperator.requestConfiguration(m_profile, [this, stamp](ApplyStatus status, CarrierOutcome carrier,
                                                                 const IDevice::Profile &effective,
                                                                 const QString &error) {
        if (status != ApplyStatus::Done) {
            // The business tells the window nothing of a failure; the apply tracker hears of it.
            reportDeviceConfiguration(stamp, status, error, carrier);
            return;
        }
        m_profile = effective;
        endDeviceConfiguration(stamp, m_profile, error, status);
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
