// The AM waveform the instrument should hold, for tests that play AM on the emulator.
#pragma once

#include <vyrn/modulation/am/ammodulator.h>

#include <cstdint>
#include <vector>

namespace VyrnTest {

// The words of one AM period at the generator's plan, repeated to the download length.
inline std::vector<uint8_t> amWaveform(const VYRN::AmModulator *modulator)
{
    const auto result = VYRN::AmModulator::generate(modulator->parameters(), modulator->generationPlan());
    std::vector<uint8_t> bytes;
    result.payload.withStorageView([&bytes](const short *words, quint64 count) {
        const auto *data = reinterpret_cast<const uint8_t *>(words);
        bytes.assign(data, data + 2 * count);
        return true;
    });
    return bytes;
}

} // namespace VyrnTest
