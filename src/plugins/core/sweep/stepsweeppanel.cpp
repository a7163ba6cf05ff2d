#include "stepsweeppanel.h"

#include "../txpipeline/mscantableservice.h"
#include "sweeptype.h"

#include <business/propertymanager.h>

namespace Sweep {
namespace {

// In the order of the profile's properties.
constexpr const char *PropertyNames[] = {"StepSweep_SweepType",  "StepSweep_StartFreq", "StepSweep_StopFreq",
                                         "StepSweep_FreqStep",   "StepSweep_StartLevel", "StepSweep_StopLevel",
                                         "StepSweep_LevelStep", "StepSweep_DwellTimeAnalog"};

} // namespace

StepSweepPanel::StepSweepPanel(QWidget *parent)
    : Core::Panel(parent)
{
    setObjectName(QStringLiteral("StepSweepPanel"));
    for (size_t i = 0; i < m_properties.size(); ++i)
        m_properties[i] = PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(PropertyNames[i]));
}

StepSweepPanel::~StepSweepPanel() = default;

QSharedPointer<StepSweepAnalogProfile> StepSweepPanel::getProfile() const
{
    auto value = [this](size_t i) { return m_properties[i] ? m_properties[i]->value().toDouble() : 0.0; };
    auto profile = QSharedPointer<StepSweepAnalogProfile>::create();
    profile->SweepType = m_properties[0] ? m_properties[0]->value().toInt() : 0;
    profile->StartFreq = value(1);
    profile->StopFreq = value(2);
    profile->FreqStep = value(3);
    profile->StartLevel = value(4);
    profile->StopLevel = value(5);
    profile->LevelStep = value(6);
    profile->DwellTime_Analog = value(7);
    return profile;
}

Core::CarrierPlanKind StepSweepPanel::carrierPlanKind() const
{
    switch (m_properties[0] ? m_properties[0]->value().toInt() : Freq) {
    case Power:
        return Core::CarrierPlanKind::LScan;
    case List:
        return Core::CarrierPlanKind::MScan;
    default:
        return Core::CarrierPlanKind::FScan;
    }
}

bool StepSweepPanel::fillCarrierPlanContext(Core::TxCarrierPlanContext *carrier) const
{
    if (!carrier)
        return false;
    *carrier = Core::TxCarrierPlanContext();
    carrier->kind = carrierPlanKind();
    if (carrier->kind == Core::CarrierPlanKind::MScan) {
        const Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
        return mscan && mscan->fillSubmittedCarrier(carrier);
    }
    // Both trios travel whatever the kind; the executor reads the one it needs.
    const QSharedPointer<StepSweepAnalogProfile> p = getProfile();
    carrier->startFrequency = p->StartFreq;
    carrier->stopFrequency = p->StopFreq;
    carrier->frequencyStep = p->FreqStep;
    carrier->startLevel = p->StartLevel;
    carrier->stopLevel = p->StopLevel;
    carrier->levelStep = p->LevelStep;
    carrier->dwellTime = p->DwellTime_Analog;
    return true;
}

} // namespace Sweep
