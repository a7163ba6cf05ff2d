/*
 * Turns modulation settings into sample streams for a device handle, either with GenerateInHouse
 * or through an algorithm library loaded at run time. The calls on one handle share its ModState.
 * mod_open loads the library and creates the generator that the digital, DSSS, step sweep and OFDM
 * types need; the other types are generated without checking for it. A mod_config call selects the
 * type, clamps the caller's record and stores it, and mod_generate_stream then works from the type
 * configured last. The mod_init calls fill in default records and, for the four library types,
 * also seed the fallback that runs when a request is too large.
 */
#include "device.h"
#include "modulepath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace dorvik {
namespace {

#if defined(_WIN32)
constexpr char kAlgorithmFile[] = "Tallisk.dll";
#else
constexpr char kAlgorithmFile[] = "libTallisk.so";
#endif
// Compared with the size estimate made in GenerateAlgorithmType; a request at or above it is
// replaced by the last accepted one.
constexpr double kSizeLimit = 1e8;
constexpr double kAlgoRateMax = 1.25e8;
// A quarter of kAlgoRateMax. DigitalRate asks for four times the sum of symbol rate and deviation,
// so a sum of 3.125e7 gives exactly 1.25e8.
constexpr double kFskSumMax = 3.125e7;
constexpr double kInvalidModRate = 4e6;

// NaN goes to the lower bound.
double Limit(double v, double lo, double hi)
{
    return v >= lo ? std::min(v, hi) : lo;
}

// Creates the state on first use, so any call may come first on a handle. Null means that the
// handle pointer or the handle itself is null.
ModState *StateOf(device_handle *handle)
{
    if (!handle || !*handle)
        return nullptr;
    auto &mod = (*handle)->mod;
    if (!mod)
        mod = std::make_unique<ModState>();
    return mod.get();
}

// The code must stay small enough for a 32-bit shift; ClampDsss keeps it at 4 to 16, which gives
// 15 to 65535.
int32_t Pow2Minus1(int32_t code) { return (1 << code) - 1; }

// Used only through log2, as bits per symbol in the size estimates: 64 points count as 6 bits.
// Types without a case count as 2 points, or 1 bit.
int ConstellationPoints(int32_t type)
{
    switch (type) {
    case 3: case 4: case 5: case 6: case 16: case 19: return 4;
    case 7: case 8: case 17: case 20: case 22: return 8;
    case 9: case 10: case 18: case 21: return 16;
    case 11: return 64;
    case 12: return 256;
    case 13: return 1024;
    default: return 2;
    }
}

bool IsFsk(int32_t type) { return type >= 15 && type <= 18; }

// Rounds down to an even length, then keeps it between 2 and a ceiling that shrinks as
// oversampling grows: 100 at oversample 4, 12 at oversample 32. The oversample must already be
// clamped, since zero would divide by zero.
int32_t LimitFilterLength(int32_t length, int32_t oversample)
{
    length = 2 * (length / 2);
    return std::min(std::max(length, 2), 2 * (200 / oversample));
}

// The permitted range depends on the filter type; for types other than 2, 3 and 4 the value passes
// through unchanged.
double LimitAlpha(double alpha, int32_t filterType)
{
    if (filterType == 2 || filterType == 3)
        return Limit(alpha, 0.025, 1.0);
    if (filterType == 4)
        return Limit(alpha, 0.15, 2.5);
    return alpha;
}

void ClampDigital(mod_digitalmod_params &p)
{
    // Odd values round down to even, so 5 becomes 4; the result lies between 2 and 32.
    p.oversample = p.oversample < 3 ? 2 : p.oversample > 32 ? 32 : p.oversample - p.oversample % 2;
    if (IsFsk(p.modulationType)) {
        p.symbolRate = Limit(p.symbolRate, 1, HUGE_VAL);
        // The upper bound uses the symbol rate just clamped, so this line must follow the one
        // above.
        p.fskDeviation = Limit(p.fskDeviation, 1, 15 * p.symbolRate);
        if (p.symbolRate + p.fskDeviation > kFskSumMax) {
            // Shrinks both values by one factor, which keeps their ratio. A symbol rate of 2e7
            // with a deviation of 4.25e7 sums to 6.25e7, so the factor is 0.5 and the result is
            // 1e7 and 2.125e7.
            const double scale = kFskSumMax / (p.symbolRate + p.fskDeviation);
            p.symbolRate = std::max(p.symbolRate * scale, 1.0);
            p.fskDeviation = std::max(p.fskDeviation * scale, 1.0);
            // Raising a value to the floor of 1, or rounding, can push the sum over the limit
            // again. The excess then comes off the deviation, or off the symbol rate when the
            // deviation already sits at 1.
            if (p.symbolRate + p.fskDeviation > kFskSumMax) {
                if (p.fskDeviation == 1)
                    p.symbolRate = 31249999;
                else
                    p.fskDeviation = kFskSumMax - p.symbolRate;
            }
        }
        // The steps above may have changed the ratio, so the limit of 15 times the symbol rate is
        // applied once more.
        p.fskDeviation = std::min(p.fskDeviation, 15 * p.symbolRate);
    } else {
        const double rate = p.oversample * p.symbolRate;
        // Written as a negated comparison so that a NaN rate also takes the minimum. Only the
        // symbol rate gives way: oversample 4 at 5e7 would need 2e8, so the symbol rate drops to
        // 3.125e7.
        if (!(rate >= kRateMin))
            p.symbolRate = kRateMin / p.oversample;
        else if (rate > kAlgoRateMax)
            p.symbolRate = kAlgoRateMax / p.oversample;
        p.fskDeviation = 0;
    }
    // Must come after the oversample clamp, which the length ceiling divides by.
    p.filterLength = LimitFilterLength(p.filterLength, p.oversample);
    p.pn = std::clamp(p.pn, 4, 24);
    p.seed = std::max(p.seed, 1);
    p.filterAlpha = LimitAlpha(p.filterAlpha, p.filterType);
}

void ClampDsss(mod_dsss_params &p)
{
    // Odd values round up here, unlike in ClampDigital: 5 becomes 6. The result lies between 4 and
    // 32.
    p.oversample = p.oversample <= 3 ? 4 : p.oversample > 32 ? 32 : p.oversample + p.oversample % 2;
    p.code = std::clamp(p.code, 4, 16);
    p.seed = std::clamp(p.seed, 1, 1000);
    p.filterLength = LimitFilterLength(p.filterLength, p.oversample);
    p.filterAlpha = LimitAlpha(p.filterAlpha, p.filterType);
    // Samples per symbol, from the clamped oversample and code. Oversample 4 with code 5 gives 4 *
    // 31 = 124, which caps the symbol rate at 1.25e8 / 124, about 1008064.5.
    const double chips = double(p.oversample) * Pow2Minus1(p.code);
    const double rate = chips * p.symbolRate;
    if (!(rate >= kRateMin))
        p.symbolRate = kRateMin / chips;
    else if (rate > kAlgoRateMax)
        p.symbolRate = kAlgoRateMax / chips;
}

void ClampStepSweep(mod_stepsweep_params &p)
{
    // GenerateAlgorithmType samples at 8 times the span, so the upper bound of 15625000 lands
    // exactly on kAlgoRateMax.
    p.span = Limit(p.span, 1000, 15625000);
    // Keeps neighbouring points at least 1000 apart: a span of 10000 allows 11 points. It relies
    // on the span having been clamped first.
    p.points = std::clamp(p.points, 2, std::max(2, int32_t(std::floor(p.span / 1000 + 1))));
    p.dwell = Limit(p.dwell, 1e-6, 0.01);
}

void ClampOfdm(mod_ofdm_params &p)
{
    // Finds the largest power of two that does not exceed the request, within 16 to 2048: 100
    // becomes 64 and 3000 becomes 2048.
    int32_t fft = 16;
    while (fft * 2 <= std::min(p.fftSize, 2048))
        fft *= 2;
    p.fftSize = fft;
    p.sampleRate = Limit(p.sampleRate, kRateMin, kAlgoRateMax);
    // The sum is taken in 64 bits so that large guard counts cannot overflow. Guards wider than
    // the FFT become half of it each, which leaves no active carrier, so NothingToGenerate then
    // refuses the record. Negative guards are not changed here and are refused there too.
    if (int64_t(p.fftSize) < int64_t(p.guardLeft) + p.guardRight)
        p.guardLeft = p.guardRight = p.fftSize / 2;
    p.symbols = std::clamp(p.symbols, 2, 16384);
    p.guardIntervalPercent = std::clamp(p.guardIntervalPercent, 0, 100);
    p.windowPercent = std::clamp(p.windowPercent, 0, 100);
}

uint8_t LimitShape(uint8_t shape) { return shape >= 1 && shape <= 4 ? shape : 1; }

// Clamps the record and replaces the caller's index list with a copy held in the state. Returns 0,
// or a refusal code that Configure stores as the status.
int ClampMultitone(ModState &state, mod_multitone_params &p)
{
    if (p.phaseMode > 2)
        p.phaseMode = 0;
    p.toneCount = std::clamp(p.toneCount, 2, 1024);
    // Limits the distance from first to last tone to 3.2e8. Even with 1024 tones the ceiling is
    // about 312805, so it stays above the floor of 1000.
    p.spacing = Limit(p.spacing, 1000, 3.2e8 / (p.toneCount - 1));
    p.activeCount = std::clamp(p.activeCount, 1, p.toneCount);
    state.activeTones.clear();
    // With every tone active no list is needed, so the caller's pointer is ignored and a null list
    // stands for all tones.
    if (p.activeCount == p.toneCount) {
        p.activeTones = nullptr;
        return 0;
    }
    const int32_t *list = p.activeTones;
    p.activeTones = nullptr;
    if (!list)
        return DORVIK_MOD_GENERATION_REFUSED;
    std::set<int32_t> seen;
    for (int32_t i = 0; i < p.activeCount; ++i) {
        // Each index must lie in 0 to toneCount - 1 and appear once; insert reports a duplicate
        // through its second member. One bad entry refuses the whole list.
        if (list[i] < 0 || list[i] >= p.toneCount || !seen.insert(list[i]).second) {
            state.activeTones.clear();
            return DORVIK_MOD_GENERATION_REFUSED;
        }
        state.activeTones.push_back(list[i]);
    }
    // Points into the vector owned by the state, so the pointer the caller receives holds only
    // until the next multitone configuration.
    p.activeTones = state.activeTones.data();
    return 0;
}

// For FSK types, takes the larger of four times deviation plus symbol rate and the oversampled
// symbol rate. With symbol rate 1e6, deviation 5e5 and oversample 4 that is max(6e6, 4e6) = 6e6.
// Other types use the oversampled symbol rate alone.
double DigitalRate(const mod_digitalmod_params &p)
{
    if (IsFsk(p.modulationType)) {
        double rate = std::max(4 * (p.fskDeviation + p.symbolRate), p.oversample * p.symbolRate);
        if (rate <= 195312.500000001)
            rate = kRateMin;
        return std::min(rate, kAlgoRateMax);
    }
    return Limit(p.oversample * p.symbolRate, kRateMin, kAlgoRateMax);
}

// Needs no limit of its own for a record from ClampDsss, which has already fitted this product
// into the allowed range.
double DsssRate(const mod_dsss_params &p)
{
    return double(p.oversample) * p.symbolRate * Pow2Minus1(p.code);
}

AlgoDigital Packed(const mod_digitalmod_params &p)
{
    return {p.modulationType, p.symbolRate, p.fskDeviation, p.pn, p.seed,
            p.filterType, p.filterLength, p.oversample, p.filterAlpha};
}

// The library takes the two ends of the sweep instead of centre and span: centre 1e9 with span 1e7
// becomes 9.95e8 to 1.005e9.
AlgoStepSweep Packed(const mod_stepsweep_params &p)
{
    return {p.centre - p.span / 2, p.centre + p.span / 2, p.points, p.dwell};
}

// The sample rate is not part of the packed record; it travels separately in AlgoCall.
AlgoOfdm Packed(const mod_ofdm_params &p)
{
    AlgoOfdm a{};
    std::memcpy(a.unused, p.unused, sizeof a.unused);
    a.fftSize = p.fftSize;
    a.symbols = p.symbols;
    a.guardLeft = p.guardLeft;
    a.guardRight = p.guardRight;
    a.guardIntervalPercent = p.guardIntervalPercent;
    a.windowPercent = p.windowPercent;
    a.windowing = p.windowing;
    a.modulationType = p.modulationType;
    a.nullDc = p.nullDc;
    return a;
}

// One call into the algorithm library: a packed record, its rate and, for the
// types that take one, a symbol count.
struct AlgoCall
{
    // Not owned. The record must outlive the RunAlgorithm call, which is why GenerateAlgorithmType
    // keeps its packed copies in locals.
    const void *record;
    double rate;
    int32_t symbols;
};

// Runs the request, or the last accepted one when the request is too large.
// Sets accepted when the request itself ran and was not refused.
int32_t RunAlgorithm(const ModState &s, bool withSymbols, const AlgoCall &request, double size,
                     const AlgoCall &last, int16_t **out, int32_t *words, double *rate, bool *accepted)
{
    // Picks the entry point from the type. withSymbols must agree with s.type, because it decides
    // between the two function signatures. The raw codes -1 and -2 are translated only for the
    // functions that take a symbol count.
    auto call = [&](const AlgoCall &c) {
        const int32_t r = withSymbols ? (s.type == kModDigital ? s.digital : s.dsss)(
                                            s.generator, c.record, c.rate, c.symbols, out, words)
                                      : (s.type == kModStepSweep ? s.stepSweep : s.ofdm)(s.generator, c.record,
                                                                                         c.rate, out, words);
        if (withSymbols && r == -1)
            return int32_t(DORVIK_MOD_GENERATOR_FAILED);
        if (withSymbols && r == -2)
            return int32_t(DORVIK_MOD_GENERATION_REFUSED);
        return r;
    };
    *accepted = false;
    // A NaN size fails this comparison and so takes the fallback below.
    if (size < kSizeLimit) {
        const int32_t result = call(request);
        // On a failure or refusal the caller's rate is left as it was, and accepted stays false so
        // that the record does not become the new fallback.
        if (result != DORVIK_MOD_GENERATOR_FAILED && result != DORVIK_MOD_GENERATION_REFUSED) {
            *accepted = true;
            *rate = request.rate;
        }
        return result;
    }
    *rate = last.rate;
    // The caller still receives a waveform and its rate, but from the last accepted record;
    // DORVIK_MOD_TOO_LARGE tells it that this is not the one requested.
    const int32_t result = call(last);
    return result == DORVIK_MOD_GENERATOR_FAILED || result == DORVIK_MOD_GENERATION_REFUSED
               ? result
               : int32_t(DORVIK_MOD_TOO_LARGE);
}

// A record that leaves nothing to generate: OFDM guard bands (with the nulled DC
// carrier) that cover every carrier of the FFT, or a negative guard count.
bool NothingToGenerate(const ModState &s)
{
    if (s.type != kModOfdm)
        return false;
    const mod_ofdm_params &p = s.ofdmParams;
    if (p.guardLeft < 0 || p.guardRight < 0)
        return true;
    // An FFT of 64 with guards 6 and 5 and the DC carrier nulled leaves 64 - 6 - 5 - 1 = 52
    // carriers. The 64-bit type prevents overflow.
    const int64_t active = int64_t(p.fftSize) - p.guardLeft - p.guardRight - (p.nullDc ? 1 : 0);
    return active <= 0;
}

// Estimates the size, runs the request or the fallback, and on acceptance keeps the record as the
// next fallback. The type must be one of the four library types, since the default case is taken
// as OFDM.
int32_t GenerateAlgorithmType(ModState &s, uint32_t symbols, int16_t **out, int32_t *words, double *rate)
{
    bool accepted = false;
    int32_t result = 0;
    switch (s.type) {
    case kModDigital: {
        const mod_digitalmod_params &p = s.digitalParams;
        const AlgoDigital current = Packed(p), last = Packed(s.lastDigital);
        const double r = DigitalRate(p);
        // Bits per symbol times samples. With 64 points, 32768 symbols and 4 samples per symbol it
        // is 6 * 131072 = 786432, well below kSizeLimit.
        const double size = std::log2(ConstellationPoints(p.modulationType)) * (symbols * r / p.symbolRate);
        result = RunAlgorithm(s, true, {&current, r, int32_t(symbols)}, size,
                              {&last, DigitalRate(s.lastDigital), int32_t(s.lastDigitalSymbols)}, out, words, rate,
                              &accepted);
        if (accepted) {
            // Record and symbol count are saved together, because a later fallback replays both.
            s.lastDigital = p;
            s.lastDigitalSymbols = symbols;
        }
        break;
    }
    case kModDsss: {
        // This record goes to the library as it is, without a packed copy, so the layout of
        // mod_dsss_params must match what the library reads.
        const mod_dsss_params &p = s.dsssParams;
        const double r = DsssRate(p);
        const double size = std::log2(ConstellationPoints(p.modulationType)) * (symbols * r / p.symbolRate)
                            * Pow2Minus1(p.code);
        result = RunAlgorithm(s, true, {&p, r, int32_t(symbols)}, size,
                              {&s.lastDsss, DsssRate(s.lastDsss), int32_t(s.lastDsssSymbols)}, out, words, rate,
                              &accepted);
        if (accepted) {
            s.lastDsss = p;
            s.lastDsssSymbols = symbols;
        }
        break;
    }
    case kModStepSweep: {
        const mod_stepsweep_params &p = s.stepSweepParams;
        const AlgoStepSweep current = Packed(p), last = Packed(s.lastStepSweep);
        const double r = 8 * p.span;
        // The size is samples per point times points. Span 1e7, dwell 0.001 and 201 points give
        // 80000 * 201 = 16080000. At the largest span and dwell each point takes 1250000 samples,
        // so 80 points already reach the limit.
        result = RunAlgorithm(s, false, {&current, r, 0}, p.dwell * r * p.points, {&last, 8 * s.lastStepSweep.span, 0},
                              out, words, rate, &accepted);
        if (accepted)
            s.lastStepSweep = p;
        break;
    }
    default: {
        const mod_ofdm_params &p = s.ofdmParams;
        const AlgoOfdm current = Packed(p), last = Packed(s.lastOfdm);
        // A record from ClampOfdm reaches at most 16384 * 2048 = 33554432, which is under
        // kSizeLimit, so the request itself runs.
        result = RunAlgorithm(s, false, {&current, p.sampleRate, 0}, double(p.symbols) * p.fftSize,
                              {&last, p.sampleRate, 0}, out, words, rate, &accepted);
        if (accepted)
            s.lastOfdm = p;
        break;
    }
    }
    return result;
}

} // namespace
} // namespace dorvik

using namespace dorvik;

extern "C" {

// Checks the file and the device first, then loads the library, resolves its entry points and
// creates the generator from the device's identity. A missing file or failed query leaves the
// stored status alone; later failures are stored in it.
int mod_open(device_handle *handle, void *version)
{
    ModState *s = StateOf(handle);
    if (!s)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const std::filesystem::path file = LibraryFolder() / kAlgorithmFile;
    std::error_code ec;
    // The error_code overload reports a file system error as false instead of throwing, so nothing
    // is thrown here across the C interface.
    if (!std::filesystem::is_regular_file(file, ec))
        return DORVIK_MOD_LIBRARY_MISSING;
    uint8_t identity[kQueryReplySize];
    if (DeviceQuery(*handle, 137, identity) != 0)
        return DORVIK_BUS_DISCONNECTED;
    // An earlier library failure is returned again without a new attempt to load.
    if (LibraryFailure(s->status))
        return s->status;
    if (!s->algorithms.open(file)) {
        s->status = DORVIK_MOD_LIBRARY_MISSING;
        return s->status;
    }
    // Every entry point must be there, even those this library never calls.
    const char *names[] = {"GetALGVersion", "GenSignalObjCreatSelfEncode", "GenSignalObjRelease",
                           "GenerateDigitalModWaveform", "GenerateAmWaveform", "GenerateFmWaveform",
                           "GenerateDssWaveform", "GeneratePulseWaveform", "GenerateMultitoneWaveform",
                           "GenerateStepSweepWaveform", "GenerateRampSweepWaveform", "GenerateOFDMWaveform",
                           "GenerateAWGNWaveform"};
    void *entries[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        entries[i] = s->algorithms.symbol(names[i]);
        if (!entries[i]) {
            s->algorithms.close();
            s->status = DORVIK_MOD_LIBRARY_MISSING;
            return s->status;
        }
    }
    // The indexes follow the order of names above, so adding or moving a name there means
    // adjusting them here.
    s->version = reinterpret_cast<AlgVersionFn>(entries[0]);
    s->create = reinterpret_cast<CreateFn>(entries[1]);
    s->release = reinterpret_cast<ReleaseFn>(entries[2]);
    s->digital = reinterpret_cast<GenerateWithSymbolsFn>(entries[3]);
    s->dsss = reinterpret_cast<GenerateWithSymbolsFn>(entries[6]);
    s->stepSweep = reinterpret_cast<GenerateFn>(entries[9]);
    s->ofdm = reinterpret_cast<GenerateFn>(entries[11]);

    s->version(version);
    // Reads the identity reply at offsets 0, 8 and 76, so the reply buffer must hold at least 80
    // bytes.
    const int32_t generator = s->create(LoadLe<uint16_t>(identity + 8), LoadLe<uint32_t>(identity + 76),
                                        LoadLe<uint64_t>(identity));
    s->generator = generator;
    // The values -1 and -2 are error codes in place of a generator; any other value counts as
    // success.
    s->status = generator == -1 ? DORVIK_MOD_CREATE_FAILED : generator == -2 ? DORVIK_MOD_CREATE_REFUSED : 0;
    return s->status;
}

int mod_close(device_handle *handle)
{
    ModState *s = StateOf(handle);
    if (!s)
        return DORVIK_PARAM_OUT_OF_RANGE;
    if (LibraryFailure(s->status))
        return s->status;
    if (!s->algorithms.isOpen())
        return DORVIK_MOD_LIBRARY_MISSING;
    // Release must run before the library is closed, because the function lives in it. On -1 the
    // library stays loaded.
    s->status = s->release(s->generator);
    if (s->status == -1)
        return DORVIK_MOD_RELEASE_FAILED;
    s->algorithms.close();
    s->samples.clear();
    // clear keeps the capacity, so this asks for the memory back. Sample pointers handed out
    // earlier for in-house types end here.
    s->samples.shrink_to_fit();
    return s->status;
}

// Fills in the defaults even without a usable handle; p itself must not be null. With a handle,
// the defaults also become the fallback for a too large request, so calling this later replaces
// the last accepted record.
void mod_init_digitalmod(device_handle *handle, mod_digitalmod_params *p)
{
    *p = {11, 1e6, 0, 15, 23, 3, 16, 4, 0.35};
    ModState *s = StateOf(handle);
    if (s && !LibraryFailure(s->status)) {
        s->lastDigital = *p;
        s->lastDigitalSymbols = 1u << 15;
    }
}

void mod_init_dsss(device_handle *handle, mod_dsss_params *p)
{
    *p = {1e6, 1, 5, 8, 4, 0.35, 23, 3};
    ModState *s = StateOf(handle);
    if (s && !LibraryFailure(s->status)) {
        s->lastDsss = *p;
        s->lastDsssSymbols = 5;
    }
}

void mod_init_stepsweep(device_handle *handle, mod_stepsweep_params *p)
{
    *p = {1e9, 1e7, 201, 0.001};
    ModState *s = StateOf(handle);
    if (s && !LibraryFailure(s->status))
        s->lastStepSweep = *p;
}

void mod_init_ofdm(device_handle *handle, mod_ofdm_params *p)
{
    *p = {};
    p->fftSize = 64;
    p->symbols = 16;
    p->guardLeft = 6;
    p->guardRight = 5;
    p->guardIntervalPercent = 25;
    p->windowPercent = 50;
    p->windowing = 1;
    p->modulationType = 3;
    p->nullDc = 1;
    p->sampleRate = 2e7;
    ModState *s = StateOf(handle);
    if (s && !LibraryFailure(s->status))
        s->lastOfdm = *p;
}

// These types have no fallback record, so their defaults leave the handle's state untouched.
void mod_init_am(device_handle *, mod_am_params *p) { *p = {1000, 50, 1}; }
void mod_init_fm(device_handle *, mod_fm_params *p) { *p = {1000, 1000, 1}; }
void mod_init_pm(device_handle *, mod_pm_params *p) { *p = {1000, 57.29577951308232, 0, 1}; }
void mod_init_pulse(device_handle *, mod_pulse_params *p) { *p = {0.001, 0.002}; }
void mod_init_multitone(device_handle *, mod_multitone_params *p) { *p = {0, 23, 3, 1e6, 3, nullptr}; }
void mod_init_rampsweep(device_handle *, mod_rampsweep_params *p) { *p = {2e7, 0.001, 0.001}; }
void mod_init_awgn(device_handle *, mod_awgn_params *p) { *p = {4e7, 0.01}; }

} // extern "C"

namespace {

// Selects the type, copies and clamps the record and stores it. Types of the
// algorithm library first refuse while its failure sticks.
template <typename Params, typename Clamp>
int Configure(device_handle *handle, uint16_t type, const Params *in, Params *out, Params ModState::*stored,
              Clamp clamp)
{
    ModState *s = StateOf(handle);
    if (!s || !in || !out)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const bool algorithmType = type == kModDigital || type == kModDsss || type == kModStepSweep || type == kModOfdm;
    // Checked before anything is written, so a refused call leaves the selected type, the stored
    // record and the caller's output as they were.
    if (algorithmType && LibraryFailure(s->status))
        return s->status;
    s->type = type;
    s->status = 0;
    *out = *in;
    // The clamp works directly on the caller's output, which therefore shows the values really in
    // use. The record is stored even when the clamp returns an error.
    s->status = clamp(*s, *out);
    s->*stored = *out;
    return s->status;
}

} // namespace

extern "C" {

int mod_config_digitalmod(device_handle *h, const mod_digitalmod_params *in, mod_digitalmod_params *out)
{
    return Configure(h, kModDigital, in, out, &ModState::digitalParams, [](ModState &, auto &p) {
        ClampDigital(p);
        return 0;
    });
}

int mod_config_dsss(device_handle *h, const mod_dsss_params *in, mod_dsss_params *out)
{
    return Configure(h, kModDsss, in, out, &ModState::dsssParams, [](ModState &, auto &p) {
        ClampDsss(p);
        return 0;
    });
}

int mod_config_stepsweep(device_handle *h, const mod_stepsweep_params *in, mod_stepsweep_params *out)
{
    return Configure(h, kModStepSweep, in, out, &ModState::stepSweepParams, [](ModState &, auto &p) {
        ClampStepSweep(p);
        return 0;
    });
}

int mod_config_ofdm(device_handle *h, const mod_ofdm_params *in, mod_ofdm_params *out)
{
    return Configure(h, kModOfdm, in, out, &ModState::ofdmParams, [](ModState &, auto &p) {
        ClampOfdm(p);
        return 0;
    });
}

int mod_config_am(device_handle *h, const mod_am_params *in, mod_am_params *out)
{
    return Configure(h, kModAm, in, out, &ModState::amParams, [](ModState &, auto &p) {
        p.frequency = Limit(p.frequency, 1, 1e7);
        p.depth = Limit(p.depth, 1, 100);
        p.shape = LimitShape(p.shape);
        return 0;
    });
}

int mod_config_fm(device_handle *h, const mod_fm_params *in, mod_fm_params *out)
{
    return Configure(h, kModFm, in, out, &ModState::fmParams, [](ModState &, auto &p) {
        p.frequency = Limit(p.frequency, 1, 1e7);
        p.deviation = Limit(p.deviation, 1, 1e7);
        p.shape = LimitShape(p.shape);
        return 0;
    });
}

int mod_config_pm(device_handle *h, const mod_pm_params *in, mod_pm_params *out)
{
    return Configure(h, kModPm, in, out, &ModState::pmParams, [](ModState &, auto &p) {
        ConfigurePm(p);
        return 0;
    });
}

int mod_config_pulse(device_handle *h, const mod_pulse_params *in, mod_pulse_params *out)
{
    // ConfigurePulse can report an error, so its result is passed on as the status.
    return Configure(h, kModPulse, in, out, &ModState::pulseParams,
                     [](ModState &, auto &p) { return ConfigurePulse(p); });
}

int mod_config_multitone(device_handle *h, const mod_multitone_params *in, mod_multitone_params *out)
{
    // The only clamp here that uses the state, which holds the copied tone list.
    return Configure(h, kModMultitone, in, out, &ModState::multitoneParams,
                     [](ModState &s, auto &p) { return ClampMultitone(s, p); });
}

int mod_config_rampsweep(device_handle *h, const mod_rampsweep_params *in, mod_rampsweep_params *out)
{
    return Configure(h, kModRampSweep, in, out, &ModState::rampParams, [](ModState &, auto &p) {
        ConfigureRamp(p);
        return 0;
    });
}

int mod_config_awgn(device_handle *h, const mod_awgn_params *in, mod_awgn_params *out)
{
    return Configure(h, kModAwgn, in, out, &ModState::awgnParams, [](ModState &, auto &p) {
        ConfigureAwgn(p);
        return 0;
    });
}

int mod_generate_stream(device_handle *handle, uint32_t symbols, int16_t **samples, int32_t *words,
                        double *sampleRate)
{
    ModState *s = StateOf(handle);
    if (!s || !samples || !words || !sampleRate)
        return DORVIK_PARAM_OUT_OF_RANGE;
    switch (s->type) {
    case kModAm: case kModFm: case kModPulse: case kModMultitone: case kModRampSweep: case kModAwgn: case kModPm:
        // The symbol count plays no part for these types. The samples stay in the state's own
        // buffer, so the caller must not free them and should use them before generating again or
        // closing. On failure the caller gets null and zero words.
        s->status = GenerateInHouse(*s, sampleRate);
        *samples = s->status == 0 ? s->samples.data() : nullptr;
        *words = s->status == 0 ? int32_t(s->samples.size()) : 0;
        return s->status;
    case kModDigital: case kModDsss: case kModStepSweep: case kModOfdm:
        if (LibraryFailure(s->status))
            return s->status;
        // Never call into a library that is not loaded.
        if (!s->algorithms.isOpen())
            return DORVIK_MOD_LIBRARY_MISSING;
        break;
    default:
        // Leaves samples and words unset and returns the stored status, so the caller cannot take
        // the reported rate as proof of a waveform.
        std::printf("InvalidMod\n");
        *sampleRate = kInvalidModRate;
        return s->status;
    }

    // Refused before the algorithm library sees it, which has nothing to compute. Not kept
    // as the status: that would stick and refuse the corrected record's config too.
    if (NothingToGenerate(*s)) {
        *samples = nullptr;
        *words = 0;
        return DORVIK_MOD_GENERATION_REFUSED;
    }
    // The outcome is kept, and the LibraryFailure checks in later calls decide whether it blocks
    // the library types.
    s->status = GenerateAlgorithmType(*s, symbols, samples, words, sampleRate);
    return s->status;
}

} // extern "C"
