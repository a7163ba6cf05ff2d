#pragma once

#include "tallisk.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tallisk {

using IqWords = std::vector<int16_t>;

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
