// Multitone synthesis of a 32 Mi-sample period (1024 tones) against one FFTW inverse
// transform of the same length, planned as the plugin plans it, in the same run. The
// synthesis figure covers the whole period: the transform stage, the DC and scaling
// passes and the int16 words, so its ratio bounds the transform stage's from above.
// The runs interleave the two; the transform's plan is made once and each run takes
// the best of a few transforms, so the yardstick itself stays steady.
#include "besttime.h"

#include <benchsupport.h>

#include <vyrn/multitone/multitonesynthesis.h>

#include <fftw/fftwtransform.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace MultitoneModule;

namespace {

const quint64 kSamples = Bench::size(quint64(1) << 25, quint64(1) << 20);
const int kRuns = Bench::size(5, 1);
const int kTransformsPerRun = Bench::size(3, 1);

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main()
{
    MultitoneGeneratorProfile profile;
    profile.Count = 1024;
    profile.FreqSpacing = 1000;
    profile.PhaseMode = Random;
    // One hertz per bin: every tone lies on a bin.
    const double rate = double(kSamples);
    const MultitonePlan plan{rate, kSamples, 2 * kSamples, 2 * kSamples, 4 * kSamples};

    Fftw::Transform<double> transform(kSamples, Fftw::Inverse);
    // The baseline's time includes clearing its input, as the synthesis clears its rows.
    const auto fftwRun = [&] {
        for (quint64 k = 0; k < kSamples; ++k)
            transform.data()[k] = {0, 0};
        for (int t = 0; t < 1024; ++t)
            transform.data()[(kSamples + quint64(t * 2 - 1023) * 500) % kSamples] = {1, 0};
        transform.inverse();
    };
    fftwRun(); // warms the plan and the buffer's pages

    QString error;
    MultitoneSummary summary;
    long grown = 0;
    std::vector<double> syntheses;
    std::vector<double> transforms;
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        const long before = peakKiB();
        const double synthesis = bestSeconds(1, [&] {
            const MultitoneResult result = generateMultitoneWaveform(profile, plan, &error);
            summary = result.summary;
        });
        if (!error.isEmpty()) {
            std::fprintf(stderr, "synthesis failed: %s\n", qPrintable(error));
            return 1;
        }
        grown = std::max(grown, peakKiB() - before);
        const double fftw = bestSeconds(kTransformsPerRun, fftwRun);
        syntheses.push_back(synthesis);
        transforms.push_back(fftw);
        ratios.push_back(synthesis / fftw);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    };
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    const double synthesis = median(syntheses);
    const double fftw = median(transforms);
    std::printf("multitone synthesis: %llu samples, %d tones, crest %.2f\n",
                static_cast<unsigned long long>(kSamples), summary.toneCount, summary.crestFactor);
    std::printf("  synthesis (whole period)    %8.3f s  %8.1f Msamples/s  (median of %d runs)\n", synthesis,
                kSamples / synthesis / 1e6, kRuns);
    std::printf("  FFTW inverse, same length   %8.3f s  %8.1f Msamples/s  (median; best of %d each run)\n", fftw,
                kSamples / fftw / 1e6, kTransformsPerRun);
    std::printf("  ratio synthesis / FFTW      %8.2f  [%.2f-%.2f] median of %d interleaved runs (goal: at most 2)\n",
                median(ratios), *low, *high, kRuns);
    // The growth of the peak in the first run; the transform's buffer is held already.
    std::printf("  peak memory of the synthesis  %.1f bytes per sample (payload 4)\n",
                double(grown) * 1024.0 / double(kSamples));
    return 0;
}
