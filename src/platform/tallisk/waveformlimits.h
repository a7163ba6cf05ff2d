#pragma once

// How much one generator call takes on, measured against TALLISK_MAX_SAMPLES and
// TALLISK_MAX_FILTER_WORK. The library checks every call with these functions, and
// callers plan with the same ones, so a plan they accept is one the library takes.

#include "tallisk.h"

#include <cmath>
#include <cstdint>

namespace Tallisk {

// Whether the filter spans its length in symbols (types 2 to 4); the others last one symbol.
inline bool hasLongResponse(int filterType)
{
    return filterType == TALLISK_FILTER_RAISED_COSINE || filterType == TALLISK_FILTER_ROOT_RAISED_COSINE
           || filterType == TALLISK_FILTER_GAUSSIAN;
}

// Shaping work: samples x (lengthSymbols + 1) for the filters that span their length.
inline bool isWithinFilterWork(int filterType, int64_t samples, int lengthSymbols)
{
    const int64_t span = lengthSymbols > 0 ? int64_t(lengthSymbols) + 1 : 1;
    return !hasLongResponse(filterType) || samples <= TALLISK_MAX_FILTER_WORK / span;
}

inline bool isFskModulation(int type)
{
    return type >= TALLISK_MOD_FSK2 && type <= TALLISK_MOD_FSK16;
}

// Samples of an FSK waveform: the whole samples of the word count a caller plans as
// ceil(ceil(4 x symbols x sampleRate / symbolRate) / 2). -1 when the length is not
// finite or exceeds TALLISK_MAX_SAMPLES.
inline int64_t fskSampleCount(int32_t symbolCount, double sampleRate, double symbolRate)
{
    const double bytes = std::ceil(double(symbolCount) * (sampleRate / symbolRate) * 4.0);
    if (!std::isfinite(bytes) || bytes < 4.0 || bytes > 4.0 * TALLISK_MAX_SAMPLES)
        return -1;
    const int64_t words = (int64_t(bytes) + 1) / 2;
    return words / 2;
}

// Samples of a single-carrier waveform: symbols x oversample for the linear types,
// fskSampleCount for FSK. -1 when that is not a length the library makes.
inline int64_t digitalSampleCount(const TalliskDigitalParams &params, double sampleRate, int32_t symbolCount)
{
    if (symbolCount < 1)
        return -1;
    if (isFskModulation(params.modulationType))
        return fskSampleCount(symbolCount, sampleRate, params.symbolRate);
    const int64_t samples = int64_t(symbolCount) * params.oversample;
    return samples >= 1 && samples <= TALLISK_MAX_SAMPLES ? samples : -1;
}

enum class LimitCheck { Within, TooManySamples, TooMuchFilterWork };

inline LimitCheck checkLimits(int64_t samples, int filterType, int filterLength)
{
    if (samples < 1 || samples > TALLISK_MAX_SAMPLES)
        return LimitCheck::TooManySamples;
    if (!isWithinFilterWork(filterType, samples, filterLength))
        return LimitCheck::TooMuchFilterWork;
    return LimitCheck::Within;
}

// Which limit a GenerateDigitalModWaveform call of symbolCount symbols would pass.
inline LimitCheck checkDigitalLimits(const TalliskDigitalParams &params, double sampleRate, int32_t symbolCount)
{
    return checkLimits(digitalSampleCount(params, sampleRate, symbolCount), params.filterType, params.filterLength);
}

// Samples of a DSSS waveform: symbols x (2^code - 1) chips x oversample; -1 when that
// is not a length the library makes.
inline int64_t dsssSampleCount(const TalliskDsssParams &params, int32_t symbolCount)
{
    if (symbolCount < 1 || params.code < 1 || params.code > 30 || params.oversample < 1)
        return -1;
    const int64_t perSymbol = ((int64_t(1) << params.code) - 1) * params.oversample;
    if (perSymbol > TALLISK_MAX_SAMPLES)
        return -1;
    const int64_t samples = int64_t(symbolCount) * perSymbol;
    return samples <= TALLISK_MAX_SAMPLES ? samples : -1;
}

// Which limit a GenerateDssWaveform call of symbolCount symbols would pass.
inline LimitCheck checkDsssLimits(const TalliskDsssParams &params, int32_t symbolCount)
{
    return checkLimits(dsssSampleCount(params, symbolCount), params.filterType, params.filterLength);
}

// The most symbols, up to maxSymbols, for which check(symbols) is Within; 0 when not
// even one. The length grows with the symbol count.
template <class Check>
int32_t largestSymbolCount(int32_t maxSymbols, Check check)
{
    if (maxSymbols < 1 || check(1) != LimitCheck::Within)
        return 0;
    if (check(maxSymbols) == LimitCheck::Within)
        return maxSymbols;
    // The last count within lies in [low, high).
    int32_t low = 1;
    int32_t high = maxSymbols;
    while (high - low > 1) {
        const int32_t middle = low + (high - low) / 2;
        if (check(middle) == LimitCheck::Within)
            low = middle;
        else
            high = middle;
    }
    return low;
}

// The most symbols, up to maxSymbols, that one GenerateDigitalModWaveform call takes.
inline int32_t digitalSymbolLimit(const TalliskDigitalParams &params, double sampleRate, int32_t maxSymbols)
{
    return largestSymbolCount(maxSymbols,
                              [&](int32_t symbols) { return checkDigitalLimits(params, sampleRate, symbols); });
}

// The most symbols, up to maxSymbols, that one GenerateDssWaveform call takes.
inline int32_t dsssSymbolLimit(const TalliskDsssParams &params, int32_t maxSymbols)
{
    return largestSymbolCount(maxSymbols, [&](int32_t symbols) { return checkDsssLimits(params, symbols); });
}

} // namespace Tallisk
