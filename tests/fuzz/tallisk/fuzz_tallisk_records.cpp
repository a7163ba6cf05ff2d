// Arbitrary records through every generator: a refusal or an even, non-empty
// buffer, never a crash. Sizes are bounded here only to keep runs short.
#include <tallisk/tallisk.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The input is cut into a family byte, a rate, a symbol count and one parameter record, and the
// family picks the generator whose result check judges. take moves data and size forward, so the
// order of its calls decides which bytes fill what; an input that runs short leaves the rest of a
// record zero. Each path after the handle is created releases it, and the samples are checked
// before that.
template<class Record>
Record take(const uint8_t *&data, size_t &size)
{
    Record record{};
    const size_t n = size < sizeof(Record) ? size : sizeof(Record);
    std::memcpy(&record, data, n);
    data += n;
    size -= n;
    return record;
}

// Status, pointer and count must agree: success with 3 words aborts, and so does a refusal that
// leaves a pointer or a count behind.
void check(int32_t status, const int16_t *samples, int32_t words)
{
    const bool ok = status == TALLISK_STATUS_OK;
    if (ok != (samples != nullptr) || (ok && (words < 2 || words % 2 != 0)) || (!ok && words != 0))
        std::abort();
    if (ok && samples[words - 1] == INT16_MIN)
        std::abort(); // saturation stays within -32767 .. 32767
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t family = data[0] % 4;
    ++data;
    --size;
    const double rate = take<double>(data, size);
    // The mask gives 0 to 255 even for negative values: -1 becomes 255.
    const int32_t symbols = take<int32_t>(data, size) & 255;

    const int32_t handle = GenSignalObjCreatSelfEncode(1, 1, 1);
    int16_t *samples = nullptr;
    int32_t words = 0;
    int32_t status = TALLISK_STATUS_OK;
    if (family == 0) {
        const auto p = take<TalliskDigitalParams>(data, size);
        // Written as a negation so that NaN, as from 0 / 0, is skipped too.
        if (!(rate / p.symbolRate <= 4096.0))
            return GenSignalObjRelease(handle), 0;
        status = GenerateDigitalModWaveform(handle, &p, rate, symbols, &samples, &words);
    } else if (family == 1) {
        const auto p = take<TalliskDsssParams>(data, size);
        // Samples per symbol: 2^code - 1 chips of oversample samples (codes past 16 are refused).
        if (p.code >= 0 && p.code <= 30 && double((int64_t(1) << p.code) - 1) * p.oversample > 4096.0)
            return GenSignalObjRelease(handle), 0;
        status = GenerateDssWaveform(handle, &p, rate, symbols, &samples, &words);
    } else if (family == 2) {
        auto p = take<TalliskOfdmParams>(data, size);
        p.symbolCount &= 63;
        status = GenerateOFDMWaveform(handle, &p, rate, &samples, &words);
    } else {
        auto p = take<TalliskStepSweepParams>(data, size);
        p.points &= 63;
        if (!(p.dwellTime * rate <= 4096.0))
            return GenSignalObjRelease(handle), 0;
        status = GenerateStepSweepWaveform(handle, &p, rate, &samples, &words);
    }
    check(status, samples, words);
    GenSignalObjRelease(handle);
    return 0;
}
