#include "waveforms.h"

#include "bitsource.h"
#include "constellation.h"
#include "fft.h"
#include "idealconstellation.h"
#include "pulseshaping.h"
#include "waveformlimits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace Tallisk {

namespace {

constexpr double kPiWaveforms = 3.14159265358979323846;

// Peak of every waveform at -1 dBFS, room for the instrument's interpolation
// filters to overshoot between samples.
constexpr float kPeakLevel = 29204.0f;

// Order of the data sources that have no order of their own.
constexpr int kDsssDataOrder = 15;
constexpr int kOfdmDataOrder = 23;

// OFDM symbols are made in at least this many runs, and up to this many bytes
// a sample (a quarter of its words') hold some runs whole beside the words, so
// that they are not made again.
constexpr size_t kOfdmRuns = 8;
constexpr size_t kOfdmHeldBytesPerSample = 1;

bool isFinitePositive(double x)
{
    return std::isfinite(x) && x > 0.0;
}

bool sameRate(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

bool isValidOversample(int oversample)
{
    return oversample >= 2 && oversample <= 32 && oversample % 2 == 0;
}

// The largest magnitude of the values; a NaN counts as 0, as it does in a
// float comparison.
float peakMagnitude(const float *values, size_t count, float peak = 0.0f)
{
    size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // maxps gives its second operand when either is a NaN, so the running
    // maxima pass over them. Four of them hide the instruction's latency.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 m0 = _mm_set1_ps(peak), m1 = m0, m2 = m0, m3 = m0;
    for (; i + 16 <= count; i += 16) {
        m0 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(values + i), magnitude), m0);
        m1 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(values + i + 4), magnitude), m1);
        m2 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(values + i + 8), magnitude), m2);
        m3 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(values + i + 12), magnitude), m3);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(m0, m1), _mm_max_ps(m2, m3)));
    peak = std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
#endif
    for (; i < count; ++i) {
        const float v = std::abs(values[i]);
        peak = v > peak ? v : peak;
    }
    return peak;
}

// Scales by `scale` (kPeakLevel over the waveform's peak), rounds half away
// from zero and saturates what rounding pushes past full scale.
class Quantizer
{
public:
    explicit Quantizer(float scale)
        : m_scale(scale)
    {
    }

    int16_t one(float value) const
    {
        const float v = value * m_scale;
        float rounded = v + std::copysign(0.5f, v);
        rounded = rounded > -32767.0f ? rounded : -32767.0f;
        rounded = rounded < 32767.0f ? rounded : 32767.0f;
        return int16_t(rounded);
    }

#if defined(__SSE2__) || defined(_M_X64)
    // Eight at a time, the same operations as one(): the compiler's own
    // narrowing to 16 bits takes several times as long as the pack. Both load
    // and store alias anything, and the values are loaded before the words
    // are stored.
    void eight(const void *values, void *words) const
    {
        const float *v = static_cast<const float *>(values);
        const __m128i packed = _mm_packs_epi32(round(_mm_loadu_ps(v)), round(_mm_loadu_ps(v + 4)));
        _mm_storeu_si128(static_cast<__m128i *>(words), packed);
    }
    static constexpr size_t kWide = 8;
#else
    void eight(const void *, void *) const {}
    static constexpr size_t kWide = 0;
#endif

private:
#if defined(__SSE2__) || defined(_M_X64)
    __m128i round(__m128 v) const
    {
        v = _mm_mul_ps(v, _mm_set1_ps(m_scale));
        v = _mm_add_ps(v, _mm_or_ps(_mm_set1_ps(0.5f), _mm_and_ps(v, _mm_set1_ps(-0.0f))));
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32767.0f)), _mm_set1_ps(32767.0f)));
    }
#endif
    float m_scale;
};

void quantizeInto(const float *iq, size_t count, float scale, int16_t *words)
{
    const Quantizer quantizer(scale);
    size_t i = 0;
    if (Quantizer::kWide) {
        for (; i + Quantizer::kWide <= count; i += Quantizer::kWide)
            quantizer.eight(iq + i, words + i);
    }
    for (; i < count; ++i)
        words[i] = quantizer.one(iq[i]);
}

// The same for `count` floats kept as bytes at `floats`, whose words begin at
// `words` no lower than the floats do: from the end back, so each word falls
// on floats already read.
void quantizeInPlace(const char *floats, size_t count, float scale, int16_t *words)
{
    const Quantizer quantizer(scale);
    const size_t wide = Quantizer::kWide ? count - count % Quantizer::kWide : 0;
    for (size_t i = count; i > wide; --i) {
        float value;
        std::memcpy(&value, floats + 4 * (i - 1), 4);
        words[i - 1] = quantizer.one(value);
    }
    for (size_t i = wide; i > 0; i -= Quantizer::kWide)
        quantizer.eight(floats + 4 * (i - Quantizer::kWide), words + i - Quantizer::kWide);
}

// Samples are made in blocks of this many, the blocks spread over the cores.
constexpr size_t kBlockSamples = size_t(1) << 14;

std::atomic<size_t> g_blockSamples{0};
std::atomic<int> g_workers{0};

size_t blockSamples()
{
    const size_t set = g_blockSamples.load();
    return set ? set : kBlockSamples;
}

// The cores this process may run on.
int availableCores()
{
#ifdef __linux__
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        return std::max(1, CPU_COUNT(&cores));
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Threads for `tasks` independent tasks making `samples` samples in all: the
// caller and workers started for the call and joined before it returns, so no
// thread outlives the call and none waits on a pool the caller may itself be
// running on. A thread is only worth its start, and its wait for a core on a
// loaded machine, for a share of some milliseconds' work.
class Workers
{
public:
    Workers(size_t tasks, size_t samples)
        : m_tasks(tasks)
    {
        const int set = g_workers.load();
        const size_t worth = std::max<size_t>(1, samples / kSamplesPerWorker);
        const size_t wanted = set > 0 ? size_t(set) : std::min({size_t(availableCores()), kMaxWorkers, worth});
        m_count = int(std::max<size_t>(1, std::min(wanted, tasks)));
    }

    int count() const { return m_count; }

    // first(worker, task) for each of the tasks, then between() once all are
    // done, then second(worker, task) for each of secondTasks; tasks are taken
    // in turn by whichever thread is free, and the threads are started once
    // for both. The first exception stops the rest and is thrown here.
    template<class First, class Between, class Second>
    void run(First first, Between between, size_t secondTasks, Second second) const
    {
        std::atomic<size_t> nextFirst{0};
        std::atomic<size_t> doneFirst{0};
        std::atomic<size_t> nextSecond{0};
        std::atomic<bool> failed{false};
        std::exception_ptr error;
        std::mutex mutex;
        std::condition_variable changed;
        bool secondOpen = false;
        const auto fail = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            if (!error)
                error = std::current_exception();
            failed = true;
        };
        const auto firstPass = [&](int worker) {
            for (size_t task = nextFirst++; task < m_tasks; task = nextFirst++) {
                if (!failed) {
                    try {
                        first(worker, task);
                    } catch (...) {
                        fail();
                    }
                }
                if (++doneFirst == m_tasks) {
                    std::lock_guard<std::mutex> lock(mutex);
                    changed.notify_all();
                }
            }
        };
        const auto secondPass = [&](int worker) {
            for (size_t task = nextSecond++; task < secondTasks && !failed; task = nextSecond++) {
                try {
                    second(worker, task);
                } catch (...) {
                    fail();
                }
            }
        };
        std::vector<std::thread> threads;
        for (int worker = 1; worker < m_count; ++worker) {
            try {
                threads.emplace_back([&, worker] {
                    firstPass(worker);
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        changed.wait(lock, [&] { return secondOpen; });
                    }
                    secondPass(worker);
                });
            } catch (const std::system_error &) {
                break; // fewer threads: the tasks are shared by those there are
            }
        }
        firstPass(0);
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return doneFirst == m_tasks; });
        }
        if (!failed) {
            try {
                between();
            } catch (...) {
                fail();
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            secondOpen = true;
        }
        changed.notify_all();
        secondPass(0);
        for (std::thread &thread : threads)
            thread.join();
        if (error)
            std::rethrow_exception(error);
    }

private:
    static constexpr size_t kMaxWorkers = 64;
    static constexpr size_t kSamplesPerWorker = size_t(1) << 18;
    size_t m_tasks;
    int m_count = 1;
};

// What a block is made for: its peak only, where values handed over already
// may be left out; to be kept as floats until the scale is known (every value);
// or into words, after the first pass (every value).
enum class Pass { Peak, Keep, Again };

// `produce(worker, block, sink, pass)` makes block `block` of the waveform,
// interleaved values [begin(block), begin(block + 1)), and hands it over in
// pieces, sink(offset, values, count); blocks are independent of one another,
// whichever thread makes them, and none is longer than the one before it.
// After the first pass, settle(block, sink) may hand over values a block could
// not make alone (once the others are made), as that pass would have.
//
// The first pass finds the peak and keeps the second block of each pair as
// floats where the pair's words will go, which holds them exactly; the second
// pass turns those into words in place and makes the first block of each pair
// again. So no float copy of the whole waveform is held beside its words, and
// half of it is made once. Up to `extraBytes` more hold the floats of some first
// blocks as well, which are then not made again.
template<class Begin, class Produce, class Settle>
void quantizeInBlocks(size_t blocks, Begin begin, const Workers &workers, Produce produce, Settle settle,
                      size_t extraBytes, IqWords &words)
{
    words.resize(begin(blocks));
    int16_t *const out = words.data();
    char *const bytes = reinterpret_cast<char *>(out);
    // Pair m's first block is held in `extra` when its share of the room grows
    // past a whole block there: spread evenly over the pairs.
    const size_t pairs = (blocks + 1) / 2;
    const size_t blockBytes = 4 * (begin(1) - begin(0));
    const size_t held = blockBytes ? std::min(pairs, extraBytes / blockBytes) : 0;
    const auto heldAt = [pairs, held](size_t pair) -> std::optional<size_t> {
        const size_t slot = (pair + 1) * held / pairs;
        return slot > pair * held / pairs ? std::optional<size_t>(slot - 1) : std::nullopt;
    };
    // Not zeroed: every float is written before it is read.
    const std::unique_ptr<float[]> extra(held ? new float[held * blockBytes / 4] : nullptr);
    // Where block's floats are kept in the first pass; null when they are not.
    const auto keptAt = [&](size_t block) -> char * {
        if (block % 2)
            return bytes + 2 * begin(block - 1);
        const std::optional<size_t> slot = heldAt(block / 2);
        return slot ? reinterpret_cast<char *>(extra.get()) + *slot * blockBytes : nullptr;
    };
    const auto firstSink = [&](size_t block, float &peak) {
        char *const kept = keptAt(block);
        const size_t first = begin(block);
        return [&peak, kept, first](size_t offset, const float *values, size_t count) {
            peak = peakMagnitude(values, count, peak);
            if (kept && count)
                std::memcpy(kept + 4 * (offset - first), values, 4 * count);
        };
    };
    std::vector<float> peaks(size_t(workers.count()), 0.0f);
    float scale = 0.0f;
    workers.run(
        [&](int worker, size_t block) {
            produce(worker, block, firstSink(block, peaks[size_t(worker)]), keptAt(block) ? Pass::Keep : Pass::Peak);
        },
        [&] {
            for (size_t block = 0; block < blocks; ++block)
                settle(block, firstSink(block, peaks[0]));
            const float peak = *std::max_element(peaks.begin(), peaks.end());
            scale = peak > 0.0f ? kPeakLevel / peak : 0.0f;
        },
        pairs,
        [&](int worker, size_t pair) {
            const size_t block = 2 * pair;
            // The second block's words begin no lower than its floats, as it
            // is no longer than the first.
            if (block + 1 < blocks)
                quantizeInPlace(bytes + 2 * begin(block), begin(block + 2) - begin(block + 1), scale,
                                out + begin(block + 1));
            if (const std::optional<size_t> slot = heldAt(pair)) {
                quantizeInto(extra.get() + *slot * blockBytes / 4, begin(block + 1) - begin(block), scale,
                             out + begin(block));
                return;
            }
            produce(worker, block, [out, &scale](size_t offset, const float *values, size_t count) {
                quantizeInto(values, count, scale, out + offset);
            }, Pass::Again);
        });
}

// Blocks that settle nothing later.
constexpr auto kNothingToSettle = [](size_t, auto &&) {};

// The circular convolution of the symbols with the pulse, quantized;
// symbolsAt(k, count, to) writes symbols k .. k + count - 1 to `to`.
template<class SymbolsAt>
void shapeAndQuantize(SymbolsAt symbolsAt, size_t symbolCount, int samplesPerSymbol, const Pulse &pulse,
                      int quadratureDelay, IqWords &words)
{
    const size_t n = symbolCount * size_t(samplesPerSymbol);
    // Two blocks at least, so that one of them is made once.
    const size_t length = std::min(blockSamples(), (n + 1) / 2);
    const size_t blocks = (n + length - 1) / length;
    const CircularShaper shaper(pulse, samplesPerSymbol, quadratureDelay, symbolCount);
    if (!shaper.isUsable()) {
        // Too few symbols for the window: the few samples are made as a whole.
        std::vector<float> block(2 * n);
        const Workers single(1, n);
        quantizeInBlocks(1, [n](size_t b) { return 2 * n * b; }, single, [&](int, size_t, auto &&sink, Pass) {
            const auto symbolAt = [&](size_t k) {
                Complex s;
                symbolsAt(k, 1, &s);
                return s;
            };
            shapeCircularBlock(symbolAt, symbolCount, samplesPerSymbol, pulse, quadratureDelay, 0, n, block.data());
            sink(0, block.data(), 2 * n);
        }, kNothingToSettle, 0, words);
        return;
    }
    const Workers workers(blocks, n);
    struct Scratch
    {
        std::vector<float> block;
        std::vector<Complex> window;
    };
    std::vector<Scratch> scratch(size_t(workers.count()));
    const auto begin = [n, length](size_t block) { return 2 * std::min(n, block * length); };
    quantizeInBlocks(blocks, begin, workers, [&](int worker, size_t index, auto &&sink, Pass) {
        Scratch &own = scratch[size_t(worker)];
        own.block.resize(2 * length);
        const size_t first = index * length;
        const size_t count = std::min(length, n - first);
        shaper.shapeBlock(symbolsAt, first, count, own.block.data(), own.window);
        sink(2 * first, own.block.data(), 2 * count);
    }, kNothingToSettle, 0, words);
}

// A unit tone of n samples, quantized, whose frequency (Hz) at sample i is
// frequencyAt(i); `cycles` is the sum of frequencyAt(i) / sampleRate over them
// all. Its phase is bent linearly by the part of a cycle left over at the end,
// so the repeated waveform has no phase step. The first sample is (cos 0,
// sin 0) = (1, 0) and none exceeds 1 in magnitude, so the peak is 1 without a
// pass to find it. The samples are made a block at a time, each after
// before(first, count) for its samples.
template<class Before, class FrequencyAt>
void synthesizeTone(size_t n, double sampleRate, double cycles, Before before, FrequencyAt frequencyAt,
                    int16_t *words)
{
    const double drift = (cycles - std::round(cycles)) / double(n);
    std::vector<float> block(2 * std::min(n, kBlockSamples));
    double phase = 0.0;
    for (size_t first = 0; first < n; first += kBlockSamples) {
        const size_t count = std::min(kBlockSamples, n - first);
        before(first, count);
        for (size_t j = 0; j < count; ++j) {
            const float angle = float(2.0 * kPiWaveforms * phase);
            block[2 * j] = std::cos(angle);
            block[2 * j + 1] = std::sin(angle);
            phase += frequencyAt(first + j) / sampleRate - drift;
            phase -= std::floor(phase);
        }
        quantizeInto(block.data(), 2 * count, kPeakLevel, words + 2 * first);
    }
}

template<class FrequencyAt>
void quantizeTone(size_t n, double sampleRate, FrequencyAt frequencyAt, IqWords &words)
{
    double cycles = 0.0;
    for (size_t i = 0; i < n; ++i)
        cycles += frequencyAt(i) / sampleRate;
    words.resize(2 * n);
    synthesizeTone(n, sampleRate, cycles, [](size_t, size_t) {}, frequencyAt, words.data());
}

// The same for frequencies that take long to find, fill(first, count, to)
// writing those of samples first .. first + count - 1 as floats: each is found
// once and kept in its sample's place among the words, as wide as its two
// words, until its block is made over it.
template<class Fill>
void quantizeKeptTone(size_t n, double sampleRate, Fill fill, IqWords &words)
{
    words.resize(2 * n);
    char *const kept = reinterpret_cast<char *>(words.data());
    std::vector<float> block(std::min(n, kBlockSamples));
    double cycles = 0.0;
    for (size_t first = 0; first < n; first += kBlockSamples) {
        const size_t count = std::min(kBlockSamples, n - first);
        fill(first, count, block.data());
        for (size_t j = 0; j < count; ++j)
            cycles += double(block[j]) / sampleRate;
        std::memcpy(kept + 4 * first, block.data(), 4 * count);
    }
    size_t blockFirst = 0;
    synthesizeTone(n, sampleRate, cycles, [&](size_t first, size_t count) {
        std::memcpy(block.data(), kept + 4 * first, 4 * count);
        blockFirst = first;
    }, [&](size_t i) { return double(block[i - blockFirst]); }, words.data());
}

// Frequency pulse of filtered FSK: one symbol's rectangle through the filter,
// scaled to unit area, tabulated kResolution times per symbol and read with
// linear interpolation. The table is held by the fraction of a symbol, so the
// frequency at one instant is a dot product over the symbols within reach.
class FrequencyPulse
{
public:
    // Rectangular and half-sine pulses last one symbol whatever the length.
    FrequencyPulse(int filterType, double alpha, int lengthSymbols)
        : m_span(hasLongResponse(filterType) ? lengthSymbols : 1)
    {
        const int fine = m_span * kResolution;
        std::vector<double> area(size_t(fine) + 1, 0.0);
        double previous = pulseValue(filterType, alpha, -m_span / 2.0);
        for (int m = 1; m <= fine; ++m) {
            const double h = pulseValue(filterType, alpha, -m_span / 2.0 + double(m) / kResolution);
            area[size_t(m)] = area[size_t(m) - 1] + (previous + h) / (2.0 * kResolution);
            previous = h;
        }
        const double total = area.back();
        if (!std::isfinite(total) || !(total > 0.0))
            return;
        const auto areaAt = [&](int m) { return area[size_t(std::clamp(m, 0, fine))] / total; };
        // At -halfWidth + m / kResolution symbols, halfWidth = (span + 1) / 2.
        const int last = (m_span + 1) * kResolution;
        const auto table = [&](int m) { return m > last ? 0.0 : areaAt(m) - areaAt(m - kResolution); };
        // Row p, term q: the weight of symbol (first + q) at fraction p / kResolution.
        m_rows.resize(size_t(kResolution + 1) * size_t(m_span + 1));
        for (int p = 0; p <= kResolution; ++p) {
            for (int q = 0; q <= m_span; ++q)
                m_rows[size_t(p) * size_t(m_span + 1) + size_t(q)] = table(p + (m_span - q) * kResolution);
        }
    }

    bool isValid() const { return !m_rows.empty(); }

    // The frequency at n instants spread evenly over the periodic sequence of
    // symbols (symbol k centred at k + 1/2, at tone unit x levels[k] Hz),
    // rounded to float.
    class Frequencies
    {
    public:
        Frequencies(const FrequencyPulse &pulse, const std::vector<int8_t> &levels, double unit, size_t n)
            : m_pulse(pulse)
            , m_unit(unit)
            , m_width(pulse.m_span + 1)
            // Symbols reached from t in [0, count): from lowest to count + span.
            , m_lowest(int64_t(pulse.m_span / 2) - pulse.m_span)
            , m_halfWidth(double(m_width) / 2.0)
            , m_symbolsPerSample(double(levels.size()) / double(n))
        {
            const int64_t count = int64_t(levels.size());
            m_reach.resize(size_t(count + 2 * m_width + 2));
            for (size_t j = 0; j < m_reach.size(); ++j)
                m_reach[j] = levels[size_t((((m_lowest + int64_t(j)) % count) + count) % count)];
        }

        // Samples first .. first + count - 1 into `to`, the symbols they reach
        // read once into `window` as doubles, for the dot products' sake.
        void fill(size_t first, size_t count, float *to, std::vector<double> &window) const
        {
            const int64_t low = reachIndex(instant(first));
            window.assign(m_reach.begin() + low, m_reach.begin() + reachIndex(instant(first + count - 1)) + m_width);
            const size_t width = size_t(m_width);
            for (size_t j = 0; j < count; ++j) {
                const double u = instant(first + j);
                const double position = (u - std::floor(u)) * kResolution;
                const int p = std::min(int(position), kResolution - 1);
                const double fraction = std::clamp(position - p, 0.0, 1.0);
                const double *symbols = window.data() + (reachIndex(u) - low);
                const double a = dot(symbols, &m_pulse.m_rows[size_t(p) * width], width);
                const double b = dot(symbols, &m_pulse.m_rows[size_t(p + 1) * width], width);
                to[j] = float(m_unit * (a + (b - a) * fraction));
            }
        }

    private:
        // Sample i's instant in symbols, from the first symbol its window reaches.
        double instant(size_t i) const { return double(i) * m_symbolsPerSample - 0.5 + m_halfWidth; }
        // Where in the reach the symbols of an instant begin.
        int64_t reachIndex(double instant) const { return int64_t(std::floor(instant)) - m_pulse.m_span - m_lowest; }

        const FrequencyPulse &m_pulse;
        double m_unit;
        int64_t m_width;
        int64_t m_lowest;
        double m_halfWidth;
        double m_symbolsPerSample;
        std::vector<int8_t> m_reach;
    };

private:
    static constexpr int kResolution = 256;

    // Four running sums, so that the loop vectorises without reordering one sum.
    static double dot(const double *x, const double *y, size_t count)
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            s0 += x[k] * y[k];
            s1 += x[k + 1] * y[k + 1];
            s2 += x[k + 2] * y[k + 2];
            s3 += x[k + 3] * y[k + 3];
        }
        for (; k < count; ++k)
            s0 += x[k] * y[k];
        return (s0 + s1) + (s2 + s3);
    }

    int m_span;
    std::vector<double> m_rows;
};

// Continuous-phase FSK; the tones lie evenly between -deviation and +deviation.
// False when the filter gives no usable frequency pulse.
bool fskWaveform(const TalliskDigitalParams &params, double sampleRate, int32_t symbolCount, size_t n,
                 MaximalLengthSequence &bits, IqWords &words)
{
    std::optional<FrequencyPulse> pulse;
    if (params.filterType != TALLISK_FILTER_RECTANGULAR) {
        pulse.emplace(params.filterType, params.filterAlpha, params.filterLength);
        if (!pulse->isValid())
            return false;
    }

    // Tone k lies at unit x levels[k] Hz; the levels are odd numbers around 0, the
    // outermost at the peak deviation.
    const int width = bitsPerSymbol(params.modulationType);
    const std::vector<double> tones = idealFskLevels(params.modulationType);
    const double unit = params.fskDeviation / tones.back();
    std::vector<int8_t> levels(static_cast<size_t>(symbolCount));
    for (int8_t &level : levels)
        level = int8_t(tones[grayToPosition(bits.nextBits(width))]);

    // The symbols share the n samples evenly, so the period holds them exactly.
    const uint64_t symbols = uint64_t(symbolCount);
    if (!pulse) {
        quantizeTone(n, sampleRate, [&](size_t i) { return unit * levels[size_t(uint64_t(i) * symbols / n)]; },
                     words);
        return true;
    }
    const FrequencyPulse::Frequencies frequencies(*pulse, levels, unit, n);
    std::vector<double> window;
    quantizeKeptTone(n, sampleRate, [&](size_t first, size_t count, float *to) {
        frequencies.fill(first, count, to, window);
    }, words);
    return true;
}

bool isOfdmModulation(int type)
{
    return isValidModulationType(type) && !isFsk(type) && !isDifferential(type) && !hasQuadratureOffset(type)
           && type != TALLISK_MOD_APSK16;
}

} // namespace

void setGenerationLayout(size_t blockSamples, int workers)
{
    g_blockSamples = blockSamples;
    g_workers = std::max(0, workers);
}

int ofdmPrefixLength(int fftSize, int guardIntervalPercent)
{
    return (fftSize * guardIntervalPercent + 99) / 100;
}

int32_t generateDigital(const TalliskDigitalParams &params, double sampleRate, int32_t symbolCount, IqWords &words)
{
    const int type = params.modulationType;
    if (!isValidModulationType(type) || !isFinitePositive(params.symbolRate) || !isFinitePositive(sampleRate)
        || symbolCount < 1 || params.pn < MaximalLengthSequence::MinOrder
        || params.pn > MaximalLengthSequence::MaxOrder || params.sequenceSeed < 1
        || !isValidOversample(params.oversample)
        || !isValidFilter(params.filterType, params.filterAlpha, params.filterLength, params.oversample))
        return TALLISK_STATUS_INVALID_ARGUMENT;

    MaximalLengthSequence bits(params.pn, uint32_t(params.sequenceSeed));
    if (isFsk(type)) {
        if (!isFinitePositive(params.fskDeviation) || sampleRate < params.symbolRate
            || params.fskDeviation >= sampleRate / 2.0
            || checkDigitalLimits(params, sampleRate, symbolCount) != LimitCheck::Within)
            return TALLISK_STATUS_INVALID_ARGUMENT;
        const int64_t n = digitalSampleCount(params, sampleRate, symbolCount);
        if (!fskWaveform(params, sampleRate, symbolCount, size_t(n), bits, words))
            return TALLISK_STATUS_INVALID_ARGUMENT;
    } else {
        if (!sameRate(sampleRate, params.oversample * params.symbolRate)
            || checkDigitalLimits(params, sampleRate, symbolCount) != LimitCheck::Within)
            return TALLISK_STATUS_INVALID_ARGUMENT;
        const SymbolLabels symbols = mapSymbolLabels(type, bits, size_t(symbolCount));
        const Pulse pulse = makePulse(params.filterType, params.filterAlpha, params.filterLength, params.oversample);
        shapeAndQuantize([&symbols](size_t k, size_t count, Complex *to) {
            for (size_t i = 0; i < count; ++i)
                to[i] = symbols.points[symbols.labels[k + i]];
        }, symbols.labels.size(), params.oversample, pulse, hasQuadratureOffset(type) ? params.oversample / 2 : 0,
                         words);
    }
    return TALLISK_STATUS_OK;
}

int32_t generateDsss(const TalliskDsssParams &params, double sampleRate, int32_t symbolCount, IqWords &words)
{
    const int type = params.modulationType;
    if (!isValidModulationType(type) || isFsk(type) || type == TALLISK_MOD_APSK16
        || !isFinitePositive(params.symbolRate) || !isFinitePositive(sampleRate) || symbolCount < 1
        || params.code < 4 || params.code > 16 || params.sequenceSeed < 1 || !isValidOversample(params.oversample)
        || !isValidFilter(params.filterType, params.filterAlpha, params.filterLength, params.oversample))
        return TALLISK_STATUS_INVALID_ARGUMENT;
    const int chips = (1 << params.code) - 1;
    if (!sameRate(sampleRate, double(params.oversample) * params.symbolRate * chips)
        || checkDsssLimits(params, symbolCount) != LimitCheck::Within)
        return TALLISK_STATUS_INVALID_ARGUMENT;

    MaximalLengthSequence dataBits(kDsssDataOrder, uint32_t(params.sequenceSeed));
    const std::vector<Complex> data = mapSymbols(type, dataBits, size_t(symbolCount));
    MaximalLengthSequence codeBits(params.code, uint32_t(chips));
    std::vector<float> code(static_cast<size_t>(chips));
    for (float &chip : code)
        chip = codeBits.nextBit() ? -1.0f : 1.0f;

    // Chip j of symbol k is data[k] x code[j], made as it is needed.
    const size_t perSymbol = code.size();
    const Pulse pulse = makePulse(params.filterType, params.filterAlpha, params.filterLength, params.oversample);
    shapeAndQuantize([&](size_t k, size_t count, Complex *to) {
        size_t symbol = k / perSymbol;
        size_t chip = k % perSymbol;
        for (size_t i = 0; i < count; ++i) {
            to[i] = data[symbol] * code[chip];
            if (++chip == perSymbol) {
                chip = 0;
                ++symbol;
            }
        }
    }, data.size() * perSymbol, params.oversample, pulse, hasQuadratureOffset(type) ? params.oversample / 2 : 0,
                     words);
    return TALLISK_STATUS_OK;
}

int32_t generateOfdm(const TalliskOfdmParams &params, double sampleRate, IqWords &words)
{
    const int size = params.fftSize;
    const int left = params.guardBandCarriersLeft;
    const int right = params.guardBandCarriersRight;
    if (!isFinitePositive(sampleRate) || size < 16 || size > 2048 || !isSupportedFftSize(size)
        || params.symbolCount < 1 || left < 0 || left > size || right < 0 || right > size
        || params.guardInterval < 0 || params.guardInterval > 100 || params.windowLength < 0
        || params.windowLength > 100 || params.windowed > 1 || params.nullDC > 1
        || !isOfdmModulation(params.modulationType))
        return TALLISK_STATUS_INVALID_ARGUMENT;

    // Carriers -size/2 .. size/2 - 1; the guard bands sit at both edges.
    std::vector<int> bins;
    for (int k = -size / 2 + left; k < size / 2 - right; ++k) {
        if (!(params.nullDC && k == 0))
            bins.push_back((k + size) % size);
    }
    const int prefix = ofdmPrefixLength(size, params.guardInterval);
    const size_t symbolLength = size_t(size + prefix);
    const int64_t total = int64_t(params.symbolCount) * int64_t(symbolLength);
    if (bins.empty() || total > TALLISK_MAX_SAMPLES)
        return TALLISK_STATUS_INVALID_ARGUMENT;

    // Raised-cosine transitions over the start of each cyclic prefix, overlapped
    // with the previous symbol's cyclic continuation.
    const int window = params.windowed ? prefix * params.windowLength / 100 : 0;
    std::vector<float> rise(static_cast<size_t>(window));
    for (int i = 0; i < window; ++i)
        rise[size_t(i)] = float(0.5 * (1.0 - std::cos(kPiWaveforms * (i + 0.5) / window)));

    // The symbols are made in runs, side by side. The data bits of a run start
    // where the symbols before it leave the sequence, found by a jump a symbol.
    // The window of a run's first symbol waits for the run before it (the last
    // run, before the first) to leave its fading-out continuation.
    const SymbolMapper mapper(params.modulationType);
    const size_t symbols = size_t(params.symbolCount);
    const size_t chunk = [&] {
        if (g_blockSamples.load())
            return std::max<size_t>(1, blockSamples() / symbolLength);
        // Enough runs for some to be held beside the words, and a few a thread.
        const int threads = Workers(symbols, size_t(total)).count();
        const size_t wanted = std::max(kOfdmRuns, 4 * size_t(threads));
        return (symbols + wanted - 1) / wanted;
    }();
    const size_t runs = (symbols + chunk - 1) / chunk;
    MaximalLengthSequence bits(kOfdmDataOrder, 1);
    const MaximalLengthSequence::Jump part = mapper.partJump(bits, bins.size());
    std::vector<MaximalLengthSequence> starts(runs, bits);
    const MaximalLengthSequence::Jump step(bits, uint64_t(bins.size()) * uint64_t(bitsPerSymbol(params.modulationType)));
    for (size_t s = 0; s < symbols; ++s) {
        if (s % chunk == 0)
            starts[s / chunk] = bits;
        step.apply(bits);
    }
    // Per run: its first symbol's rising window, and the continuation its last
    // symbol leaves.
    const size_t span = size_t(window);
    std::vector<Complex> heads(runs * span);
    std::vector<Complex> tails(runs * span);
    const auto tailBefore = [&](size_t run) { return tails.data() + (run + runs - 1) % runs * span; };

    const Workers workers(runs, size_t(total));
    // Out of place: the carriers left empty stay zero in the input from one
    // symbol to the next, and the symbol comes out beside them.
    struct Scratch
    {
        explicit Scratch(int size, int window)
            : fft(size_t(size), Fftw::Inverse, Fftw::OutOfPlace)
            , carry(size_t(window))
            , rising(size_t(window))
            , opening(2 * size_t(window))
        {
            std::fill(fft.data(), fft.data() + size, Complex());
        }
        Fft fft;
        std::vector<Complex> carry;
        std::vector<Complex> rising;
        std::vector<float> opening;
    };
    std::vector<std::unique_ptr<Scratch>> scratch;
    for (int w = 0; w < workers.count(); ++w)
        scratch.push_back(std::make_unique<Scratch>(size, window));
    const auto open = [&](const Complex *rising, const Complex *carry, std::vector<float> &opening) {
        for (size_t i = 0; i < span; ++i) {
            const Complex x = rising[i] + carry[i];
            opening[2 * i] = x.real();
            opening[2 * i + 1] = x.imag();
        }
    };
    // Each symbol is handed over from the transform's output: its prefix, with
    // the previous symbol's fading-out continuation carried into the window at
    // its start, then its body.
    const auto begin = [&](size_t run) { return 2 * std::min(symbols, run * chunk) * symbolLength; };
    quantizeInBlocks(runs, begin, workers, [&](int worker, size_t run, auto &&sink, Pass pass) {
        Scratch &own = *scratch[size_t(worker)];
        Fft &fft = own.fft;
        const Complex *const body = fft.output();
        if (pass == Pass::Again)
            std::copy(tailBefore(run), tailBefore(run) + span, own.carry.begin());
        MaximalLengthSequence sequence = starts[run];
        const size_t first = run * chunk;
        for (size_t s = first; s < std::min(symbols, first + chunk); ++s) {
            mapper.place(sequence, fft.data(), bins, &part);
            fft.inverse();
            const bool waits = s == first && pass != Pass::Again;
            Complex *const rose = waits ? heads.data() + run * span : own.rising.data();
            for (size_t i = 0; i < span; ++i)
                rose[i] = body[size_t(size - prefix) + i] * rise[i];
            const size_t offset = 2 * s * symbolLength;
            if (!waits) {
                open(rose, own.carry.data(), own.opening);
                sink(offset, own.opening.data(), own.opening.size());
            }
            for (size_t i = 0; i < span; ++i)
                own.carry[i] = body[i] * (1.0f - rise[i]);
            const float *const values = reinterpret_cast<const float *>(body);
            // The rest of the prefix repeats the body's end.
            if (pass != Pass::Peak)
                sink(offset + own.opening.size(), values + 2 * (size - prefix + window), 2 * size_t(prefix - window));
            sink(offset + 2 * size_t(prefix), values, 2 * size_t(size));
        }
        if (pass != Pass::Again)
            std::copy(own.carry.begin(), own.carry.end(), tails.begin() + ptrdiff_t(run * span));
    }, [&](size_t run, auto &&sink) {
        if (span == 0)
            return;
        std::vector<float> opening(2 * span);
        open(heads.data() + run * span, tailBefore(run), opening);
        sink(2 * run * chunk * symbolLength, opening.data(), opening.size());
    }, size_t(total) * kOfdmHeldBytesPerSample, words);
    return TALLISK_STATUS_OK;
}

int32_t generateStepSweep(const TalliskStepSweepParams &params, double sampleRate, IqWords &words)
{
    if (!isFinitePositive(sampleRate) || !std::isfinite(params.startFrequency)
        || !std::isfinite(params.stopFrequency) || params.points < 2 || !isFinitePositive(params.dwellTime)
        || std::abs(params.stopFrequency - params.startFrequency) >= sampleRate)
        return TALLISK_STATUS_INVALID_ARGUMENT;
    const double perPoint = std::round(params.dwellTime * sampleRate);
    if (!(perPoint >= 1.0) || perPoint * params.points > TALLISK_MAX_SAMPLES)
        return TALLISK_STATUS_INVALID_ARGUMENT;

    const size_t dwell = size_t(perPoint);
    const double step = (params.stopFrequency - params.startFrequency) / (params.points - 1);
    const double firstOffset = (params.startFrequency - params.stopFrequency) / 2.0;
    quantizeTone(dwell * size_t(params.points), sampleRate,
                 [&](size_t i) { return firstOffset + step * double(i / dwell); }, words);
    return TALLISK_STATUS_OK;
}

} // namespace Tallisk
