#include "pulsemodulation.h"

#include "pulsemodulator.h"
#include "pulsepanel.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>

#include <QPointer>

#include <algorithm>
#include <limits>
#include <utility>

namespace VYRN {

using PulseModule::PulseModulator;
using PulseModule::PulsePlanResult;

PulseModulation::PulseModulation()
    : GeneratedPlaybackBusiness(PulseModule::PulseKind::prefix)
{
    auto *generator = new PulseModulator(this);
    // An edit is sanitized with the other time before the generator sees it.
    setUp([] { return new PulsePanel; }, generator,
          // property, field, clampEdit, step, minimum, maximum
          {{"Pulse_Width", "Width", true, std::numeric_limits<double>::quiet_NaN(), 1.5e-8, 1},
           {"Pulse_Period", "Period", true, std::numeric_limits<double>::quiet_NaN(), 2e-8, 1}});
    // A pulse never outlasts its period: each bounds what may be entered in the other.
    PropertySystem::PropertyManager *properties = PropertySystem::PropertyManager::instance();
    const QPointer<PropertySystem::IProperty> width = properties->getProperty(QStringLiteral("Pulse_Width"));
    const QPointer<PropertySystem::IProperty> period = properties->getProperty(QStringLiteral("Pulse_Period"));
    if (!width || !period)
        return;
    m_width = width;
    m_period = period;
    m_duty = properties->getProperty(QStringLiteral("Pulse_DutyCycle"));
    connect(width, &PropertySystem::IProperty::valueChanged, this, &PulseModulation::updateEntryLimits);
    connect(period, &PropertySystem::IProperty::valueChanged, this, &PulseModulation::updateEntryLimits);
    width->metadata()->setEntryFit([this](double entered) {
        const PulsePlanResult plan =
                PulseModule::resolvePulsePlan(entered, modulator()->period(), effectiveCapabilities());
        return plan.valid ? plan.width : qQNaN();
    });
    period->metadata()->setEntryFit([this](double entered) {
        const PulsePlanResult plan =
                PulseModule::resolvePulsePlan(modulator()->width(), entered, effectiveCapabilities());
        return plan.valid ? plan.period : qQNaN();
    });
    updateEntryLimits();

    for (PropertySystem::IProperty *time : {width.data(), period.data()})
        connect(time, &PropertySystem::IProperty::valueChanged, this, &PulseModulation::calculateDutyCycle);
    if (m_duty) {
        connect(m_duty, &PropertySystem::IProperty::valueChanged, this,
                [this](const QVariant &value) { onDutyCycleWritten(value.toDouble()); });
    }
    calculateDutyCycle();
}

void PulseModulation::calculateDutyCycle()
{
    if (!m_width || !m_period || !m_duty)
        return;
    const double period = m_period->value().toDouble();
    const double duty = period > 0 ? m_width->value().toDouble() / period * 100 : 0;
    const bool wasShowing = std::exchange(m_showingDuty, true);
    m_duty->setValue(duty);
    m_showingDuty = wasShowing;
}

// A write from outside the page: the width follows, and so does the generator.
void PulseModulation::onDutyCycleWritten(double duty)
{
    if (m_showingDuty || !m_width || !m_period)
        return;
    PulsePanel::applyDutyCycle(m_width, duty, m_period->value().toDouble());
    // The width may have been rounded to samples or not moved at all: the duty shown
    // is the one played.
    calculateDutyCycle();
}

void PulseModulation::updateEntryLimits()
{
    if (!m_width || !m_period)
        return;
    // Asked for less than any plan plays, the plan answers with the least it plays.
    constexpr double kShortest = std::numeric_limits<double>::min();
    const Core::PlaybackCapabilities caps = effectiveCapabilities();
    const double width = m_width->value().toDouble();
    const double period = m_period->value().toDouble();
    const PulsePlanResult narrowest = PulseModule::resolvePulsePlan(kShortest, period, caps);
    const PulsePlanResult quickest = PulseModule::resolvePulsePlan(kShortest, kShortest, caps);
    // A pulse never outlasts its period: each bounds what may be entered in the other.
    m_width->metadata()->setEntryLimits(narrowest.valid ? narrowest.width : qQNaN(), period);
    m_period->metadata()->setEntryLimits(quickest.valid ? std::max(width, quickest.period) : width, qQNaN());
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
        if (fromDevice && existingControlPanel())
            existingControlPanel()->setBtnEnabledChecked(false);
        PulseModule::PulseProfile realized;
        realized.Width = result.width;
        realized.Period = result.period;
        pulse->setParameters(realized);
        writeParametersToProperties();
    }
    pulse->setGenerationPlan(result.plan);
    updateEntryLimits();
}

} // namespace VYRN
