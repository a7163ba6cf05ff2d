// Samples per second of the in-house AWGN (32M samples) and multitone (1024
// tones, a period of 1,279,000 samples) generators, next to plain memory
// bandwidth and to one FFTW inverse transform of the multitone period (planned
// as the library plans it), measured in the same run.
#include <benchsupport.h>

#include <deviceapi/device.h>
#include <fftw/fftwtransform.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double MemoryBandwidth()
{
    std::vector<char> a(Bench::size(256u, 16u) << 20, 1), b(a.size(), 2);
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i)
        std::memcpy(i % 2 ? a.data() : b.data(), i % 2 ? b.data() : a.data(), a.size());
    return 4.0 * 2 * a.size() / Seconds(start) / 1e9; // read and write
}

// Generates the configured kind: samples per second, or 0 on failure.
double Generate(device_handle *handle, int32_t *words, double *rate)
{
    int16_t *samples = nullptr;
    const auto start = Clock::now();
    if (mod_generate_stream(handle, 0, &samples, words, rate) != 0)
        return 0;
    return *words / 2 / Seconds(start);
}

// Points per second of one inverse transform of the size, the median of three.
double FftwPointsPerSecond(size_t size)
{
    Fftw::Transform<double> transform(size, Fftw::Inverse);
    std::vector<double> rates;
    for (int i = 0; i < 3; ++i) {
        for (size_t k = 0; k < size; ++k)
            transform.data()[k] = {double(k % 7) - 3.0, double(k % 5) - 2.0};
        const auto start = Clock::now();
        transform.inverse();
        rates.push_back(size / Seconds(start));
    }
    std::sort(rates.begin(), rates.end());
    return rates[1];
}

} // namespace

int main()
{
    device_object device;
    device_handle handle = &device;

    mod_awgn_params awgn{};
    mod_init_awgn(&handle, &awgn);
    awgn.bandwidth = 4e7;
    awgn.duration = Bench::size(32.0, 1.0) * (1 << 20) / (1.25 * awgn.bandwidth);
    mod_config_awgn(&handle, &awgn, &awgn);
    int32_t awgnWords = 0;
    double awgnRate = 0;
    const double awgnSpeed = Generate(&handle, &awgnWords, &awgnRate);

    mod_multitone_params tones{};
    mod_init_multitone(&handle, &tones);
    tones.toneCount = Bench::size(1024, 64);
    tones.activeCount = tones.toneCount;
    tones.spacing = 1e5;
    tones.phaseMode = 2;
    mod_config_multitone(&handle, &tones, &tones);
    int32_t toneWords = 0;
    double toneRate = 0;
    std::vector<double> toneSpeeds;
    for (int i = 0; i < 3; ++i)
        toneSpeeds.push_back(Generate(&handle, &toneWords, &toneRate));
    std::sort(toneSpeeds.begin(), toneSpeeds.end());
    const double toneSpeed = toneSpeeds[1];
    const double fftw = FftwPointsPerSecond(size_t(toneWords / 2));

    const double bandwidth = MemoryBandwidth();
    std::printf("memory copy bandwidth        %8.2f GB/s\n", bandwidth);
    std::printf("AWGN, %d samples at %.0f Hz      %8.2f MS/s   (%.4f bytes per memory byte)\n", awgnWords / 2,
                awgnRate, awgnSpeed / 1e6, awgnSpeed * 4 / (bandwidth * 1e9));
    std::printf("multitone, %d tones, %d samples at %.0f Hz   %8.2f MS/s   (%.4f)\n", tones.toneCount, toneWords / 2,
                toneRate, toneSpeed / 1e6, toneSpeed * 4 / (bandwidth * 1e9));
    std::printf("  FFTW inverse transform of %d points   %8.2f MS/s   ratio %.2f (medians of 3)\n", toneWords / 2,
                fftw / 1e6, toneSpeed / fftw);
    return awgnSpeed > 0 && toneSpeed > 0 ? 0 : 1;
}
