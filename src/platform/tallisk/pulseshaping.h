#pragma once

#include "constellation.h"
#include "waveformlimits.h"

#include <cstdint>

#include <vector>

namespace Tallisk {

// An impulse response sampled at a whole number of samples per symbol;
// taps[center] is the symbol instant.
struct Pulse
{
    std::vector<float> taps;
    int center = 0;
};

// Whether a filter type, its alpha and its length in symbols are usable at
// `samplesPerSymbol`. Rectangular and half-sine pulses last one symbol and
// ignore alpha; their length is still checked, as for every filter.
bool isValidFilter(int filterType, double alpha, int lengthSymbols, int samplesPerSymbol);

// The filter's response h(t) at t symbols from the symbol instant.
double pulseValue(int filterType, double alpha, double t);

Pulse makePulse(int filterType, double alpha, int lengthSymbols, int samplesPerSymbol);

// Circular convolution of the symbol train (symbol k at sample k x sps) with the
// pulse, so that the waveform repeats without a seam. The quadrature part is
// delayed by `quadratureDelay` samples (offset keying). `iq` receives
// symbols.size() x sps interleaved I/Q values.
void shapeCircular(const std::vector<Complex> &symbols, int samplesPerSymbol, const Pulse &pulse,
                   int quadratureDelay, std::vector<float> &iq);

} // namespace Tallisk
