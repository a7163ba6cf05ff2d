#pragma once

#include "../businesses/panel.h"
#include "../txpipeline/txapplytypes.h"
#include "stepsweepanalogprofile.h"

#include <business/iproperty.h>

#include <QMap>
#include <QPointer>
#include <QSharedPointer>

#include <array>

class QPushButton;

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

    // False only when the open device's carrier is known and offers no list sweeps.
    bool supportsListMode() const;

    // The set-up as saved in runtime profiles; restoring skips keys that are missing
    // or hold no usable value.
    QMap<QString, QVariant> analogProfileMap() const;
    QMap<QString, QVariant> listModeProfileMap() const;
    void restoreAnalogProfile(const QMap<QString, QVariant> &profile);
    void restoreListModeProfile(const QMap<QString, QVariant> &profile);
    void resetToDefault();

    // The sweep on/off button; every change of it emits enabledChanged.
    bool isBtnEnabledChecked() const;
    void setBtnEnabledChecked(bool checked);

    // Shows a plan chosen elsewhere: Fixed switches the sweep off, a swept plan sets the
    // sweep type and switches it on.
    void reflectCarrierPlan(Core::CarrierPlanKind kind);

    // An outside editor's set-up: off first when not enabled, the profile when it
    // differs from the current one, then on when enabled (a list sweep only where
    // the device offers list sweeps).
    void applyAuthoringState(const StepSweepAnalogProfile &profile, bool enabled);

signals:
    // The sweep type, one of its numbers or the on/off switch changed.
    void stateChanged();

private:
    QPushButton *m_enableButton;
    std::array<QPointer<PropertySystem::IProperty>, 8> m_properties;
};

} // namespace Sweep
