#pragma once

#include "playbackpayload.h"

namespace Core {

// Helpers every playback business shares: the power figures of a waveform and the
// minimum length the device needs to play it.
class CORE_EXPORT IPlaybackBusiness
{
public:
    static TxPowerMetrics calculateInterleavedIqPowerMetrics(const short *words, qint64 wordCount,
                                                             quint64 sampleCount);
    static TxPowerMetrics calculateInterleavedIqPowerMetrics(const QVector<short> &words, quint64 sampleCount);
    // Computed on the payload's words; a released payload gives invalid metrics.
    static TxPowerMetrics calculateInterleavedIqPowerMetrics(const PlaybackPayload &payload, quint64 sampleCount);

    // At least 32768 words below 1e8 samples/s and 131072 otherwise, reached by whole
    // repetitions of the waveform; 0 for an empty waveform or on overflow.
    static quint64 normalizedPlaybackPayloadWordCount(quint64 wordCount, double sampleRate);
    // Repeats a too short waveform up to the normalized length. False, with the vector
    // unchanged, when that length cannot be held.
    static bool normalizePlaybackPayloadForDownload(QVector<short> &words, double sampleRate,
                                                    QString *error = nullptr);
    // Copies words[0, step) into every following block of step words up to total.
    static bool fillNormalizedPlaybackPayloadTail(short *words, quint64 step, quint64 total);
};

} // namespace Core
