#pragma once

#include "../corvane_global.h"
#include "../playback/generationplan.h"

#include <core/txpipeline/playbackpayload.h>

#include <QString>

#include <cstdint>
#include <functional>

namespace Corvane {

// What a kind says when its generator's waveform cannot become a payload.
struct SignalPayloadTexts
{
    QString exceedsPlan;     // longer than planned, or its download length beyond the plan's
    QString normalizeFailed; // repeating it into new storage failed without a reason
};

// The waveform a generator returned on `handle` (wordCount words at sampleRate) as a
// payload of the download length. One that already has that length is adopted as it is,
// with the reservation; a shorter one is repeated into new storage and its signal object
// freed at once. Planned: at most plannedWords raw and plannedNormalizedWords downloaded.
// Empty with `error` set on failure; the signal object is then freed too.
CORVANE_EXPORT Core::PlaybackPayload downloadPayloadFromSignal(qint32 handle, const short *words, quint64 wordCount,
                                                               double sampleRate, quint64 plannedWords,
                                                               quint64 plannedNormalizedWords,
                                                               Core::PlaybackPayloadReservation &&reservation,
                                                               const SignalPayloadTexts &texts, QString *error);

// Claims the plan's download size first, so that an oversized waveform fails before the
// library runs; then, under the library lock, makes a signal object with `factory`
// (negative: none) and runs `generate` on it, and hands its waveform to
// downloadPayloadFromSignal. Empty with `error` set on failure, `callFailed` when the
// generator gives no whole I/Q waveform.
CORVANE_EXPORT Core::PlaybackPayload
generatePayloadFromLibrary(const std::function<qint32()> &factory, const Analog::GenerationPlan &plan,
                           const std::function<qint32(qint32 handle, int16_t **samples, int32_t *count)> &generate,
                           const QString &callFailed, const SignalPayloadTexts &texts, QString *error);

} // namespace Corvane
