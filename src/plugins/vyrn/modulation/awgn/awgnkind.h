#pragma once

#include "../generatedwaveformgenerator.h"

#include <array>
#include <random>
#include <vector>

namespace VYRN {
namespace AwgnModule {

// The AWGN kind's parameters; the property names are the settings' JSON keys.
struct VYRN_EXPORT AwgnProfile
{
    Q_GADGET
    Q_PROPERTY(double Bandwith MEMBER Bandwith)
    Q_PROPERTY(double Length MEMBER Length)

public:
    double Bandwith = 40000000; // Hz
    double Length = 0.01;       // s
};

using AwgnWaveformResult = GeneratedWaveformResult<AwgnProfile>;

constexpr int kAwgnTaps = 65;
using AwgnTaps = std::array<double, kAwgnTaps>;

struct AwgnStatistics
{
    double meanI = 0;
    double meanQ = 0;
    double rms = 0;
};

// A Blackman-windowed sinc low-pass with unit gain at DC, cut off at half the bandwidth
// on either side of the carrier (at most 0.499 of the sample rate).
VYRN_EXPORT AwgnTaps designAwgnLowPass(double bandwidth, double sampleRate);

// Complex Gaussian noise from MT19937 seeded 23 (Box-Muller), through the taps:
// output i is the sum over k of h(k) z(i + k). Every pass restarts from the seed, so
// the statistics pass and the fill pass see the same noise without keeping it.
class VYRN_EXPORT FilteredAwgn
{
public:
    static constexpr int kBlock = 1024; // outputs per call at most

    explicit FilteredAwgn(const AwgnTaps &taps);

    // The next count (at most kBlock) outputs.
    void next(double *i, double *q, int count);

private:
    void draw(int from, int count);

    AwgnTaps m_taps;
    std::mt19937 m_source;
    std::vector<double> m_i; // the last 64 inputs, then the block's new ones
    std::vector<double> m_q;
};

// y = sum over k of taps(k) x(i + k) for i < count on I and Q alike, summed in k
// order; x holds count + 64 values. The filter of FilteredAwgn, on any data.
VYRN_EXPORT void filterAwgnBlock(const double *xi, const double *xq, double *yi, double *yq, int count,
                                 const AwgnTaps &taps);

// Means and RMS (the root of the mean of the I and Q variances) of the first n outputs.
VYRN_EXPORT AwgnStatistics measureFilteredNoise(quint64 n, const AwgnTaps &taps);

// The first n outputs again, without their means, scaled to an RMS of 6553.4 (a fifth
// of full scale) and written as I then Q words.
VYRN_EXPORT void fillAwgnWaveform(short *words, quint64 n, const AwgnTaps &taps, const AwgnStatistics &statistics);

// Band-limited noise of Length seconds at the plan's rate, scaled to a fixed RMS.
struct VYRN_EXPORT AwgnKind
{
    using Profile = AwgnProfile;
    static constexpr char prefix[] = "AWGN";
    static constexpr char resultTypeName[] = "VYRN::AwgnModule::AwgnWaveformResult";

    // Bandwidth at least 50 kHz, length at least 100 us.
    static AwgnProfile clamped(AwgnProfile profile);
    // round(rate x Length) samples, at least 2.
    static bool matchesPlan(const AwgnProfile &profile, const GeneratedPlayback::WaveformGenerationPlan &plan);
    // "AWGN waveform RMS is invalid" when the filtered noise has no power.
    static QString fillPeriod(short *words, quint64 sampleCount, double sampleRate, const AwgnProfile &profile);
};

} // namespace AwgnModule
} // namespace VYRN

Q_DECLARE_METATYPE(VYRN::AwgnModule::AwgnWaveformResult)
