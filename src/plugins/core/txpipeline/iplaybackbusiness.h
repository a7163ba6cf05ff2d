#pragma once

#include "../businesses/ibusiness.h"
#include "playbackpayload.h"

namespace Core {

// Base of every business whose waveform is downloaded into the instrument and played
// from there, with the helpers they share: the power figures of a waveform and the
// minimum length the device needs to play it.
class CORE_EXPORT IPlaybackBusiness : public IBusiness
{
    Q_OBJECT

public:
    BasebandProviderKind providerKind() const override;
    BasebandProviderCapabilities providerCapabilities() const override;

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

public slots:
    // Produces the payload again; asked for when a released payload is needed anew.
    virtual void requestGenerateData();

protected slots:
    // Takes over a new payload or status from the generator, then announces the change
    // with providerExecutionContextChanged().
    virtual void onModulatorStatusChanged();
    // Writes the current waveform to `path`.
    virtual bool saveData(const QString &path);
};

} // namespace Core
