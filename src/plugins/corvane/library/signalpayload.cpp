/*
 * Turns the samples a library generator leaves in its signal object into a playback payload.
 * Memory is claimed first, then the generator runs under the library lock, and the result is
 * either adopted in place or copied and repeated up to the download length. Each failure after a
 * handle was made also releases that handle, so callers have nothing to free.
 */
#include "signalpayload.h"

#include "librarylock.h"

#include <core/txpipeline/iplaybackbusiness.h>

#include <cstring>

namespace Corvane {

Core::PlaybackPayload downloadPayloadFromSignal(qint32 handle, const short *words, quint64 wordCount,
                                                double sampleRate, quint64 plannedWords,
                                                quint64 plannedNormalizedWords,
                                                Core::PlaybackPayloadReservation &&reservation,
                                                const SignalPayloadTexts &texts, QString *error)
{
    const quint64 n = Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(wordCount, sampleRate);
    // A download length of 0 means the waveform cannot be normalised; it is reported with the same
    // text as one that is too long.
    if (wordCount > plannedWords || n == 0 || n > plannedNormalizedWords) {
        releaseSignalObject(handle);
        *error = texts.exceedsPlan;
        return {};
    }
    if (n == wordCount) {
        // The library's buffer becomes the payload; the signal object goes with its storage.
        Core::PlaybackPayload payload = adoptSignalBuffer(handle, words, wordCount, std::move(reservation), error);
        return payload;
    }

    // Short waveforms are repeated into ordinary storage; the claim is not needed.
    reservation = Core::PlaybackPayloadReservation();
    Core::PlaybackPayload payload;
    QString text;
    Core::PlaybackPayloadBuilder builder = Core::PlaybackPayloadBuilder::create(n, &text);
    if (builder.isValid()) {
        // The samples belong to the signal object, so they are copied before it is released below.
        // With 1000 words and n = 4000, this copies the first 1000 and the tail fill supplies the
        // other 3000.
        std::memcpy(builder.data(), words, size_t(wordCount) * sizeof(short));
        if (Core::IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(builder.data(), wordCount, n))
            payload = builder.publish();
    }
    releaseSignalObject(handle);
    // A reason given by the builder goes before the general text.
    if (payload.isEmpty())
        *error = !text.isEmpty() ? text : texts.normalizeFailed;
    return payload;
}

Core::PlaybackPayload generatePayloadFromLibrary(
    const std::function<qint32()> &factory, const Analog::GenerationPlan &plan,
    const std::function<qint32(qint32 handle, int16_t **samples, int32_t *count)> &generate,
    const QString &callFailed, const SignalPayloadTexts &texts, QString *error)
{
    QString text;
    // Two bytes for each 16-bit word: a plan of 1,000,000 words claims 2,000,000.
    Core::PlaybackPayloadReservation reservation =
        Core::PlaybackPayloadReservation::acquire(2 * plan.normalizedWordCount, &text);
    if (!reservation.isValid()) {
        *error = text;
        return {};
    }

    // Both start at -1, so a missing factory or a failed one ends in the failure branch below
    // without generate being run.
    qint32 handle = -1;
    qint32 ret = -1;
    int16_t *samples = nullptr;
    int32_t count = 0;
    {
        LibraryLock lock;
        handle = factory ? factory() : -1;
        if (handle >= 0)
            ret = generate(handle, &samples, &count);
    }
    if (handle < 0 || ret != 0 || !samples || count < 1 || count % 2 != 0) {
        releaseSignalObject(handle);
        *error = callFailed;
        return {};
    }
    return downloadPayloadFromSignal(handle, samples, quint64(count), plan.sampleRate, plan.wordCount,
                                     plan.normalizedWordCount, std::move(reservation), texts, error);
}

} // namespace Corvane
