// Modulation state of a device handle and the in-house generators.
#pragma once

#include "dynlib.h"

#include <cstdint>
#include <vector>

namespace dorvik {

enum ModType : uint16_t {
    kModDigital = 1,
    kModAm = 2,
    kModFm = 3,
    kModDsss = 4,
    kModPulse = 5,
    kModMultitone = 6,
    kModStepSweep = 7,
    kModRampSweep = 8,
    kModOfdm = 9,
    kModAwgn = 10,
    kModPm = 11,
};

// The instrument's sample rates: min .. max, and the one extra rate.
constexpr double kRateMin = 195312.5;
constexpr double kRateMax = 2e8;
constexpr double kRateExtra = 4e8;
constexpr double kMemoryBytes = 1048576000.0;
constexpr double kMemorySamples = kMemoryBytes / 4;

// Records as the algorithm library takes them.
#pragma pack(push, 4)
struct AlgoDigital
{
    int32_t modulationType;
    double symbolRate;
    double fskDeviation;
    int32_t pn;
    int32_t seed;
    int32_t filterType;
    int32_t filterLength;
    int32_t oversample;
    double filterAlpha;
};
struct AlgoStepSweep
{
    double start;
    double stop;
    int32_t points;
    double dwell;
};
#pragma pack(pop)
#pragma pack(push, 1)
struct AlgoOfdm
{
    uint8_t unused[8];
    int32_t fftSize;
    int32_t symbols;
    int32_t guardLeft;
    int32_t guardRight;
    int32_t guardIntervalPercent;
    int32_t windowPercent;
    uint8_t windowing;
    int32_t modulationType;
    uint8_t nullDc;
};
#pragma pack(pop)
static_assert(sizeof(AlgoDigital) == 48 && sizeof(AlgoStepSweep) == 28 && sizeof(AlgoOfdm) == 38);

using AlgVersionFn = int32_t (*)(void *);
using CreateFn = int32_t (*)(uint16_t, uint32_t, uint64_t);
using ReleaseFn = int32_t (*)(int32_t);
using GenerateWithSymbolsFn = int32_t (*)(int32_t, const void *, double, int32_t, int16_t **, int32_t *);
using GenerateFn = int32_t (*)(int32_t, const void *, double, int16_t **, int32_t *);

struct ModState
{
    uint16_t type = 0;
    int32_t status = 0;

    DynamicLibrary algorithms;
    AlgVersionFn version = nullptr;
    CreateFn create = nullptr;
    ReleaseFn release = nullptr;
    GenerateWithSymbolsFn digital = nullptr;
    GenerateWithSymbolsFn dsss = nullptr;
    GenerateFn stepSweep = nullptr;
    GenerateFn ofdm = nullptr;
    int32_t generator = 0;

    mod_digitalmod_params digitalParams{};
    mod_dsss_params dsssParams{};
    mod_stepsweep_params stepSweepParams{};
    mod_ofdm_params ofdmParams{};
    mod_am_params amParams{};
    mod_fm_params fmParams{};
    mod_pm_params pmParams{};
    mod_pulse_params pulseParams{};
    mod_multitone_params multitoneParams{};
    std::vector<int32_t> activeTones;
    mod_rampsweep_params rampParams{};
    mod_awgn_params awgnParams{};

    // Last accepted sets of the algorithm library's types.
    mod_digitalmod_params lastDigital{};
    uint32_t lastDigitalSymbols = 0;
    mod_dsss_params lastDsss{};
    uint32_t lastDsssSymbols = 0;
    mod_stepsweep_params lastStepSweep{};
    mod_ofdm_params lastOfdm{};

    std::vector<int16_t> samples; // in-house generators' output
};

// Sticky failures of the algorithm library: -608 .. -601.
inline bool LibraryFailure(int32_t status) { return status >= -608 && status <= -601; }

// A rate in the instrument's sample-rate domain.
DORVIK_INTERNAL bool InRateDomain(double rate);

// Configuration clamps deferred to the generators; 0 or -607.
DORVIK_INTERNAL int ConfigurePulse(mod_pulse_params &p);
DORVIK_INTERNAL void ConfigurePm(mod_pm_params &p);
DORVIK_INTERNAL void ConfigureRamp(mod_rampsweep_params &p);
DORVIK_INTERNAL void ConfigureAwgn(mod_awgn_params &p);

// In-house generators: 0 or -607, with the samples in state.samples and the rate used.
DORVIK_INTERNAL int GenerateInHouse(ModState &state, double *rate);

} // namespace dorvik
