// AWGN: 32 Mi samples of band-limited noise as the AWGN kind makes them, and its 65-tap
// filter beside a plain scalar 65-tap filter (a ring of the last 65 inputs, one product
// at a time) over the same data in the same run; beside liquid-dsp's firfilt_crcf too
// when the bench was built where that library is installed.
#include "besttime.h"

#include <benchsupport.h>

#include <vyrn/modulation/awgn/awgnmodulator.h>

#include <QCoreApplication>

#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#ifdef KESTRAVA_BENCH_LIQUID
#include <liquid/liquid.h>
#endif

using namespace VYRN::AwgnModule;

namespace {

const int kRounds = Bench::size(3, 1);
const quint64 kSamples = Bench::size(quint64(32) << 20, quint64(1) << 20);
constexpr int kInput = 1 << 20; // inputs cycled through, so every filter reads the same data
constexpr int kChunk = 4096;
constexpr double kBandwidth = 40e6;
constexpr double kRate = 50e6;


void report(const char *what, double seconds, double baseline)
{
    std::printf("  %-42s %8.1f ms  %8.1f Msamples/s  %5.2fx the scalar filter's speed\n", what, seconds * 1e3,
                double(kSamples) / seconds / 1e6, baseline / seconds);
}

// The plain form: a ring of 65 complex inputs, each output summed tap by tap.
double scalarRingFilter(const std::vector<double> &xi, const std::vector<double> &xq, const AwgnTaps &taps)
{
    double ringI[kAwgnTaps];
    double ringQ[kAwgnTaps];
    int next = 0;
    for (int k = 0; k < kAwgnTaps; ++k, ++next) {
        ringI[k] = xi[k];
        ringQ[k] = xq[k];
    }
    int p = 0;
    double checksum = 0;
    for (quint64 i = 0; i < kSamples; ++i) {
        double sumI = 0, sumQ = 0;
        for (int k = 0; k < kAwgnTaps; ++k) {
            const int at = p + k < kAwgnTaps ? p + k : p + k - kAwgnTaps;
            sumI += taps[k] * ringI[at];
            sumQ += taps[k] * ringQ[at];
        }
        checksum += sumI + sumQ;
        ringI[p] = xi[next];
        ringQ[p] = xq[next];
        next = next + 1 < kInput ? next + 1 : 0;
        p = p + 1 < kAwgnTaps ? p + 1 : 0;
    }
    return checksum;
}

// The kind's filter over the same inputs, a block at a time.
double blockFilter(const std::vector<double> &xi, const std::vector<double> &xq, const AwgnTaps &taps)
{
    std::vector<double> yi(kChunk), yq(kChunk);
    double checksum = 0;
    int at = 0;
    for (quint64 done = 0; done < kSamples; done += kChunk) {
        filterAwgnBlock(xi.data() + at, xq.data() + at, yi.data(), yq.data(), kChunk, taps);
        checksum += yi[kChunk - 1] + yq[kChunk - 1];
        at = at + kChunk < kInput ? at + kChunk : 0;
    }
    return checksum;
}

#ifdef KESTRAVA_BENCH_LIQUID
double liquidFilter(const std::vector<double> &xi, const std::vector<double> &xq, const AwgnTaps &taps)
{
    std::vector<float> h(taps.begin(), taps.end());
    std::vector<std::complex<float>> x(kInput + kAwgnTaps);
    for (int i = 0; i < kInput + kAwgnTaps; ++i)
        x[i] = {float(xi[i]), float(xq[i])};
    std::vector<std::complex<float>> y(kChunk);
    firfilt_crcf filter = firfilt_crcf_create(h.data(), kAwgnTaps);
    double checksum = 0;
    int at = 0;
    for (quint64 done = 0; done < kSamples; done += kChunk) {
        firfilt_crcf_execute_block(filter, reinterpret_cast<liquid_float_complex *>(x.data() + at), kChunk,
                                   reinterpret_cast<liquid_float_complex *>(y.data()));
        checksum += y[kChunk - 1].real();
        at = at + kChunk < kInput ? at + kChunk : 0;
    }
    firfilt_crcf_destroy(filter);
    return checksum;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const AwgnTaps taps = designAwgnLowPass(kBandwidth, kRate);

    // Gaussian inputs, with the 64 that follow the last block's end wrapped around.
    std::mt19937 source(7);
    std::normal_distribution<double> gauss;
    std::vector<double> xi(kInput + kAwgnTaps), xq(kInput + kAwgnTaps);
    for (int i = 0; i < kInput; ++i) {
        xi[i] = gauss(source);
        xq[i] = gauss(source);
    }
    for (int i = 0; i < kAwgnTaps; ++i) {
        xi[kInput + i] = xi[i];
        xq[kInput + i] = xq[i];
    }

    double checksum = 0;
    std::printf("65-tap filter over %llu complex samples (double precision, real taps):\n",
                static_cast<unsigned long long>(kSamples));
    const double scalar = bestSeconds(kRounds, [&] { checksum += scalarRingFilter(xi, xq, taps); });
    report("plain scalar ring filter (baseline)", scalar, scalar);
    report("AWGN kind's block filter", bestSeconds(kRounds, [&] { checksum += blockFilter(xi, xq, taps); }), scalar);
#ifdef KESTRAVA_BENCH_LIQUID
    report("liquid-dsp firfilt_crcf (single precision)", bestSeconds(kRounds, [&] { checksum += liquidFilter(xi, xq, taps); }),
           scalar);
#else
    std::printf("  liquid-dsp firfilt_crcf: not measured (libliquid-dev is not installed)\n");
#endif

    // The whole generation: the statistics pass and the fill pass, each drawing the
    // seeded noise and filtering it, into a 128 MiB waveform.
    AwgnProfile profile;
    profile.Bandwith = kBandwidth;
    profile.Length = double(kSamples) / kRate;
    GeneratedPlayback::WaveformGenerationPlan plan;
    plan.sampleRate = kRate;
    plan.layout = {kSamples, 2 * kSamples, 2 * kSamples, 4 * kSamples};
    quint64 made = 0;
    const double generation = bestSeconds(kRounds, [&] { made += AwgnModulator::generate(profile, plan).payload.wordCount(); });
    const double statistics = bestSeconds(kRounds, [&] { checksum += measureFilteredNoise(kSamples, taps).rms; });
    std::printf("AWGN generation of %llu samples at %g Hz:\n", static_cast<unsigned long long>(kSamples), kRate);
    report("statistics pass (noise + filter)", statistics, scalar);
    report("generation (statistics + fill + publish)", generation, scalar);
    if (made == 0)
        std::printf("nothing generated\n");
    std::printf("(checksum %g)\n", checksum);
    return 0;
}
