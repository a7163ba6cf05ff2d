// Samples per second of the in-house AWGN (32M samples) and multitone (1024
// tones) generators, next to plain memory bandwidth measured in the same run.
#include <deviceapi/device.h>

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
    std::vector<char> a(256u << 20, 1), b(256u << 20, 2);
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

} // namespace

int main()
{
    device_object device;
    device_handle handle = &device;

    mod_awgn_params awgn{};
    mod_init_awgn(&handle, &awgn);
    awgn.bandwidth = 4e7;
    awgn.duration = 32.0 * (1 << 20) / (1.25 * awgn.bandwidth);
    mod_config_awgn(&handle, &awgn, &awgn);
    int32_t awgnWords = 0;
    double awgnRate = 0;
    const double awgnSpeed = Generate(&handle, &awgnWords, &awgnRate);

    mod_multitone_params tones{};
    mod_init_multitone(&handle, &tones);
    tones.toneCount = 1024;
    tones.activeCount = 1024;
    tones.spacing = 1e5;
    tones.phaseMode = 2;
    mod_config_multitone(&handle, &tones, &tones);
    int32_t toneWords = 0;
    double toneRate = 0;
    const double toneSpeed = Generate(&handle, &toneWords, &toneRate);

    const double bandwidth = MemoryBandwidth();
    std::printf("memory copy bandwidth        %8.2f GB/s\n", bandwidth);
    std::printf("AWGN, %d samples at %.0f Hz      %8.2f MS/s   (%.4f bytes per memory byte)\n", awgnWords / 2,
                awgnRate, awgnSpeed / 1e6, awgnSpeed * 4 / (bandwidth * 1e9));
    std::printf("multitone, 1024 tones, %d samples at %.0f Hz   %8.2f MS/s   (%.4f)\n", toneWords / 2, toneRate,
                toneSpeed / 1e6, toneSpeed * 4 / (bandwidth * 1e9));
    return awgnSpeed > 0 && toneSpeed > 0 ? 0 : 1;
}
