/*
 * Each replacement finds FFTW's function on its first call, then reads the atomic flags on every
 * call to return null or forward.
 */
#include "fftwfaults.h"

#include <fftw3.h>

#include <dlfcn.h>

namespace FftwFaults {

std::atomic<bool> noMemory{false};
std::atomic<bool> noPlan{false};
std::atomic<size_t> noMemoryOfBytes{0};

namespace {

// FFTW's own definition, the next one after this program's.
template <typename Function>
Function next(const char *name)
{
    // RTLD_NEXT skips this object's own definition, which would otherwise call itself forever.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

} // namespace FftwFaults

extern "C" void *fftw_malloc(size_t bytes)
{
    static const auto real = FftwFaults::next<void *(*)(size_t)>("fftw_malloc");
    // With noMemoryOfBytes at 4096, a 4096-byte request gets null while 4095 or 4097 reaches FFTW.
    return FftwFaults::noMemory || bytes == FftwFaults::noMemoryOfBytes ? nullptr : real(bytes);
}

extern "C" fftw_plan fftw_plan_dft_1d(int n, fftw_complex *in, fftw_complex *out, int sign, unsigned flags)
{
    using Plan = fftw_plan (*)(int, fftw_complex *, fftw_complex *, int, unsigned);
    static const auto real = FftwFaults::next<Plan>("fftw_plan_dft_1d");
    return FftwFaults::noPlan ? nullptr : real(n, in, out, sign, flags);
}
