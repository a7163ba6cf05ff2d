/*
 * Ties the AM panel, the generator and the stored properties together and chooses the sample count
 * and rate of the period. The base class drives the playback and gets its plan from
 * resolveGenerationPlan.
 */
#include "ammodulation.h"

#include "ammodulator.h"
#include "ampanel.h"

namespace VYRN {

AmModulation::AmModulation()
    : GeneratedPlaybackBusiness(AmKind::prefix)
{
        auto *generator = new AmModulator(this);
    setUp([] { return new AmPanel; }, generator,
          // property, field, clampEdit, step, minimum, maximum, decimals
          {{"Am_Rate", "Rate", true, 1, 1},
           {"Am_Depth", "Depth", false, 10, 0.01, 100, 2},
           {"Am_Shape", "Shape"}});
}

QString AmModulation::name() const
{
    return QStringLiteral("AM");
}

QString AmModulation::fullName() const
{
    return tr("Amplitude Modulation");
}

AmModulator *AmModulation::modulator() const
{
    return static_cast<AmModulator *>(generator());
}

std::optional<GeneratedPlayback::WaveformGenerationPlan> AmModulation::resolveGenerationPlan() const
{
    const Core::PlaybackCapabilities caps = effectiveCapabilities();
    const double rate = modulator()->rate();
    // The negated test also rejects a rate that is not a number, and the second one guards the
    // division below.
    if (!(rate > 0) || caps.alignmentBytes == 0)
        return std::nullopt;
    const quint64 maxSamples = caps.maxPayloadBytes / caps.alignmentBytes;
    // With a rate of 1 kHz and a domain starting at 50 kHz, the counts 4 to 32 are passed over and
    // 64 gives 64 kHz.
    for (quint64 n = 4; n <= maxSamples; n *= 2) {
        GeneratedPlayback::WaveformGenerationPlan plan;
        plan.sampleRate = double(n) * rate;
        if (caps.sampleRates.contains(plan.sampleRate)
            && GeneratedPlayback::buildPlaybackLayout(n, plan.sampleRate, caps, &plan.layout, nullptr))
            return plan;
    }
    return std::nullopt;
}

} // namespace VYRN
