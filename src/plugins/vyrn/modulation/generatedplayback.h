#pragma once

#include "../vyrn_global.h"

#include <core/txpipeline/devicecapabilities.h>
#include <core/txpipeline/playbackpayload.h>

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

namespace Core {
struct CurrentDeviceCapabilitySnapshot;
struct TxPowerMetrics;
struct TxProviderExecutionContext;
} // namespace Core

// What every generated waveform kind shares: choosing a playback rate inside the
// device's domain, laying a period out for playback memory, publishing it, and
// writing it to an I/Q WAV file. Stateless; callable from any thread.
namespace GeneratedPlayback {

// One generated period (sampleCount complex samples, two 16-bit words each),
// repeated up to normalizedWordCount words for the download.
struct PlaybackLayout
{
    quint64 sampleCount = 0;
    quint64 wordCount = 0;
    quint64 normalizedWordCount = 0;
    quint64 byteCount = 0;

    friend bool operator==(const PlaybackLayout &a, const PlaybackLayout &b)
    {
        return a.sampleCount == b.sampleCount && a.wordCount == b.wordCount
               && a.normalizedWordCount == b.normalizedWordCount && a.byteCount == b.byteCount;
    }
    friend bool operator!=(const PlaybackLayout &a, const PlaybackLayout &b) { return !(a == b); }
};

// What a business hands its generator: the rate and the layout to fill.
struct VYRN_EXPORT WaveformGenerationPlan
{
    double sampleRate = 0;
    PlaybackLayout layout;

    bool isValid() const;

    friend bool operator==(const WaveformGenerationPlan &a, const WaveformGenerationPlan &b)
    {
        return a.sampleRate == b.sampleRate && a.layout == b.layout;
    }
    friend bool operator!=(const WaveformGenerationPlan &a, const WaveformGenerationPlan &b) { return !(a == b); }
};

// The same value within 1e-12 relative, never stricter than 1e-12 absolute.
VYRN_EXPORT bool nearlyEqual(double a, double b);

// caps when a device described them usably, else the defaults every VYRN can play:
// 195312.5 Hz .. 125 MHz, 131072000 bytes, 4-byte samples.
VYRN_EXPORT Core::PlaybackCapabilities effectivePlaybackCapabilities(const Core::PlaybackCapabilities &caps);

// The highest (lowest) rate k x step in the domain with lower <= rate <= upper,
// k >= minMultiple and k a multiple of divisor; nothing when none qualifies.
VYRN_EXPORT std::optional<double> highestAlignedRateInDomain(const Core::SampleRateDomain &domain, double step,
                                                             double lower, double upper, qint64 minMultiple,
                                                             qint64 divisor);
VYRN_EXPORT std::optional<double> lowestAlignedRateInDomain(const Core::SampleRateDomain &domain, double step,
                                                            double lower, double upper, qint64 minMultiple,
                                                            qint64 divisor);

// rate itself when the domain holds it, else the closest playable rate below it (or
// the domain's lowest when none is below); 0 for an empty domain.
VYRN_EXPORT double nearestSupportedRate(const Core::SampleRateDomain &domain, double rate);

// Lays sampleCount samples at sampleRate out for the effective capabilities. On
// failure error (may be null) holds the reason; on success it is cleared.
VYRN_EXPORT bool buildPlaybackLayout(quint64 sampleCount, double sampleRate, const Core::PlaybackCapabilities &caps,
                                     PlaybackLayout *out, QString *error);

// Repeats the period the generator wrote into the builder up to the layout's length and
// publishes it; an empty payload and a reason on failure.
VYRN_EXPORT Core::PlaybackPayload publishPlaybackPayload(Core::PlaybackPayloadBuilder *builder,
                                                         const PlaybackLayout &layout, QString *error);

// Hands a ready waveform to the context (rate, metrics, payload, ready flag), checked
// against the device while its snapshot is usable. Returns why it was not handed over
// (exceedsMessage when the device cannot play it), empty when it was.
VYRN_EXPORT QString offerPlaybackWaveform(Core::TxProviderExecutionContext *context,
                                          const Core::CurrentDeviceCapabilitySnapshot &snapshot,
                                          const Core::PlaybackPayload &payload, double sampleRate,
                                          const Core::TxPowerMetrics &metrics, const QString &exceedsMessage);

// A 16-bit stereo WAV of the payload's words with a "prof" chunk holding the settings
// as compact JSON. ".wav" is appended unless the path ends with it. The file is
// written beside its target and renamed into place, so a failure leaves any earlier
// file at the path as it was and no partial one.
VYRN_EXPORT bool writeIqWavFile(const QString &path, const Core::PlaybackPayload &payload, double sampleRate,
                                const QJsonObject &settings);

} // namespace GeneratedPlayback

Q_DECLARE_METATYPE(GeneratedPlayback::WaveformGenerationPlan)
