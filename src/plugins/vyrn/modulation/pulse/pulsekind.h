#pragma once

#include "../generatedwaveformgenerator.h"

namespace VYRN {
namespace PulseModule {

// The pulse kind's parameters; the property names are the settings' JSON keys.
struct VYRN_EXPORT PulseProfile
{
    Q_GADGET
    Q_PROPERTY(double Width MEMBER Width)
    Q_PROPERTY(double Period MEMBER Period)

public:
    double Width = 0.001;  // s
    double Period = 0.002; // s
};

// The shared plan with the pulse and the period as whole samples at its rate.
struct VYRN_EXPORT PulseGenerationPlan : GeneratedPlayback::WaveformGenerationPlan
{
    quint64 widthSamples = 0;
    quint64 periodSamples = 0;

    // One period of at least 8 samples holding a pulse of at least 6.
    bool isValid() const;

    friend bool operator==(const PulseGenerationPlan &a, const PulseGenerationPlan &b)
    {
        return static_cast<const WaveformGenerationPlan &>(a) == b && a.widthSamples == b.widthSamples
               && a.periodSamples == b.periodSamples;
    }
};

// What the plan search settled on for a requested width and period.
struct PulsePlanResult
{
    double width = 0;
    double period = 0;
    PulseGenerationPlan plan;
    bool changed = false; // the realized width or period differs from the one asked for
    bool valid = false;
};

// A fraction num/den, reduced, the sign on the numerator.
struct Rational
{
    qint64 numerator = 0;
    qint64 denominator = 1;
};

// Each time finite, above 0 (else the smallest normal double) and at most 1 s; then
// the width no longer than the period.
VYRN_EXPORT PulseProfile sanitizePulseTiming(PulseProfile timing);

// The continued-fraction convergent of x closest within tolerance whose denominator
// stays within largestDenominator.
VYRN_EXPORT Rational approximateRational(double x, double tolerance = 1e-18, qint64 largestDenominator = 1000000000);

// A rate at which the width and the period are whole samples and the period fits the
// device: a multiple of the lcm of their denominators, else 400 MHz where the device
// has it, else a rate within the device's ranges with both rounded to samples.
VYRN_EXPORT PulsePlanResult resolvePulsePlan(double width, double period, const Core::PlaybackCapabilities &caps);

using PulseWaveformResult = GeneratedWaveformResult<PulseProfile>;

// The carrier keyed on for widthSamples of every periodSamples, one half-amplitude
// sample at each edge, written identically to I and Q.
struct VYRN_EXPORT PulseKind
{
    using Profile = PulseProfile;
    using Plan = PulseGenerationPlan;
    static constexpr char prefix[] = "Pulse";
    static constexpr char resultTypeName[] = "VYRN::PulseModule::PulseWaveformResult";

    static PulseProfile clamped(PulseProfile profile) { return sanitizePulseTiming(profile); }
    // The plan's width and period in seconds are the parameters'.
    static bool matchesPlan(const PulseProfile &profile, const PulseGenerationPlan &plan);
    static void fillPeriod(short *words, const PulseGenerationPlan &plan, const PulseProfile &profile);
};

} // namespace PulseModule
} // namespace VYRN

Q_DECLARE_METATYPE(VYRN::PulseModule::PulseGenerationPlan)
Q_DECLARE_METATYPE(VYRN::PulseModule::PulseWaveformResult)
