// Power metrics and download normalisation of a 64-MiB payload, against memcpy of the
// same bytes measured in the same run. Both should stay within a small factor of memcpy.
#include <benchsupport.h>

#include <core/txpipeline/iplaybackbusiness.h>

#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <vector>

using Core::IPlaybackBusiness;

namespace {

const quint64 Words = Bench::size<quint64>(64, 4) * 1024 * 1024 / sizeof(short);
const int Rounds = Bench::size(8, 2);

// Best of several runs, in bytes per second.
template<typename F>
double bandwidth(quint64 bytes, F &&run)
{
    qint64 best = -1;
    for (int r = 0; r < Rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        run();
        const qint64 ns = timer.nsecsElapsed();
        if (best < 0 || ns < best)
            best = ns;
    }
    return double(bytes) / (double(qMax<qint64>(best, 1)) * 1e-9);
}

void report(const char *what, double bytesPerSecond, double baseline)
{
    std::printf("%-34s %8.2f GB/s   %5.2fx memcpy time\n", what, bytesPerSecond / 1e9, baseline / bytesPerSecond);
}

} // namespace

int main()
{
    QString error;
    Core::PlaybackPayloadBuilder builder = Core::PlaybackPayloadBuilder::create(Words, &error);
    short *words = builder.data();
    for (quint64 i = 0; i < Words; ++i)
        words[i] = short((i * 2654435761u) >> 16);
    const Core::PlaybackPayload payload = builder.publish();

    std::vector<short> copy(Words);
    const quint64 bytes = Words * sizeof(short);
    const double memcpyRate = bandwidth(bytes, [&] {
        payload.withStorageView([&](const short *src, quint64 n) {
            std::memcpy(copy.data(), src, n * sizeof(short));
            return true;
        });
    });

    double sink = 0;
    const double metricsRate = bandwidth(bytes, [&] {
        sink += IPlaybackBusiness::calculateInterleavedIqPowerMetrics(payload, 0).meanPowerDbfs;
    });

    // Normalisation writes the whole download from a short waveform.
    const quint64 step = 1000;
    const quint64 total = Words / step * step;
    const double fillRate = bandwidth(total * sizeof(short), [&] {
        IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(copy.data(), step, total);
    });

    std::printf("payload: %llu words (%llu MiB)\n", static_cast<unsigned long long>(Words),
                static_cast<unsigned long long>(bytes >> 20));
    report("memcpy (baseline)", memcpyRate, memcpyRate);
    report("power metrics", metricsRate, memcpyRate);
    report("normalisation tail fill", fillRate, memcpyRate);
    return sink == 12345.0 ? 1 : 0; // keeps the metrics from being optimised away
}
