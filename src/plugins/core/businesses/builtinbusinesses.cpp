#include "builtinbusinesses.h"

#include "../txpipeline/devicefeatureids.h"

namespace Core {
namespace Internal {
namespace {

// The settings IBusiness::getCurrentProfile fills in.
bool sameCommonSettings(const IDevice::Profile &a, const IDevice::Profile &b)
{
    return a.center == b.center && a.level == b.level && a.triggerCount == b.triggerCount
           && a.triggerSource == b.triggerSource && a.triggerOutSource == b.triggerOutSource
           && a.triggerOutAction == b.triggerOutAction && a.triggerOutEdge == b.triggerOutEdge
           && a.triggerOutState == b.triggerOutState && a.refClockFrequency == b.refClockFrequency
           && a.refClockSource == b.refClockSource && a.rfPort == b.rfPort && a.loMode == b.loMode
           && a.systemClockOut == b.systemClockOut;
}

} // namespace

DeviceModeBusiness::DeviceModeBusiness(Utils::Id mode)
    : m_mode(mode)
{
}

void DeviceModeBusiness::onDeviceProfileChanged()
{
    if (!isActive())
        return;
    getCurrentProfile(&m_profile);
    m_profile.mode = m_mode;
    // On the I/O thread; the read-back arrives here afterwards.
    const IDevice::Profile requested = m_profile;
    deviceOperator.requestConfiguration(
        requested, [this, requested](bool ok, const IDevice::Profile &effective, const QString &error) {
            if (!ok)
                return;
            // A setting the user changed while it ran is newer than this read-back.
            IDevice::Profile now = requested;
            getCurrentProfile(&now);
            if (!sameCommonSettings(now, requested))
                return;
            m_profile = effective;
            emit deviceConfigurationEnd(m_profile, error);
        });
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
