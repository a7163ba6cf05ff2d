#include "pulsemodulation.h"

#include "pulsemodulator.h"
#include "pulsepanel.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>

#include <QPointer>

namespace VYRN {

using PulseModule::PulseModulator;
using PulseModule::PulsePlanResult;

PulseModulation::PulseModulation()
    : GeneratedPlaybackBusiness(PulseModule::PulseKind::prefix)
{
    auto *panel = new PulsePanel;
    auto *generator = new PulseModulator(this);
    // An edit is sanitized with the other time before the generator sees it.
    setUp(panel, generator,
          // property, field, clampEdit, step, minimum, maximum
          {{"Pulse_Width", "Width", true, std::numeric_limits<double>::quiet_NaN(), 1.5e-8, 1},
           {"Pulse_Period", "Period", true, std::numeric_limits<double>::quiet_NaN(), 2e-8, 1}});
    // A pulse never outlasts its period: each bounds what may be entered in the other.
    PropertySystem::PropertyManager *properties = PropertySystem::PropertyManager::instance();
    const QPointer<PropertySystem::IProperty> width = properties->getProperty(QStringLiteral("Pulse_Width"));
    const QPointer<PropertySystem::IProperty> period = properties->getProperty(QStringLiteral("Pulse_Period"));
    if (!width || !period)
        return;
    const auto bound = [width, period] {
        if (!width || !period)
            return;
        width->metadata()->setEntryLimits(qQNaN(), period->value().toDouble());
        period->metadata()->setEntryLimits(width->value().toDouble(), qQNaN());
    };
    connect(width, &PropertySystem::IProperty::valueChanged, this, bound);
    connect(period, &PropertySystem::IProperty::valueChanged, this, bound);
    bound();
}

QString PulseModulation::name() const
{
    return QStringLiteral("Pulse");
}

QString PulseModulation::fullName() const
{
    return tr("Pulse Modulation");
}

PulseModulator *PulseModulation::modulator() const
{
    return static_cast<PulseModulator *>(generator());
}

std::optional<GeneratedPlayback::WaveformGenerationPlan> PulseModulation::resolveGenerationPlan() const
{
    const PulsePlanResult result =
            PulseModule::resolvePulsePlan(modulator()->width(), modulator()->period(), effectiveCapabilities());
    if (!result.valid)
        return std::nullopt;
    return result.plan;
}

void PulseModulation::replan(bool fromDevice)
{
    PulseModulator *pulse = modulator();
    if (!pulse)
        return;
    const PulsePlanResult result = PulseModule::resolvePulsePlan(pulse->width(), pulse->period(), effectiveCapabilities());
    if (!result.valid)
        return;
    if (result.changed) {
        if (fromDevice && controlPanel())
            controlPanel()->setBtnEnabledChecked(false);
        PulseModule::PulseProfile realized;
        realized.Width = result.width;
        realized.Period = result.period;
        pulse->setParameters(realized);
        writeParametersToProperties();
    }
    pulse->setGenerationPlan(result.plan);
}

} // namespace VYRN
