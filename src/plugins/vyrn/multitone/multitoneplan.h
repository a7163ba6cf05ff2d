#pragma once

#include "multitonesynthesis.h"

#include <core/txpipeline/devicecapabilities.h>

#include <optional>

// Choosing a sample rate and a period length that hold a whole number of cycles of
// every played tone, so the period repeats seamlessly.
namespace MultitoneModule {

struct PlanRequirements
{
    double minimumSampleRate = 0; // Hz
    double fundamentalStep = 0; // Hz; every played tone lies on a multiple of it
};

struct PlanResolution
{
    bool valid = false;
    MultitonePlan plan;
};

VYRN_EXPORT PlanRequirements planRequirements(const MultitoneGeneratorProfile &profile);
// Samples of a period holding whole cycles of step at rate, within capacity; 0 = none.
VYRN_EXPORT quint64 periodSampleCount(double sampleRate, double fundamentalStep, quint64 capacity, bool *exact);
VYRN_EXPORT quint64 periodSampleCount(double sampleRate, double fundamentalStep, quint64 capacity);
VYRN_EXPORT std::optional<double> lowestRateInRange(const Core::SampleRateDomain &domain, double low, double high);
// capabilities: the effective playback capabilities.
VYRN_EXPORT PlanResolution resolveMultitonePlan(const MultitoneGeneratorProfile &profile,
                                                const Core::PlaybackCapabilities &capabilities);
// The largest count, and spacing, whose comb keeps maximumRate >= 2.5 x its largest |frequency|.
VYRN_EXPORT int maximumToneCount(double spacing, bool evenCountCenterToneMask, double maximumRate);
VYRN_EXPORT double maximumFreqSpacing(int count, bool evenCountCenterToneMask, double maximumRate);

} // namespace MultitoneModule
