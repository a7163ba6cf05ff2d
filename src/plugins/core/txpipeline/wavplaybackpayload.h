#pragma once

#include "../core_global.h"
#include "playbackpayload.h"

#include <utils/wavfile.h>

#include <QString>

namespace Core {

// One played period taken from a plain or IQS I/Q WAV file: `sampleCount` samples
// from `firstSample` on, scaled, then silence up to `periodSamples`, repeated up to
// `wordCount` words (the normalized download length).
struct WavPeriodRequest
{
    QString path;
    Utils::PlaybackWavInfo info;
    quint64 firstSample = 0;
    quint64 sampleCount = 0;
    quint64 periodSamples = 0;
    quint64 wordCount = 0;
    bool autoScale = false;
    double percent = 100;
};

// In place: each word times percent / 100, or with autoScale so that the largest
// magnitude becomes 32767; limited to the int16 range and truncated toward zero.
CORE_EXPORT void scaleInterleavedIq(qint16 *words, quint64 count, bool autoScale, double percent);

// Allocates the payload at its final size, reads the samples straight into it, scales
// them and repeats the period. On failure the payload is empty and `error` holds the
// builder's or the reader's text, or `tailFailure` when the period cannot be repeated.
// `metrics` (may be null) receives the power over the whole period, silence included.
CORE_EXPORT PlaybackPayload buildWavPeriodPayload(const WavPeriodRequest &request, TxPowerMetrics *metrics,
                                                  QString *error, const QString &tailFailure);

} // namespace Core
