#pragma once

#include "../generatedwaveformgenerator.h"
#include "../modulationenums.h"

namespace VYRN {

// The AM kind's parameters; the property names are the settings' JSON keys.
struct VYRN_EXPORT AmProfile
{
    Q_GADGET
    Q_PROPERTY(double Rate MEMBER Rate)
    Q_PROPERTY(double Depth MEMBER Depth)
    Q_PROPERTY(VYRN::ModShape_H Shape MEMBER Shape)

public:
    double Rate = 1000; // Hz
    double Depth = 50;  // percent
    ModShape_H Shape = Sine;
};

using AmWaveformResult = GeneratedWaveformResult<AmProfile>;

// A real envelope (m g(t) + 1) x 16384, g the shape over one period, written to I and Q.
struct VYRN_EXPORT AmKind
{
    using Profile = AmProfile;
    static constexpr char prefix[] = "AM";
    static constexpr char resultTypeName[] = "VYRN::AmWaveformResult";

    // Rate 1 .. 10 MHz, depth 1 .. 100 %, an unknown shape becomes Sine.
    static AmProfile clamped(AmProfile profile);
    // One period of N samples at N x Rate.
    static bool matchesPlan(const AmProfile &profile, const GeneratedPlayback::WaveformGenerationPlan &plan);
    static void fillPeriod(short *words, quint64 sampleCount, double sampleRate, const AmProfile &profile);
};

} // namespace VYRN

Q_DECLARE_METATYPE(VYRN::AmWaveformResult)
