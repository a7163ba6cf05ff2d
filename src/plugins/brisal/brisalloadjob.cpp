/*
 * Turns a load request into a playback payload for the device described in the request.
 * loadWaveform checks the device, probes the WAV file, snaps the sample rate, checks the size and
 * works out which samples are read and how long the period is, then has the core build the
 * payload. Each failure returns early with an error text in the result, so later steps may rely on
 * what earlier ones established.
 */
#include "brisalbusiness.h"

#include <core/txpipeline/wavplaybackpayload.h>
#include <utils/wavfile.h>

namespace {

constexpr quint64 kLoadBytesPerSample = 4;

} // namespace

// A snapshot that is not usable gives 0, which loadWaveform reports as an unsupported rate.
double BrisalBusiness::snapSampleRate(const Core::CurrentDeviceCapabilitySnapshot &snapshot, double rate)
{
    return snapshot.usable() ? snapshot.capabilities.playback.sampleRates.snap(rate) : 0;
}

void BrisalBusiness::scaleIqSamples(qint16 *words, quint64 count, bool autoScale, double percent)
{
    Core::scaleInterleavedIq(words, count, autoScale, percent);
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
    // Written as a negation so that a NaN rate fails as well as zero or a negative one.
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

    const quint64 maxSamples = result.capacityBytes / kLoadBytesPerSample;
    const quint64 inFile = result.samplesInFile;
    if (request.freshFile) {
        result.sampleOffset = 0;
        if (maxSamples != 0) {
            // An empty file still gets a period of one sample, with no samples read for it.
            result.period = inFile == 0 ? 1 : std::min(inFile, maxSamples);
            result.samplesRead = std::min(inFile, result.period);
        }
    } else {
        if (maxSamples != 0)
            result.period = request.period == 0 ? 1 : std::min(request.period, maxSamples);
        result.sampleOffset = std::min(request.sampleOffset, inFile);
        quint64 available = 0;
        // The offset test keeps the subtraction from wrapping. With 1000 samples in the file,
        // offset 900 and period 400, 100 are available; samplesToUse 50 then reads 50.
        if (inFile != 0 && result.period != 0 && result.sampleOffset < inFile)
            available = std::min(inFile - result.sampleOffset, result.period);
        result.samplesRead = std::min(available, request.samplesToUse);
    }

    const quint64 periodWords = 2 * result.period;
    const quint64 wordCount = normalizedPlaybackPayloadWordCount(periodWords, result.effectiveSampleRate);
    // The limit is counted in 16-bit words, hence half the bytes. It is checked again here because
    // normalizing may change the word count from twice the period.
    if (wordCount == 0 || wordCount > result.capacityBytes / 2) {
        result.error = tr("Normalized waveform exceeds current device capacity");
        return result;
    }

    Core::WavPeriodRequest period;
    period.path = request.filePath;
    period.info = info;
    period.firstSample = result.sampleOffset;
    period.sampleCount = result.samplesRead;
    period.periodSamples = result.period;
    period.wordCount = wordCount;
    // An IQS file is always auto-scaled, whatever the user chose.
    period.autoScale = request.autoScale || result.iqsWav;
    period.percent = result.iqsWav ? 100.0 : request.iQScale;
    result.payload = Core::buildWavPeriodPayload(period, &result.powerMetrics, &result.error,
                                                 tr("Failed to normalize short Playback payload"));
    if (!result.error.isEmpty())
        return result;
    // An empty payload without an error text would pass for success, so it gets a text here.
    if (result.payload.wordCount() == 0)
        result.error = tr("Failed to publish Playback payload");
    return result;
}
