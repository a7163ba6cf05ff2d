/*
 * Plans noise playback: from the bandwidth and length asked for, it works out a sample rate, a
 * sample count and the values the device can really play. All paths go through resolvePlan with
 * two arguments, which changes nothing itself. plannedParameters uses it to preview an edit,
 * resolveGenerationPlan to get the plan alone, and replan to write the adjusted values back to the
 * generator and the properties.
 */
#include "awgnmodulation.h"

#include "awgnmodulator.h"
#include "awgnpanel.h"

#include <algorithm>
#include <cmath>

namespace VYRN {

namespace {

constexpr double kMinimumBandwidth = 50000;
constexpr double kMinimumLength = 1e-4;
// The sample rate over the bandwidth: the filter cuts off at 0.4 of the rate.
constexpr double kOversampling = 1.25;
// Counts tried below the wanted one when its layout does not fit.
constexpr int kCountTries = 8;

} // namespace

AwgnModulation::AwgnModulation()
    : GeneratedPlaybackBusiness(AwgnModule::AwgnKind::prefix)
{
        auto *generator = new AwgnModule::AwgnModulator(this);
    setUp([] { return new AwgnPanel; }, generator,
          // property, field, clampEdit, step, minimum, maximum, decimals
          {{"Awgn_Bandwith", "Bandwith", false, qQNaN(), kMinimumBandwidth},
           {"Awgn_Length", "Length", false, qQNaN(), kMinimumLength, qQNaN(), 2}});
}

QString AwgnModulation::name() const
{
    return QStringLiteral("AWGN");
}

QString AwgnModulation::fullName() const
{
    return tr("Additive White Gaussian Noise");
}

AwgnModule::AwgnModulator *AwgnModulation::modulator() const
{
    return static_cast<AwgnModule::AwgnModulator *>(generator());
}

std::optional<AwgnModulation::Planned> AwgnModulation::resolvePlan() const
{
    if (!modulator())
        return std::nullopt;
    return resolvePlan(modulator()->bandwith(), modulator()->length());
}

// Tells what both parameters would become if one were set to value, the other staying as it is. A
// field other than "Bandwith" is taken to be the length.
QHash<QByteArray, double> AwgnModulation::plannedParameters(const QByteArray &field, double value) const
{
    if (!modulator())
        return {};
    const bool bandwidth = field == "Bandwith";
    const std::optional<Planned> planned = resolvePlan(bandwidth ? value : modulator()->bandwith(),
                                                       bandwidth ? modulator()->length() : value);
    if (!planned)
        return {};
    return {{"Bandwith", planned->bandwidth}, {"Length", planned->length}};
}

std::optional<AwgnModulation::Planned> AwgnModulation::resolvePlan(double bandwidth, double length) const
{
    // Not a number is no entry.
    if (std::isnan(bandwidth) || std::isnan(length))
        return std::nullopt;
    const Core::PlaybackCapabilities caps = effectiveCapabilities();
    const Core::SampleRateDomain &domain = caps.sampleRates;
    if (caps.alignmentBytes == 0)
        return std::nullopt;
    Planned planned;
    // The domain's limit is applied last and so wins over the minimum bandwidth. With a top rate
    // of 100 MHz the band is at most 80 MHz; a band of 40 MHz asks for a rate of 50 MHz.
    planned.bandwidth = std::min(domain.maximum() / kOversampling, std::max(bandwidth, kMinimumBandwidth));
    const double wanted = kOversampling * planned.bandwidth;
    const double rate = GeneratedPlayback::nearestSupportedRate(domain, wanted);
    if (!(rate > 0))
        return std::nullopt;
    // A rate in a gap of the domain narrows the band with it; one raised to the domain's
    // lowest leaves the band as asked, below 0.4 of the rate.
    if (wanted >= domain.minimum() && !domain.contains(wanted))
        planned.bandwidth = rate / kOversampling;

    const quint64 fitting = caps.maxPayloadBytes / caps.alignmentBytes;
    // The length is cut to what memory holds before it becomes a count, which also keeps llround
    // within range for a huge or infinite entry. With room for 1000000 samples at 50 MHz, the
    // longest is 0.02 s.
    length = std::min(std::max(length, kMinimumLength), double(fitting) / rate);
    const long long wantedCount = std::max<long long>(std::llround(length * rate), 1);
    // Each failed layout drops one sample: a wanted count of 1001 is tried as 1001, 1000 and so on
    // down to 994.
    for (int attempt = 0; attempt < kCountTries && wantedCount - attempt > 0; ++attempt) {
        const quint64 count = quint64(wantedCount - attempt);
        if (GeneratedPlayback::buildPlaybackLayout(count, rate, caps, &planned.plan.layout, nullptr)) {
            planned.plan.sampleRate = rate;
            // When the first count fits, the length stays as asked and is not rounded to whole
            // samples, so the user's entry is kept. A reduced count needs its own length, or the
            // two would no longer match.
            planned.length = attempt == 0 ? length : double(count) / rate;
            return planned;
        }
    }
    return std::nullopt;
}

std::optional<GeneratedPlayback::WaveformGenerationPlan> AwgnModulation::resolveGenerationPlan() const
{
    const std::optional<Planned> planned = resolvePlan();
    return planned ? std::optional(planned->plan) : std::nullopt;
}

// Without a plan the generator and the properties stay as they were.
void AwgnModulation::replan(bool fromDevice)
{
    const std::optional<Planned> planned = resolvePlan();
    if (!planned)
        return;
    // Compared before the setters run, as afterwards the generator would already hold the planned
    // values.
    const bool changed = !(GeneratedPlayback::nearlyEqual(modulator()->bandwith(), planned->bandwidth)
                           && GeneratedPlayback::nearlyEqual(modulator()->length(), planned->length));
    modulator()->setBandwith(planned->bandwidth);
    modulator()->setLength(planned->length);
    writeParametersToProperties();
    // The panel's button is switched off only when a device's limits altered the parameters, and
    // only if a panel already exists.
    if (changed && fromDevice && existingControlPanel())
        existingControlPanel()->setBtnEnabledChecked(false);
    // The plan is set after the parameters because its sample count belongs to the new length;
    // AwgnKind::matchesPlan checks one against the other.
    modulator()->setGenerationPlan(planned->plan);
}

} // namespace VYRN
