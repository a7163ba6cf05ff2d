#pragma once

#include "../generatedwaveformgenerator.h"
#include "../modulationenums.h"

namespace VYRN {
namespace PmModule {

// The PM kind's parameters, angles in radians; the property names are the settings' JSON keys.
struct VYRN_EXPORT PmProfile
{
    Q_GADGET
    Q_PROPERTY(double Rate MEMBER Rate)
    Q_PROPERTY(double PhaseDeviation MEMBER PhaseDeviation)
    Q_PROPERTY(double InitPhase MEMBER InitPhase)
    Q_PROPERTY(VYRN::PmModule::ModShape_H Shape MEMBER Shape)

public:
    double Rate = 1000;       // Hz
    double PhaseDeviation = 1; // radians, peak
    double InitPhase = 0;     // radians
    ModShape_H Shape = Sine;
};

using PmWaveformResult = GeneratedWaveformResult<PmProfile>;

// Shown in degrees, held and generated in radians.
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// A full-scale carrier at 0 Hz whose phase is PhaseDeviation x g(t) + InitPhase.
struct VYRN_EXPORT PmKind
{
    using Profile = PmProfile;
    static constexpr char prefix[] = "PM";
    static constexpr char resultTypeName[] = "VYRN::PmModule::PmWaveformResult";

    // Rate 1 Hz .. 10 MHz, deviation 0 .. 2 pi, the initial phase folded into -pi .. pi
    // (0 when not finite), an unknown shape becomes Sine.
    static PmProfile clamped(PmProfile profile);
    // One period of N samples at N x Rate.
    static bool matchesPlan(const PmProfile &profile, const GeneratedPlayback::WaveformGenerationPlan &plan);
    static void fillPeriod(short *words, quint64 sampleCount, double sampleRate, const PmProfile &profile);
};

} // namespace PmModule
} // namespace VYRN

Q_DECLARE_METATYPE(VYRN::PmModule::PmWaveformResult)
