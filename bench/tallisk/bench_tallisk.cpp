// Generated I/Q samples per second of the waveform library for common jobs, on
// one core (the process pinned to one of its cores, so the library makes them
// on one thread) and on all the process may use, against the rate at which the
// same number of words is merely written to memory and against FFTW's rate for
// one inverse transform of the OFDM job's size (points per second), both on one
// core. Each job alternates three times with both yardsticks, so that all see
// the same machine load; the medians of the rates and of the ratios are
// printed, and what one generation on all cores adds to the resident memory at
// its peak, over the bytes of its words (bench_peakmemory's for the largest
// jobs).
#include <benchsupport.h>

#include <fftw/fftwtransform.h>
#include <tallisk/tallisk.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <functional>
#include <vector>

#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pins the process to the first of its cores while it lives.
class OneCore
{
public:
    OneCore()
    {
        m_saved = sched_getaffinity(0, sizeof m_all, &m_all) == 0;
        if (!m_saved)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_all)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore()
    {
        if (m_saved)
            sched_setaffinity(0, sizeof m_all, &m_all);
    }

private:
    cpu_set_t m_all;
    bool m_saved = false;
};

int cores()
{
    cpu_set_t all;
    return sched_getaffinity(0, sizeof all, &all) == 0 ? CPU_COUNT(&all) : 1;
}

using Clock = std::chrono::steady_clock;

// How long each figure repeats its work.
const double kSeconds = Bench::size(0.1, 0.005);

// Repeats a job for at least a quarter of a second; returns samples per second.
double samplesPerSecond(const std::function<int32_t(int32_t, int16_t **, int32_t *)> &job, int32_t handle,
                        int32_t *wordsOut)
{
    int16_t *samples = nullptr;
    int32_t words = 0;
    if (job(handle, &samples, &words) != TALLISK_STATUS_OK)
        return 0.0;
    *wordsOut = words;
    long long total = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0.0;
    do {
        job(handle, &samples, &words);
        total += words / 2;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kSeconds);
    return double(total) / elapsed;
}

double memoryWriteSamplesPerSecond(int32_t words)
{
    std::vector<int16_t> buffer(static_cast<size_t>(words));
    volatile int16_t sink = 0;
    long long total = 0;
    int16_t value = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0.0;
    do {
        std::fill(buffer.begin(), buffer.end(), ++value);
        sink = buffer[size_t(value) % buffer.size()];
        total += words / 2;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kSeconds);
    (void)sink;
    return double(total) / elapsed;
}

// Points per second of FFTW inverse transforms of one size, planned as the
// library plans them (single precision, out of place, estimated).
double fftwPointsPerSecond(int size)
{
    Fftw::Transform<float> transform(size_t(size), Fftw::Inverse, Fftw::OutOfPlace);
    for (int i = 0; i < size; ++i)
        transform.data()[i] = {float(i % 7) - 3.0f, float(i % 5) - 2.0f};
    long long total = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0.0;
    do {
        for (int i = 0; i < 16; ++i)
            transform.inverse();
        total += 16 * size;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kSeconds);
    return double(total) / elapsed;
}

// The growth of resident memory from before one generation to its peak, over
// the bytes of its words; in a child process on a signal object of its own,
// so that no earlier buffer is freed in between. 0 when it cannot be measured.
double peakOverPayload(const std::function<int32_t(int32_t, int16_t **, int32_t *)> &job)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return 0.0;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // Once first, so that the code it runs is resident in this process too.
        const int32_t warm = GenSignalObjCreatSelfEncode(1, 1, 1);
        int16_t *warmSamples = nullptr;
        int32_t warmWords = 0;
        job(warm, &warmSamples, &warmWords);
        GenSignalObjRelease(warm);
        malloc_trim(0);
        // 5 resets the high-water mark to what is resident now.
        if (FILE *clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const long before = Bench::statusKiB("VmRSS:");
        const int32_t handle = GenSignalObjCreatSelfEncode(1, 1, 1);
        int16_t *samples = nullptr;
        int32_t words = 0;
        double ratio = 0.0;
        if (job(handle, &samples, &words) == TALLISK_STATUS_OK && words > 0 && before >= 0)
            ratio = double(Bench::statusKiB("VmHWM:") - before) * 1024.0 / (2.0 * words);
        (void)!write(pipeEnds[1], &ratio, sizeof ratio);
        _exit(0);
    }
    close(pipeEnds[1]);
    double ratio = 0.0;
    if (child < 0 || read(pipeEnds[0], &ratio, sizeof ratio) != sizeof ratio)
        ratio = 0.0;
    close(pipeEnds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return ratio;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    const int32_t handle = GenSignalObjCreatSelfEncode(1, 1, 1);
    if (handle <= 0) {
        std::fprintf(stderr, "no signal object\n");
        return 1;
    }

    const TalliskDigitalParams qpsk{TALLISK_MOD_QPSK, 1e6, 0.0, 15, 23, TALLISK_FILTER_ROOT_RAISED_COSINE, 16, 4, 0.35};
    TalliskDigitalParams qam64 = qpsk;
    qam64.modulationType = TALLISK_MOD_QAM64;
    TalliskDigitalParams fsk = qpsk;
    fsk.modulationType = TALLISK_MOD_FSK2;
    fsk.filterType = TALLISK_FILTER_RECTANGULAR;
    fsk.fskDeviation = 1e6;
    TalliskDigitalParams gfsk = fsk;
    gfsk.filterType = TALLISK_FILTER_GAUSSIAN;
    gfsk.filterAlpha = 0.5;
    const TalliskDsssParams dsss{1e6, TALLISK_MOD_BPSK, 5, 8, 4, 0.35, 23, TALLISK_FILTER_ROOT_RAISED_COSINE};
    TalliskOfdmParams ofdm{};
    ofdm.fftSize = 1024;
    ofdm.symbolCount = 200;
    ofdm.guardBandCarriersLeft = 100;
    ofdm.guardBandCarriersRight = 99;
    ofdm.guardInterval = 25;
    ofdm.windowLength = 50;
    ofdm.windowed = 1;
    ofdm.modulationType = TALLISK_MOD_QAM64;
    ofdm.nullDC = 1;
    // The long jobs: long enough to be shared by the cores.
    const int32_t longer = Bench::size(16, 1);
    TalliskOfdmParams longOfdm = ofdm;
    longOfdm.symbolCount = longer * ofdm.symbolCount;

    struct Job
    {
        const char *name;
        std::function<int32_t(int32_t, int16_t **, int32_t *)> run;
    };
    const std::vector<Job> jobs = {
        {"QPSK, RRC 0.35, oversample 4", [&](int32_t h, int16_t **s, int32_t *w) {
             return GenerateDigitalModWaveform(h, &qpsk, 4e6, 65536, s, w); }},
        {"64QAM, RRC 0.35, oversample 4", [&](int32_t h, int16_t **s, int32_t *w) {
             return GenerateDigitalModWaveform(h, &qam64, 4e6, 65536, s, w); }},
        {"2FSK, 8 samples per symbol", [&](int32_t h, int16_t **s, int32_t *w) {
             return GenerateDigitalModWaveform(h, &fsk, 8e6, 32768, s, w); }},
        {"2FSK, Gaussian 0.5 over 16 symbols", [&](int32_t h, int16_t **s, int32_t *w) {
             return GenerateDigitalModWaveform(h, &gfsk, 8e6, 32768, s, w); }},
        {"DSSS BPSK, code 5, RRC", [&](int32_t h, int16_t **s, int32_t *w) {
             return GenerateDssWaveform(h, &dsss, 124e6, 2048, s, w); }},
        {"OFDM 1024, 64QAM, CP 25 %, windowed", [&](int32_t h, int16_t **s, int32_t *w) {
             return GenerateOFDMWaveform(h, &ofdm, 20e6, s, w); }},
        {"64QAM, RRC 0.35, oversample 4, long", [&](int32_t h, int16_t **s, int32_t *w) {
             return GenerateDigitalModWaveform(h, &qam64, 4e6, longer * 65536, s, w); }},
        {"DSSS BPSK, code 5, RRC, long", [&](int32_t h, int16_t **s, int32_t *w) {
             return GenerateDssWaveform(h, &dsss, 124e6, longer * 2048, s, w); }},
        {"OFDM 1024, 64QAM, CP 25 %, windowed, long", [&](int32_t h, int16_t **s, int32_t *w) {
             return GenerateOFDMWaveform(h, &longOfdm, 20e6, s, w); }},
    };

    std::printf("yardsticks on one core: memory write of the job's words, and FFTW inverse transforms of %d points\n",
                ofdm.fftSize);
    std::printf("generated/s on one core and on all %d cores\n\n", cores());
    std::printf("%-42s %10s %12s %12s %7s %14s %8s %12s %8s %8s\n", "job", "samples", "1 core/s", "all cores/s",
                "gain", "memory write/s", "ratio", "FFTW pts/s", "ratio", "peak");
    for (const Job &job : jobs) {
        int32_t words = 0;
        std::vector<double> generated, everywhere, gain, written, fftw, toWrite, toFftw;
        for (int round = 0; round < Bench::size(3, 1); ++round) {
            {
                const OneCore pinned;
                generated.push_back(samplesPerSecond(job.run, handle, &words));
                written.push_back(memoryWriteSamplesPerSecond(words));
                fftw.push_back(fftwPointsPerSecond(ofdm.fftSize));
            }
            everywhere.push_back(samplesPerSecond(job.run, handle, &words));
            gain.push_back(everywhere.back() / generated.back());
            toWrite.push_back(generated.back() / written.back());
            toFftw.push_back(generated.back() / fftw.back());
        }
        std::printf("%-42s %10d %12.3e %12.3e %7.2f %14.3e %8.4f %12.3e %8.3f %8.2f\n", job.name, words / 2,
                    median(generated), median(everywhere), median(gain), median(written), median(toWrite),
                    median(fftw), median(toFftw), peakOverPayload(job.run));
    }
    GenSignalObjRelease(handle);
    return 0;
}
