/*
 * Shared helpers for waveforms that are downloaded and played from the instrument. Power figures
 * come from one pass over interleaved I/Q words that collects the sum and the peak, which are then
 * turned into decibels relative to full scale. The length helpers work in sequence: one computes
 * the padded word count, the next resizes the vector to it, and the last fills the new tail with
 * repetitions. The virtual defaults do nothing or report failure, so a derived business overrides
 * what it supports.
 */
#include "iplaybackbusiness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Core {
namespace {

// Power of a sample with both components at full scale: 2 * 32767^2.
constexpr double FullScalePower = 2147352578.0;
// The largest int, because the vector is resized with an int count.
constexpr quint64 LargestWordCount = 2147483647;

// |v| capped at 32767, squared: fits 32 bits, and so does the sum of two.
inline quint32 componentPower(short v)
{
    const int magnitude = std::min(std::abs(int(v)), 32767);
    return quint32(magnitude * magnitude);
}

// Sum and peak of I^2 + Q^2 over `samples` interleaved samples, in one pass.
void accumulateSamplePower(const short *words, quint64 samples, quint64 *sumOut, quint32 *peakOut)
{
    quint64 sum = 0;
    quint32 peak = 0;
    quint64 k = 0;
#if defined(__SSE2__)
    // Four samples at a time: with -32768 raised to -32767, madd gives each I^2 + Q^2
    // as a non-negative 32-bit lane (at most 2 * 32767^2 < 2^31).
    const __m128i floor = _mm_set1_epi16(-32767);
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    __m128i peaks = zero;
    for (; k + 4 <= samples; k += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + 2 * k));
        v = _mm_max_epi16(v, floor);
        const __m128i p = _mm_madd_epi16(v, v);
        // Widening with zeros is correct only because the lanes are never negative; 64-bit sums
        // then hold more than 2^32 samples without overflow.
        sums = _mm_add_epi64(sums, _mm_unpacklo_epi32(p, zero));
        sums = _mm_add_epi64(sums, _mm_unpackhi_epi32(p, zero));
        // SSE2 has no 32-bit maximum, so the larger lane is picked with a mask. The compare is
        // signed, which works because every lane stays below 2^31.
        const __m128i greater = _mm_cmpgt_epi32(p, peaks);
        peaks = _mm_or_si128(_mm_and_si128(greater, p), _mm_andnot_si128(greater, peaks));
    }
    alignas(16) quint64 sumLanes[2];
    alignas(16) quint32 peakLanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(sumLanes), sums);
    _mm_store_si128(reinterpret_cast<__m128i *>(peakLanes), peaks);
    sum = sumLanes[0] + sumLanes[1];
    peak = *std::max_element(peakLanes, peakLanes + 4);
#endif
    // Takes the up to three samples left over by the vector loop, or all of them where SSE2 is not
    // available.
    for (; k < samples; ++k) {
        const quint32 p = componentPower(words[2 * k]) + componentPower(words[2 * k + 1]);
        sum += p;
        peak = std::max(peak, p);
    }
    *sumOut = sum;
    *peakOut = peak;
}

} // namespace

BasebandProviderKind IPlaybackBusiness::providerKind() const
{
    return BasebandProviderKind::Playback;
}

BasebandProviderCapabilities IPlaybackBusiness::providerCapabilities() const
{
    BasebandProviderCapabilities capabilities;
    capabilities.supportsFixedCarrier = true;
    capabilities.supportsSweepCarrier = true;
    return capabilities;
}

void IPlaybackBusiness::requestGenerateData() {}

void IPlaybackBusiness::onModulatorStatusChanged() {}

bool IPlaybackBusiness::saveData(const QString &)
{
    return false;
}

TxPowerMetrics IPlaybackBusiness::calculateInterleavedIqPowerMetrics(const short *words, qint64 wordCount,
                                                                      quint64 sampleCount)
{
    TxPowerMetrics metrics;
    if (!words || wordCount < 2 || wordCount % 2 != 0)
        return metrics;
    const quint64 samples = quint64(wordCount) / 2;
    // Zero stands for the buffer's own length. A larger count treats the missing samples as
    // silence: 100 full-scale samples with a count of 200 give a mean of about -3.01 dBFS, a peak
    // of 0 dBFS and a ratio of 3.01 dB.
    if (sampleCount == 0)
        sampleCount = samples;
    if (sampleCount < samples)
        return metrics;

    quint64 sum = 0;
    quint32 peak = 0;
    accumulateSamplePower(words, samples, &sum, &peak);
    const double mean = double(sum) / double(sampleCount);
    // Silence has no finite level in decibels, so the metrics stay invalid.
    if (sum == 0 || peak == 0 || !(mean > 0))
        return metrics;

    metrics.meanPowerDbfs = 10.0 * std::log10(mean / FullScalePower);
    metrics.peakPowerDbfs = 10.0 * std::log10(double(peak) / FullScalePower);
    metrics.peakToAverageDb = 10.0 * std::log10(double(peak) / mean);
    metrics.sampleCount = sampleCount;
    metrics.valid = true;
    return metrics;
}

TxPowerMetrics IPlaybackBusiness::calculateInterleavedIqPowerMetrics(const QVector<short> &words,
                                                                      quint64 sampleCount)
{
    return calculateInterleavedIqPowerMetrics(words.constData(), words.size(), sampleCount);
}

TxPowerMetrics IPlaybackBusiness::calculateInterleavedIqPowerMetrics(const PlaybackPayload &payload,
                                                                      quint64 sampleCount)
{
    TxPowerMetrics metrics;
    // The view is used only inside the callback; if the callback does not run, the default,
    // invalid metrics are returned.
    payload.withStorageView([&](const short *words, quint64 wordCount) {
        metrics = calculateInterleavedIqPowerMetrics(words, qint64(wordCount), sampleCount);
        return true;
    });
    return metrics;
}

quint64 IPlaybackBusiness::normalizedPlaybackPayloadWordCount(quint64 wordCount, double sampleRate)
{
    const quint64 minimum = sampleRate < 1e8 ? 32768 : 131072; // a NaN rate takes the larger
    if (wordCount == 0)
        return 0;
    if (wordCount >= minimum)
        return wordCount;
    // 10000 words at 5e7 samples/s give 32768 / 10000 + 1 = 4 copies, so 40000 words. A length
    // that divides the minimum gets one copy beyond it: 16384 words become 49152.
    const quint64 copies = minimum / wordCount + 1;
    quint64 total = 0;
    if (__builtin_mul_overflow(wordCount, copies, &total))
        return 0;
    return total;
}

bool IPlaybackBusiness::normalizePlaybackPayloadForDownload(QVector<short> &words, double sampleRate,
                                                            QString *error)
{
    const quint64 size = quint64(words.size());
    const quint64 target = normalizedPlaybackPayloadWordCount(size, sampleRate);
    if (size == 0 || target == size)
        return true;
    if (target == 0 || target > LargestWordCount) {
        if (error)
            *error = QStringLiteral("Playback payload word count is invalid: %1").arg(target);
        return false;
    }
    // Resizing may move the storage, so the pointer for the fill is taken afterwards.
    words.resize(int(target));
    return fillNormalizedPlaybackPayloadTail(words.data(), size, target);
}

bool IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(short *words, quint64 step, quint64 total)
{
    if (!words || step == 0 || total < step || total % step != 0)
        return false;
    // Doubling the filled prefix keeps the copies few and large.
    quint64 filled = step;
    // With step 10000 and total 50000 the prefix grows to 20000, 40000 and then 50000. It is a
    // whole number of steps each time, so every copy from the start continues the waveform in
    // phase.
    while (filled < total) {
        const quint64 chunk = std::min(filled, total - filled);
        std::memcpy(words + filled, words, chunk * sizeof(short));
        filled += chunk;
    }
    return true;
}

} // namespace Core
