/*
 * Fits the ramp's three settings to the playback device. Three paths run through
 * planRampGeneration with the effective capabilities: resolveGenerationPlan plans the live
 * settings, plannedParameters tries one edited field without storing it, and replan writes the
 * realized values back to the modulator and the properties before handing over the plan. An
 * invalid plan gives an empty answer on the first two paths and leaves the stored state alone on
 * the third.
 */
#include "rampmodulation.h"

#include "rampmodulator.h"
#include "ramppanel.h"

#include <QMetaProperty>

#include <cmath>

namespace VYRN {

RampModulation::RampModulation()
    : GeneratedPlaybackBusiness(RampKind::prefix)
{
        auto *generator = new RampModulator(this);
    // NaN fills the columns for which a row has no number. The minimums below match the lower
    // limits of RampKind::clamped, 1000 Hz and 1e-6 s, so a change to one belongs in both.
    constexpr double unset = std::numeric_limits<double>::quiet_NaN();
    setUp([] { return new RampPanel; }, generator,
          // property, field, clampEdit, step, minimum, maximum, decimals
          {{"Ramp_Span", "Span", false, unset, 1000},
           {"Ramp_SweepTime", "SweepTime", false, unset, 1e-6, unset, 2},
           {"Ramp_Period", "Period", false, unset, 1e-6, unset, 2}});
}

QString RampModulation::name() const
{
    return QStringLiteral("Digital Ramp");
}

QString RampModulation::fullName() const
{
    return tr("Digital Ramp Sweep");
}

RampModulator *RampModulation::modulator() const
{
    // The cast relies on the constructor giving setUp a RampModulator.
    return static_cast<RampModulator *>(generator());
}

std::optional<GeneratedPlayback::WaveformGenerationPlan> RampModulation::resolveGenerationPlan() const
{
    const RampPlan planned = planRampGeneration(modulator()->parameters(), effectiveCapabilities());
    if (!planned.valid)
        return std::nullopt;
    // Only the shared base part is returned; activePoints and totalPoints are cut off by the
    // conversion and reach the modulator through replan.
    return planned.plan;
}

QHash<QByteArray, double> RampModulation::plannedParameters(const QByteArray &field, double value) const
{
    const RampModulator *ramp = modulator();
    if (!ramp || std::isnan(value))
        return {};
    RampProfile profile = ramp->parameters();
    // An unknown field name gives index -1 and an invalid property, so the write below fails and
    // the answer is empty.
    const QMetaProperty property =
            RampProfile::staticMetaObject.property(RampProfile::staticMetaObject.indexOfProperty(field.constData()));
    if (!property.writeOnGadget(&profile, value))
        return {};
    const RampPlan planned = planRampGeneration(RampKind::clamped(profile), effectiveCapabilities());
    if (!planned.valid)
        return {};
    return {{"Span", planned.span}, {"SweepTime", planned.sweepTime}, {"Period", planned.period}};
}

void RampModulation::replan(bool fromDevice)
{
    RampModulator *ramp = modulator();
    if (!ramp)
        return;
    const RampPlan planned = planRampGeneration(ramp->parameters(), effectiveCapabilities());
    if (!planned.valid)
        return; // the previous plan and waveform stay
    // Compared before the setters run, since afterwards the live values would equal the planned
    // ones.
    const bool changed = !(GeneratedPlayback::nearlyEqual(ramp->span(), planned.span)
                           && GeneratedPlayback::nearlyEqual(ramp->sweepTime(), planned.sweepTime)
                           && GeneratedPlayback::nearlyEqual(ramp->period(), planned.period));
    // The period is in place before the sweep time, whose upper limit it is in RampKind.
    ramp->setSpan(planned.span);
    ramp->setPeriod(planned.period);
    ramp->setSweepTime(planned.sweepTime);
    writeParametersToProperties();
    if (changed && fromDevice && existingControlPanel())
        existingControlPanel()->setBtnEnabledChecked(false);
    // Handed over last, when the modulator already holds the settings this plan was computed for.
    ramp->setGenerationPlan(planned.plan);
}

} // namespace VYRN
