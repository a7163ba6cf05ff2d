#include "brisalbusiness.h"

#include <utils/wavfile.h>

#include <cmath>
#include <cstdlib>

namespace {

constexpr quint64 kBytesPerSample = 4;

} // namespace

double BrisalBusiness::snapSampleRate(const Core::CurrentDeviceCapabilitySnapshot &snapshot, double rate)
{
    if (!(rate > 0) || !snapshot.usable())
        return 0;
    const Core::SampleRateDomain &domain = snapshot.capabilities.playback.sampleRates;
    if (domain.contains(rate))
        return rate;
    if (const auto below = domain.highestAtOrBelow(rate))
        return *below;
    if (const auto above = domain.lowestAtOrAbove(rate))
        return *above;
    return 0;
}

void BrisalBusiness::scaleIqSamples(qint16 *words, quint64 count, bool autoScale, double percent)
{
    if (!words || count == 0)
        return;
    double factor = percent * 0.01;
    if (autoScale) {
        qint32 peak = 0;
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
        if (y > 32767)
            y = 32767;
        else if (y < -32768)
            y = -32768;
        else if (std::isnan(y))
            y = 0;
        words[i] = qint16(y); // toward zero
    }
}

BrisalLoadResult BrisalBusiness::loadWaveform(const BrisalLoadRequest &request)
{
    BrisalLoadResult result;
    const Core::CurrentDeviceCapabilitySnapshot &snapshot = request.capabilities;
    result.deviceUid = snapshot.deviceUid;
    result.capabilityRevision = snapshot.capabilityRevision;
    result.capacityBytes = snapshot.capabilities.playback.maxPayloadBytes;
    if (!snapshot.usable() || result.capacityBytes == 0) {
        result.error = tr("No usable Playback device capability");
        return result;
    }

    Utils::PlaybackWavInfo info;
    if (!Utils::probePlaybackWav(request.filePath, &info, &result.error))
        return result;
    result.samplesInFile = info.sampleCount;
    result.iqsWav = info.format == Utils::PlaybackWavInfo::Iqs;

    double wanted = info.sampleRate;
    if (!request.freshFile && request.sampleRate > 0)
        wanted = request.sampleRate;
    result.effectiveSampleRate = snapSampleRate(snapshot, wanted);
    if (!(result.effectiveSampleRate > 0)) {
        result.error = tr("WAV sample rate is unsupported by the current device");
        return result;
    }
    // The whole file is measured, whatever part of it is played.
    if (info.dataBytes > result.capacityBytes) {
        result.error = tr("File payload exceeds current device capacity: %1 > %2 bytes")
                           .arg(info.dataBytes).arg(result.capacityBytes);
        return result;
    }

    const quint64 maxSamples = result.capacityBytes / kBytesPerSample;
    const quint64 inFile = result.samplesInFile;
    if (request.freshFile) {
        result.sampleOffset = 0;
        if (maxSamples != 0) {
            result.period = inFile == 0 ? 1 : std::min(inFile, maxSamples);
            result.samplesRead = std::min(inFile, result.period);
        }
    } else {
        if (maxSamples != 0)
            result.period = request.period == 0 ? 1 : std::min(request.period, maxSamples);
        result.sampleOffset = std::min(request.sampleOffset, inFile);
        quint64 available = 0;
        if (inFile != 0 && result.period != 0 && result.sampleOffset < inFile)
            available = std::min(inFile - result.sampleOffset, result.period);
        result.samplesRead = std::min(available, request.samplesToUse);
    }

    const quint64 periodWords = 2 * result.period;
    const quint64 wordCount = normalizedPlaybackPayloadWordCount(periodWords, result.effectiveSampleRate);
    if (wordCount == 0 || wordCount > result.capacityBytes / 2) {
        result.error = tr("Normalized waveform exceeds current device capacity");
        return result;
    }

    // Zero-filled: the part of the period after the samples read is silence.
    Core::PlaybackPayloadBuilder builder = Core::PlaybackPayloadBuilder::create(wordCount, &result.error);
    qint16 *data = builder.data();
    if (!data)
        return result;
    result.error.clear();

    const quint64 readWords = 2 * result.samplesRead;
    if (result.samplesRead > 0
            && !Utils::readPlaybackWavIqData(request.filePath, info, result.sampleOffset, result.samplesRead, data,
                                             &result.error))
        return result;

    // An IQS file is always auto-scaled, whatever the user chose.
    scaleIqSamples(data, readWords, request.autoScale || result.iqsWav, result.iqsWav ? 100.0 : request.iQScale);
    // Over the whole period: its silent rest lowers the mean power as it does on the air.
    if (result.samplesRead > 0)
        result.powerMetrics = calculateInterleavedIqPowerMetrics(data, qint64(readWords), result.period);

    if (!fillNormalizedPlaybackPayloadTail(data, periodWords, wordCount)) {
        result.error = tr("Failed to normalize short Playback payload");
        return result;
    }
    result.payload = builder.publish();
    if (result.payload.wordCount() == 0)
        result.error = tr("Failed to publish Playback payload");
    return result;
}
