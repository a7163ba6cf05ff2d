// Multitone synthesis of a 32 Mi-sample period (1024 tones) against one FFTW inverse
// transform of the same length, planned as the plugin plans it, in the same run. The
// synthesis figure covers the whole period: the transform stage, the DC and scaling
// passes and the int16 words, so its ratio bounds the transform stage's from above.
// Its workspace is a block of rows of the factored period, made again for each pass.
#include "besttime.h"

#include <benchsupport.h>

#include <vyrn/multitone/multitonesynthesis.h>

#include <fftw/fftwtransform.h>

#include <sys/resource.h>

#include <cstdio>

using namespace MultitoneModule;

namespace {

const quint64 kSamples = Bench::size(quint64(1) << 25, quint64(1) << 20);
const int kRounds = Bench::size(3, 1);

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

    const long before = peakKiB();
    QString error;
    MultitoneSummary summary;
    const double synthesis = bestSeconds(kRounds, [&] {
        const MultitoneResult result = generateMultitoneWaveform(profile, plan, &error);
        summary = result.summary;
    });
    if (!error.isEmpty()) {
        std::fprintf(stderr, "synthesis failed: %s\n", qPrintable(error));
        return 1;
    }
    const long afterSynthesis = peakKiB();

    double fftw = 0;
    {
        Fftw::Transform<double> transform(kSamples, Fftw::Inverse);
        fftw = bestSeconds(kRounds, [&] {
            for (quint64 k = 0; k < kSamples; ++k)
                transform.data()[k] = {0, 0};
            for (int t = 0; t < 1024; ++t)
                transform.data()[(kSamples + quint64(t * 2 - 1023) * 500) % kSamples] = {1, 0};
            transform.inverse();
        });
    }
    // The baseline's time includes clearing its input, as the synthesis clears its rows.
    std::printf("multitone synthesis: %llu samples, %d tones, crest %.2f\n",
                static_cast<unsigned long long>(kSamples), summary.toneCount, summary.crestFactor);
    std::printf("  synthesis (whole period)    %8.3f s  %8.1f Msamples/s\n", synthesis, kSamples / synthesis / 1e6);
    std::printf("  FFTW inverse, same length   %8.3f s  %8.1f Msamples/s\n", fftw, kSamples / fftw / 1e6);
    std::printf("  ratio synthesis / FFTW      %8.2f  (goal: at most 3)\n", synthesis / fftw);
    std::printf("  peak memory of the synthesis  %.1f bytes per sample (payload 4)\n",
                double(afterSynthesis - before) * 1024.0 / double(kSamples));
    return 0;
}
