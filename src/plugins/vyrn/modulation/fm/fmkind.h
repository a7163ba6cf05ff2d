#pragma once

#include "../generatedwaveformgenerator.h"
#include "../modulationenums.h"

namespace VYRN {
namespace FmModule {

// The FM kind's parameters; the property names are the settings' JSON keys.
struct VYRN_EXPORT FmProfile
{
    Q_GADGET
    Q_PROPERTY(double Rate MEMBER Rate)
    Q_PROPERTY(double Deviation MEMBER Deviation)
    Q_PROPERTY(VYRN::FmModule::ModShape_H Shape MEMBER Shape)

public:
    double Rate = 1000;      // Hz
    double Deviation = 1000; // Hz, peak
    ModShape_H Shape = Sine;
};

using FmWaveformResult = GeneratedWaveformResult<FmProfile>;

// A full-scale carrier at 0 Hz whose phase integrates Deviation x g(t) over one period.
struct VYRN_EXPORT FmKind
{
    using Profile = FmProfile;
    static constexpr char prefix[] = "FM";
    static constexpr char resultTypeName[] = "VYRN::FmModule::FmWaveformResult";

    // Rate and deviation 1 Hz .. 10 MHz, an unknown shape becomes Sine.
    static FmProfile clamped(FmProfile profile);
    // One period of N samples at N x Rate.
    static bool matchesPlan(const FmProfile &profile, const GeneratedPlayback::WaveformGenerationPlan &plan);
    static void fillPeriod(short *words, quint64 sampleCount, double sampleRate, const FmProfile &profile);
};

} // namespace FmModule
} // namespace VYRN

Q_DECLARE_METATYPE(VYRN::FmModule::FmWaveformResult)
