#pragma once

#include "ibusiness.h"

#include <utils/id.h>

namespace Core {
namespace Internal {

// A business that puts the device into one mode with the common device settings,
// through its device operator, whenever it starts.
class CORE_EXPORT DeviceModeBusiness : public IBusiness
{
    Q_OBJECT

public:
    void onDeviceProfileChanged() override;
    // Each configuration's end reaches the session's apply tracker, its failures included.
    bool reportsBridgedApply() const override;
    // The mode has no settings of its own: every profile key is refused.
    ProfileSchema profileSchema() const override;

protected:
    explicit DeviceModeBusiness(Utils::Id mode);
    void startBusiness() override;

private:
    const Utils::Id m_mode;
};

} // namespace Internal

// Output muted.
class CORE_EXPORT MuteBusiness : public Internal::DeviceModeBusiness
{
    Q_OBJECT

public:
    MuteBusiness();
    QString name() const override;
    QString fullName() const override;
};

// A continuous, unmodulated carrier.
class CORE_EXPORT ContinuesWaveBusiness : public Internal::DeviceModeBusiness
{
    Q_OBJECT

public:
    ContinuesWaveBusiness();
    QString name() const override;
    QString fullName() const override;
};

} // namespace Core
