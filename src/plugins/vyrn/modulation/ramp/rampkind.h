#pragma once

#include "../generatedwaveformgenerator.h"

namespace VYRN {

// The digital ramp's parameters; the property names are the settings' JSON keys.
struct VYRN_EXPORT RampProfile
{
    Q_GADGET
    Q_PROPERTY(double Span MEMBER Span)
    Q_PROPERTY(double SweepTime MEMBER SweepTime)
    Q_PROPERTY(double Period MEMBER Period)

public:
    double Span = 2e7;        // Hz
    double SweepTime = 0.001; // s
    double Period = 0.001;    // s
};

// The shared plan with the sweep and the whole period as samples at its rate.
struct VYRN_EXPORT RampGenerationPlan : GeneratedPlayback::WaveformGenerationPlan
{
    quint64 activePoints = 0;
    quint64 totalPoints = 0;

    bool isValid() const;

    friend bool operator==(const RampGenerationPlan &a, const RampGenerationPlan &b)
    {
        return static_cast<const WaveformGenerationPlan &>(a) == b && a.activePoints == b.activePoints
               && a.totalPoints == b.totalPoints;
    }
};

// The settings as the plan realizes them for a device.
struct RampPlan
{
    double span = 0;
    double sweepTime = 0;
    double period = 0;
    RampGenerationPlan plan;
    bool valid = false;
};

// The span a domain can sweep: its rate must reach 1.25 x span.
VYRN_EXPORT double rampSpanForDomain(double span, const Core::SampleRateDomain &domain);
// The lowest rate of the domain at or above 1.25 x span (and its minimum); 0 for none.
VYRN_EXPORT double rampSampleRateForSpan(double span, const Core::SampleRateDomain &domain);
// Whether rate lies in one of the playback domain's closed ranges (discrete rates never count).
VYRN_EXPORT bool rateInClosedRange(const Core::PlaybackCapabilities &caps, double rate);
// rate x duration rounded, at least 1 and at most limit; 0 when either is not above 0.
VYRN_EXPORT quint64 sampleCountForDuration(double rate, double duration, quint64 limit);
// The lowest rate for the span, nudged up inside a range so the period is whole samples,
// the period cut to the device memory and the sweep to the period.
VYRN_EXPORT RampPlan planRampGeneration(const RampProfile &request, const Core::PlaybackCapabilities &caps);
// Raised-cosine weight of the k-th of m fade samples: 1 from the m-th on.
VYRN_EXPORT double rampEdgeTaper(quint64 k, quint64 m);

using RampWaveformResult = GeneratedWaveformResult<RampProfile>;

// A chirp from -span/2 rising by span / activePoints per sample, faded in and out over
// up to four samples when silence follows it, then silence to the period's end.
struct VYRN_EXPORT RampKind
{
    using Profile = RampProfile;
    using Plan = RampGenerationPlan;
    static constexpr char prefix[] = "Ramp";
    static constexpr char resultTypeName[] = "VYRN::RampWaveformResult";

    // Span at least 1 kHz, period at least 1 us, the sweep from 1 us up to the period.
    static RampProfile clamped(RampProfile profile);
    static bool matchesPlan(const RampProfile &profile, const RampGenerationPlan &plan);
    static void fillPeriod(short *words, const RampGenerationPlan &plan, const RampProfile &profile);
};

} // namespace VYRN

Q_DECLARE_METATYPE(VYRN::RampGenerationPlan)
Q_DECLARE_METATYPE(VYRN::RampWaveformResult)
