/*
 * Turns a stretch of a WAV file into a download: a zeroed buffer of the final size is read into,
 * scaled in place, measured and then repeated to its full length. The metrics are taken after
 * scaling and before the repetition.
 */
#include "wavplaybackpayload.h"

#include "iplaybackbusiness.h"

#include <cmath>
#include <cstdlib>

namespace Core {

void scaleInterleavedIq(qint16 *words, quint64 count, bool autoScale, double percent)
{
    if (!words || count == 0)
        return;
    double factor = percent * 0.01;
    if (autoScale) {
        qint32 peak = 0;
        // Widened to qint32 first, so that -32768 has the magnitude 32768. That peak gives a
        // factor of 32767 / 32768, and the word becomes -32767.
        for (quint64 i = 0; i < count; ++i)
            peak = std::max(peak, std::abs(qint32(words[i])));
        if (peak == 0)
            return;
        factor = 32767.0 / peak;
    }
    if (factor == 1.0)
        return;
    for (quint64 i = 0; i < count; ++i) {
        double y = words[i] * factor;
        // A NaN fails both range checks and reaches the last branch: converting it to qint16 would
        // be undefined.
        if (y > 32767)
            y = 32767;
        else if (y < -32768)
            y = -32768;
        else if (std::isnan(y))
            y = 0;
        words[i] = qint16(y); // toward zero
    }
}

PlaybackPayload buildWavPeriodPayload(const WavPeriodRequest &request, TxPowerMetrics *metrics, QString *error,
                                      const QString &tailFailure)
{
    QString failure;
    const auto fail = [&]() {
        if (error)
            *error = failure;
        return PlaybackPayload();
    };
    if (metrics)
        *metrics = TxPowerMetrics();
    // Zero-filled: the part of the period after the samples read is silence.
    PlaybackPayloadBuilder builder = PlaybackPayloadBuilder::create(request.wordCount, &failure);
    qint16 *data = builder.data();
    if (!data)
        return fail();
    const quint64 readWords = 2 * request.sampleCount;
    if (request.sampleCount > 0
            && !Utils::readPlaybackWavIqData(request.path, request.info, request.firstSample, request.sampleCount,
                                             data, &failure))
        return fail();
    scaleInterleavedIq(data, readWords, request.autoScale, request.percent);
    if (metrics && request.sampleCount > 0)
        *metrics = IPlaybackBusiness::calculateInterleavedIqPowerMetrics(data, qint64(readWords),
                                                                         request.periodSamples);
    // Lengths here count words, two per I/Q sample, hence twice periodSamples. On failure the
    // metrics are cleared too, so no power is given for an empty payload.
    if (!IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(data, 2 * request.periodSamples, request.wordCount)) {
        failure = tailFailure;
        if (metrics)
            *metrics = TxPowerMetrics();
        return fail();
    }
    if (error)
        error->clear();
    return builder.publish();
}

} // namespace Core
