#pragma once

#include "../corvane_global.h"

#include <core/txpipeline/devicecapabilities.h>

namespace Analog {

// The rate, length and download size the modulation kinds plan a waveform with.
struct GenerationPlan
{
    double sampleRate = 0;
    qint32 symbolCount = 0;
    quint64 wordCount = 0;           // int16 words generated, I and Q interleaved
    quint64 normalizedWordCount = 0; // words after the download normalisation
    bool valid = false;
};

// The device's capabilities when they give rates and memory; else what every
// instrument of the family plays: 195312.5 Hz .. 125 MHz and 131072000 bytes.
CORVANE_EXPORT Core::PlaybackCapabilities effectivePlaybackCapabilities(const Core::PlaybackCapabilities &caps);
// Over the ranges only (ends in either order); 0 without ranges.
CORVANE_EXPORT double highestSampleRate(const Core::PlaybackCapabilities &caps);
CORVANE_EXPORT double lowestSampleRate(const Core::PlaybackCapabilities &caps);
// rate when a range holds it, else the closest range end below it, else the lowest
// range start; 0 without ranges. Discrete rates are not considered.
CORVANE_EXPORT double nearestSupportedRate(const Core::PlaybackCapabilities &caps, double rate);
// Valid when the waveform of estimatedBytes, lengthened for download, fits capacityBytes.
CORVANE_EXPORT GenerationPlan buildGenerationPlan(double sampleRate, quint64 estimatedBytes, quint64 capacityBytes,
                                                  qint32 symbols);
// A plan a modulator may generate from: a rate, words, and a download length that
// holds them within int64.
CORVANE_EXPORT bool planLooksUsable(const GenerationPlan &plan);

} // namespace Analog
