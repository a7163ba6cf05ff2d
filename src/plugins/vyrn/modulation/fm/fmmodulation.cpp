/*
 * Connects the FM generator, its page and its three properties to the shared playback business.
 * The constructor hands them to setUp(), and later planning reads the live rate and deviation back
 * from the generator.
 */
#include "fmmodulation.h"

#include "../anglemodulationplan.h"
#include "fmmodulator.h"
#include "fmpanel.h"

namespace VYRN {

FmModulation::FmModulation()
    : GeneratedPlaybackBusiness(FmModule::FmKind::prefix)
{
        auto *generator = new FmModule::FmModulator(this);
    setUp([] { return new FmPanel; }, generator,
          // property, field, clampEdit, step, minimum
          {{"Fm_Rate", "Rate", true, 1, 1},
           {"Fm_Deviation", "Deviation"},
           {"Fm_Shape", "Shape"}});
}

QString FmModulation::name() const
{
    return QStringLiteral("FM");
}

QString FmModulation::fullName() const
{
    return tr("Frequency Modulation");
}

FmModule::FmModulator *FmModulation::modulator() const
{
    // The cast holds because the constructor passes an FmModulator to setUp().
    return static_cast<FmModule::FmModulator *>(generator());
}

std::optional<GeneratedPlayback::WaveformGenerationPlan> FmModulation::resolveGenerationPlan() const
{
    const double rate = modulator()->rate();
    const double deviation = modulator()->deviation();
    if (deviation < 0)
        return std::nullopt;
    // A rate and deviation of 1000 Hz each give a bandwidth of 2 x 2000 = 4000 Hz.
    return resolveCarsonPlan(rate, 2 * (deviation + rate), effectiveCapabilities());
}

} // namespace VYRN
