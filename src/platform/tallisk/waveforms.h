#pragma once

#include "tallisk.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Tallisk {

// Generators write every word, so the buffer is not zeroed first: its pages are
// first touched by the threads that fill them.
template<class T>
struct UnzeroedAllocator : std::allocator<T>
{
    template<class U>
    struct rebind
    {
        using other = UnzeroedAllocator<U>;
    };
    UnzeroedAllocator() = default;
    template<class U>
    UnzeroedAllocator(const UnzeroedAllocator<U> &) noexcept
    {
    }
    template<class U>
    void construct(U *at) noexcept
    {
        ::new (static_cast<void *>(at)) U;
    }
    template<class U, class... Args>
    void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};

using IqWords = std::vector<int16_t, UnzeroedAllocator<int16_t>>;

// Each generator checks its record and fills `words` with interleaved I/Q;
// the result is a TALLISK_STATUS_* value. std::bad_alloc passes through.
int32_t generateDigital(const TalliskDigitalParams &params, double sampleRate, int32_t symbolCount, IqWords &words);
int32_t generateDsss(const TalliskDsssParams &params, double sampleRate, int32_t symbolCount, IqWords &words);
int32_t generateOfdm(const TalliskOfdmParams &params, double sampleRate, IqWords &words);
int32_t generateStepSweep(const TalliskStepSweepParams &params, double sampleRate, IqWords &words);

// For tests: blocks of `blockSamples` samples (OFDM: that many samples' worth
// of whole symbols, at least one) shared by `workers` threads; 0 restores the
// default of each. The samples do not depend on either.
void setGenerationLayout(size_t blockSamples, int workers);

// Samples of the cyclic prefix for an FFT size and a guard interval in percent.
int ofdmPrefixLength(int fftSize, int guardIntervalPercent);

} // namespace Tallisk
