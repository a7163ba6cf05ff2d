#pragma once

#include "../businesses/panel.h"
#include "../txpipeline/txapplytypes.h"
#include "stepsweepanalogprofile.h"

#include <business/iproperty.h>

#include <QPointer>
#include <QSharedPointer>

#include <array>

namespace Sweep {

// The step-sweep page. Its state lives in the "StepSweep_" global properties and, for
// list sweeps, in the list-sweep table service; it turns them into the TX carrier plan.
class CORE_EXPORT StepSweepPanel : public Core::Panel
{
    Q_OBJECT

public:
    explicit StepSweepPanel(QWidget *parent = nullptr);
    ~StepSweepPanel() override;

    // From "StepSweep_SweepType": LScan, MScan, else FScan (also when it is missing).
    Core::CarrierPlanKind carrierPlanKind() const;
    // Resets the context and fills it for the current sweep type.
    bool fillCarrierPlanContext(Core::TxCarrierPlanContext *carrier) const;
    // Read from the properties; never null.
    QSharedPointer<StepSweepAnalogProfile> getProfile() const;

private:
    std::array<QPointer<PropertySystem::IProperty>, 8> m_properties;
};

} // namespace Sweep
