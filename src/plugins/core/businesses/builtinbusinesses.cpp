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
    getCurrentProfile(&m_profile);
    m_profile.mode = m_mode;
    // A copy as the request: the device writes its read-back into m_profile.
    const IDevice::Profile requested = m_profile;
    QString error;
    if (deviceOperator.configuration(requested, &m_profile, &error))
        emit deviceConfigurationEnd(m_profile, error);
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
