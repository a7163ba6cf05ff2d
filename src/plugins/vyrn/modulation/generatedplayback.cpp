/*
 * Turns a wanted rate and sample count into a waveform the device can play, in stages that report
 * failure to the caller. A rate is searched among the multiples of a step that the device's domain
 * admits, then a layout sizes the period and its repetitions against the payload memory. Once the
 * generator has filled a builder, its payload is published and goes to the output or to a WAV
 * file. Sizes are bounded before they are doubled or narrowed, so those checks have to stay ahead
 * of the arithmetic they protect.
 */
#include "generatedplayback.h"

#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/txapplytypes.h>
#include <utils/wavheader.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace GeneratedPlayback {
namespace {

// Counts stay within the signed range, so twice a count still fits an unsigned 64-bit integer.
constexpr quint64 kLargestCount = quint64(std::numeric_limits<qint64>::max());
// 2^63: quotients at or above it have no signed 64-bit multiple.
constexpr double kMultipleLimit = 9223372036854775808.0;
// Absorbs rounding in rates and in quotients; the quotients use it as an absolute amount, the
// bounds as a relative one.
constexpr double kTolerance = 1e-12;
constexpr qint64 kWriteChunkBytes = 8 * 1024 * 1024;

constexpr char kLayoutInvalid[] = "Playback payload layout is invalid";
constexpr char kRateOutside[] = "Playback sample rate is outside current device capabilities";
constexpr char kFormatUnsupported[] = "Playback complex sample format is unsupported";
constexpr char kWordOverflow[] = "Playback payload word count overflow";
constexpr char kNormalizedOverflow[] = "Playback payload normalized size overflow";
constexpr char kExceedsMemory[] = "Playback waveform exceeds current device memory";
constexpr char kFinalizeFailed[] = "Failed to finalize Playback payload";
constexpr char kPublishFailed[] = "Failed to publish Playback payload";

// Returns false so that a caller can set the reason and leave in one statement; a null error is
// allowed.
bool fail(QString *error, const char *message)
{
    if (error)
        *error = QLatin1String(message);
    return false;
}

// The absolute value makes a negative bound move outward too.
double widenedLow(double bound) { return bound - kTolerance * std::abs(bound); }
double widenedHigh(double bound) { return bound + kTolerance * std::abs(bound); }

// The search's arguments, checked and with the multiples' floors applied.
struct AlignedSearch
{
    // Held by reference, so the domain must outlive the search.
    const Core::SampleRateDomain &domain;
    double step;
    double lower;
    double upper;
    qint64 minMultiple;
    qint64 divisor;

    bool argumentsUsable() const
    {
        // Comparisons with NaN are false, so a NaN step or bound is refused here as well.
        return step > 0 && std::isfinite(step) && upper > 0 && lower <= upper;
    }
    bool withinBounds(double rate) const { return rate >= widenedLow(lower) && rate <= widenedHigh(upper); }

    // A discrete rate that is a whole, qualifying multiple of the step.
    bool discreteQualifies(double rate) const
    {
        if (!(rate > 0) || rate < lower || rate > upper)
            return false;
        const double quotient = rate / step;
        if (!std::isfinite(quotient) || quotient >= kMultipleLimit)
            return false;
        // Rounding comes after the limit check because a quotient past the signed range has no
        // valid integer result. With step 1000 and divisor 2, a rate of 6000 gives t = 6 and can
        // qualify, while 5000 gives 5 and cannot.
        const qint64 t = std::llround(quotient);
        return t >= minMultiple && t % divisor == 0 && nearlyEqual(double(t) * step, rate) && withinBounds(rate)
               && domain.contains(rate);
    }
};

AlignedSearch makeSearch(const Core::SampleRateDomain &domain, double step, double lower, double upper,
                         qint64 minMultiple, qint64 divisor)
{
    // Raising both to at least 1 keeps the modulo operations from dividing by zero and rules out a
    // rate of 0.
    return {domain, step, lower, upper, std::max<qint64>(minMultiple, 1), std::max<qint64>(divisor, 1)};
}

// Offers each candidate in domain order; better() decides whether it replaces the best.
template <typename RangeCandidate, typename Better>
std::optional<double> alignedSearch(const AlignedSearch &search, RangeCandidate rangeCandidate, Better better)
{
    if (!search.argumentsUsable())
        return std::nullopt;
    std::optional<double> best;
    // A multiple accepted within the tolerance may still lie just outside the domain, so the
    // domain has the last word.
    const auto offer = [&](double rate) {
        if (search.domain.contains(rate) && (!best || better(rate, *best)))
            best = rate;
    };
    for (const Core::ClosedSampleRateRange &range : search.domain.ranges) {
        // A range may carry its ends in either order; the part inside the caller's bounds is what
        // gets searched.
        const double lo = std::max(std::min(range.minimum, range.maximum), search.lower);
        const double hi = std::min(std::max(range.minimum, range.maximum), search.upper);
        if (lo > hi)
            continue;
        // One candidate per range is enough, since it is already that range's best multiple.
        if (const std::optional<double> rate = rangeCandidate(lo, hi))
            offer(*rate);
    }
    for (double rate : search.domain.discreteRates) {
        if (search.discreteQualifies(rate))
            offer(rate);
    }
    return best;
}

} // namespace

bool WaveformGenerationPlan::isValid() const
{
    // Bounding the sample count keeps its doubling from wrapping into a false match. A period of 6
    // samples needs 12 words, and if it is repeated up to 12000 words the byte count must be
    // 24000.
    return sampleRate > 0 && layout.sampleCount >= 1 && layout.sampleCount <= kLargestCount
           && layout.wordCount == 2 * layout.sampleCount && layout.wordCount <= layout.normalizedWordCount
           && layout.normalizedWordCount <= kLargestCount && layout.byteCount == 2 * layout.normalizedWordCount;
}

bool nearlyEqual(double a, double b)
{
    // The floor of 1.0 makes the margin absolute for small values; at 100 MHz it is 0.0001 Hz. NaN
    // is equal to nothing.
    return std::abs(a - b) <= kTolerance * std::max({1.0, std::abs(a), std::abs(b)});
}

Core::PlaybackCapabilities effectivePlaybackCapabilities(const Core::PlaybackCapabilities &caps)
{
    // One missing field replaces the whole description, so device values and defaults are never
    // mixed.
    if (!caps.sampleRates.isEmpty() && caps.maxPayloadBytes != 0 && caps.alignmentBytes != 0)
        return caps;
    Core::PlaybackCapabilities defaults;
    defaults.sampleRates.ranges = {{195312.5, 125000000.0}};
    defaults.maxPayloadBytes = 131072000;
    defaults.alignmentBytes = 4;
    return defaults;
}

std::optional<double> highestAlignedRateInDomain(const Core::SampleRateDomain &domain, double step, double lower,
                                                 double upper, qint64 minMultiple, qint64 divisor)
{
    const AlignedSearch search = makeSearch(domain, step, lower, upper, minMultiple, divisor);
    const auto candidate = [&search](double lo, double hi) -> std::optional<double> {
        // Without this test the conversion to qint64 below could overflow, which is undefined.
        if (hi / search.step >= kMultipleLimit)
            return std::nullopt;
        // The tolerance lets a quotient of 5.9999999999999 count as 6. With hi 11500, step 1000
        // and divisor 2, k starts at 11, drops to 10 and gives 10000 Hz.
        qint64 k = qint64(std::floor(hi / search.step + kTolerance));
        k -= k % search.divisor;
        if (k < search.minMultiple)
            return std::nullopt;
        const double rate = double(k) * search.step;
        // Rounding k down to the divisor can carry the rate below the range, so the lower end is
        // tested again.
        if (rate < widenedLow(lo) || !search.withinBounds(rate))
            return std::nullopt;
        return rate;
    };
    return alignedSearch(search, candidate, [](double rate, double best) { return rate > best; });
}

std::optional<double> lowestAlignedRateInDomain(const Core::SampleRateDomain &domain, double step, double lower,
                                                double upper, qint64 minMultiple, qint64 divisor)
{
    const AlignedSearch search = makeSearch(domain, step, lower, upper, minMultiple, divisor);
    const auto candidate = [&search](double lo, double) -> std::optional<double> {
        if (lo / search.step >= kMultipleLimit)
            return std::nullopt;
        // With lo 6500, step 1000, minimum 6 and divisor 2, k starts at 7, is raised to 8 and
        // gives 8000 Hz.
        qint64 k = std::max(search.minMultiple, qint64(std::ceil(lo / search.step - kTolerance)));
        if (const qint64 remainder = k % search.divisor) {
            const qint64 raise = search.divisor - remainder;
            // Compares before adding, because signed overflow is undefined.
            if (k > std::numeric_limits<qint64>::max() - raise)
                return std::nullopt;
            k += raise;
        }
        const double rate = double(k) * search.step;
        // The upper end of the range itself is not tested here; a rate raised past it is left to
        // the domain check in alignedSearch().
        if (!search.withinBounds(rate))
            return std::nullopt;
        return rate;
    };
    return alignedSearch(search, candidate, [](double rate, double best) { return rate < best; });
}

double nearestSupportedRate(const Core::SampleRateDomain &domain, double rate)
{
    if (domain.contains(rate))
        return rate;
    if (!domain.ranges.isEmpty()) {
        // For ranges 100 to 200 and 300 to 400, a rate of 250 gives 200 and 500 gives 400, while
        // 50 lies below both and gives 100. When there are ranges, discrete rates count only
        // through the exact match above.
        double best = 0;
        double lowestStart = std::numeric_limits<double>::infinity();
        for (const Core::ClosedSampleRateRange &range : domain.ranges) {
            const double lo = std::min(range.minimum, range.maximum);
            const double hi = std::max(range.minimum, range.maximum);
            if (lo <= rate)
                best = std::max(best, std::min(rate, hi));
            lowestStart = std::min(lowestStart, lo);
        }
        return best > 0 ? best : lowestStart;
    }
    double smallest = 0;
    for (double discrete : domain.discreteRates) {
        if (discrete > 0 && (smallest == 0 || discrete < smallest))
            smallest = discrete;
    }
    return smallest;
}

bool buildPlaybackLayout(quint64 sampleCount, double sampleRate, const Core::PlaybackCapabilities &caps,
                         PlaybackLayout *out, QString *error)
{
    // Writing the test as a negated comparison also refuses a NaN rate.
    if (!out || sampleCount == 0 || !(sampleRate > 0))
        return fail(error, kLayoutInvalid);
    const Core::PlaybackCapabilities effective = effectivePlaybackCapabilities(caps);
    if (!effective.sampleRates.contains(sampleRate))
        return fail(error, kRateOutside);
    // Four bytes are one complex sample of two 16-bit words, the format the word counts below
    // assume.
    if (effective.alignmentBytes != 4)
        return fail(error, kFormatUnsupported);
    // Must come before the doubling: a count of 2^63 would wrap to 0 words.
    if (sampleCount > kLargestCount)
        return fail(error, kWordOverflow);
    const quint64 words = 2 * sampleCount;
    const quint64 normalized = Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(words, sampleRate);
    if (normalized == 0 || normalized > kLargestCount)
        return fail(error, kNormalizedOverflow);
    // The memory limit applies to the repeated payload, not to the single period. The result is
    // written only after this last check, so a failure leaves *out untouched.
    if (2 * normalized > effective.maxPayloadBytes)
        return fail(error, kExceedsMemory);
    *out = {sampleCount, words, normalized, 2 * normalized};
    if (error)
        error->clear();
    return true;
}

Core::PlaybackPayload publishPlaybackPayload(Core::PlaybackPayloadBuilder *builder, const PlaybackLayout &layout,
                                             QString *error)
{
    short *words = builder && builder->isValid() ? builder->data() : nullptr;
    // The builder must have been sized for this same layout, since the tail fill writes up to the
    // normalized count. The fill has to be done before publish() turns the builder into a payload.
    if (!words || builder->wordCount() != layout.normalizedWordCount
        || !Core::IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(words, layout.wordCount,
                                                                       layout.normalizedWordCount)) {
        fail(error, kFinalizeFailed);
        return {};
    }
    Core::PlaybackPayload payload = builder->publish();
    if (payload.wordCount() == 0) {
        fail(error, kPublishFailed);
        return {};
    }
    if (error)
        error->clear();
    return payload;
}

QString offerPlaybackWaveform(Core::TxProviderExecutionContext *context,
                              const Core::CurrentDeviceCapabilitySnapshot &snapshot,
                              const Core::PlaybackPayload &payload, double sampleRate,
                              const Core::TxPowerMetrics &metrics, const QString &exceedsMessage)
{
    // A free function has no tr(), so the messages are looked up in the business class's
    // translation context.
    const auto text = [](const char *source) {
        return QCoreApplication::translate("VYRN::GeneratedPlaybackBusiness", source);
    };
    const Core::PlaybackCapabilities &device = snapshot.capabilities.playback;
    if (payload.wordCount() == 0)
        return text("Waveform payload is empty");
    if (!(sampleRate > 0))
        return text("Sample rate is invalid");
    // Without a usable snapshot there is nothing to compare with, and the waveform is handed over
    // unchecked by the device limits.
    if (snapshot.usable() && (!device.sampleRates.contains(sampleRate) || payload.byteCount() > device.maxPayloadBytes))
        return exceedsMessage;
    // The context is written only from here on, so a refused waveform leaves it as the caller
    // prepared it.
    context->sampleRate = sampleRate;
    context->powerMetrics = metrics;
    context->payload = payload;
    context->payloadReady = true;
    return {};
}

bool writeIqWavFile(const QString &path, const Core::PlaybackPayload &payload, double sampleRate,
                    const QJsonObject &settings)
{
    const quint64 dataBytes = payload.byteCount();
    // The header stores rate and data size in 32 bits, so larger values are refused before the
    // casts below could cut them.
    if (!(sampleRate > 0) || sampleRate >= 4294967296.0 || dataBytes == 0 || dataBytes > 0xFFFFFFFFu)
        return false;
    const QString target = path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive) ? path
                                                                                       : path + QLatin1String(".wav");
    const QByteArray chunk = Utils::WavHeader::makeChunk(Utils::WavChunkId::Profile,
                                                         QJsonDocument(settings).toJson(QJsonDocument::Compact));

    Utils::wavHeaderInfo info;
    info.channels = 2;
    // The field holds whole hertz: 195312.5 is stored as 195312.
    info.sampleRate = quint32(sampleRate);
    info.bitsPerSample = 16;
    info.dataSize = quint32(dataBytes);
    QByteArray header;
    try {
        header = Utils::WavHeader::toByteArray(info, chunk);
    } catch (const std::exception &) {
        return false; // the header plus the samples would pass the RIFF size
    }

    // Unless committed, the half-written temporary file goes and the target stays as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size())
        return false;
    // A write may take fewer bytes than offered, so the loop advances by what was accepted. With
    // full writes, 20 MiB goes out as 8, 8 and 4 MiB.
    const bool written = payload.withStorageView([&file](const short *words, quint64 wordCount) {
        const char *bytes = reinterpret_cast<const char *>(words);
        const qint64 total = qint64(2 * wordCount);
        for (qint64 done = 0; done < total;) {
            const qint64 wrote = file.write(bytes + done, std::min(kWriteChunkBytes, total - done));
            if (wrote <= 0)
                return false;
            done += wrote;
        }
        return true;
    });
    return written && file.commit();
}

} // namespace GeneratedPlayback
