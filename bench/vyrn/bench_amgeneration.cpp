// AM generation and the layout/publish path it ends with, against memcpy of the same
// bytes measured in the same run. Two sizes: the longest period the AM page makes
// (1 Hz, 262144 samples) and the longest one the default playback memory holds
// (2^24 samples, 64 MiB). The worker-thread figure adds the queueing and the power
// metrics to the generation.
#include "besttime.h"

#include <benchsupport.h>

#include <vyrn/modulation/am/ammodulator.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace VYRN;
using GeneratedPlayback::WaveformGenerationPlan;

namespace {

const int Rounds = Bench::size(5, 2);

WaveformGenerationPlan planFor(quint64 samples, double rate)
{
    WaveformGenerationPlan plan;
    plan.sampleRate = double(samples) * rate;
    QString error;
    if (!GeneratedPlayback::buildPlaybackLayout(samples, plan.sampleRate, {}, &plan.layout, &error)) {
        std::fprintf(stderr, "no layout for %llu samples at %g Hz: %s\n", static_cast<unsigned long long>(samples),
                     plan.sampleRate, qPrintable(error));
        std::exit(1);
    }
    return plan;
}

void report(const char *what, double seconds, quint64 bytes, double baseline)
{
    std::printf("  %-30s %9.3f ms  %7.2f GB/s  %6.2fx memcpy time\n", what, seconds * 1e3,
                double(bytes) / seconds / 1e9, seconds / baseline);
}

void measure(quint64 samples, double rate)
{
    const WaveformGenerationPlan plan = planFor(samples, rate);
    const quint64 bytes = plan.layout.byteCount;
    std::vector<short> source(plan.layout.normalizedWordCount, 7);
    std::vector<short> target(plan.layout.normalizedWordCount);
    const double memcpyTime = bestSeconds(Rounds, [&] { std::memcpy(target.data(), source.data(), bytes); });

    AmProfile profile;
    profile.Rate = rate;
    quint64 made = 0;
    const double generateTime = bestSeconds(Rounds, [&] { made += AmModulator::generate(profile, plan).payload.wordCount(); });

    const double publishTime = bestSeconds(Rounds, [&] {
        GeneratedPlayback::PlaybackLayout layout;
        GeneratedPlayback::buildPlaybackLayout(samples, plan.sampleRate, {}, &layout, nullptr);
        Core::PlaybackPayloadBuilder builder = Core::PlaybackPayloadBuilder::create(layout.normalizedWordCount, nullptr);
        std::memcpy(builder.data(), source.data(), layout.wordCount * sizeof(short));
        made += GeneratedPlayback::publishPlaybackPayload(&builder, layout, nullptr).wordCount();
    });

    // The first need, as the program's output has it: init() starts the worker, and
    // each plan after it starts a generation.
    AmModulator modulator;
    modulator.setRate(rate);
    modulator.setGenerationPlan(plan);
    modulator.init();
    Bench::waitForWaveform(modulator, 60, "the AM generation on the worker thread");
    const double workerTime = bestSeconds(Rounds, [&] {
        modulator.setGenerationPlan(plan);
        Bench::waitForWaveform(modulator, 60, "the AM generation on the worker thread");
    });

    std::printf("%llu samples at %g Hz: %llu MiB downloaded (%llu words)\n",
                static_cast<unsigned long long>(samples), plan.sampleRate,
                static_cast<unsigned long long>(bytes >> 20),
                static_cast<unsigned long long>(plan.layout.normalizedWordCount));
    report("memcpy (baseline)", memcpyTime, bytes, memcpyTime);
    report("AM generation", generateTime, bytes, memcpyTime);
    report("layout + publish", publishTime, bytes, memcpyTime);
    report("queued on the worker thread", workerTime, bytes, memcpyTime);
    if (made == 0)
        std::printf("nothing generated\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    measure(262144, 1);
    measure(Bench::size(quint64(1) << 24, quint64(1) << 20), 1);
    return 0;
}
