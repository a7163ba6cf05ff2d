// The waveform library through its C entry points, checked by demodulating
// what it returns with receivers written here from the textbook definitions.
#include "buildfolders.h"

#include <tallisk/tallisk.h>

#include <bitsource.h>
#include <constellation.h>
#include <pulseshaping.h>
#include <waveforms.h>

#include <QFile>
#include <QTest>

#include <cmath>
#include <complex>
#include <limits>
#include <thread>
#include <vector>

using Tallisk::MaximalLengthSequence;
using Cx = std::complex<double>;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A signal object for the lifetime of a test step.
class Handle
{
public:
    // The first two arguments must not be zero, or creation is refused. A failed creation leaves a
    // status that is not positive in m_handle, and the destructor then releases nothing.
    Handle() : m_handle(GenSignalObjCreatSelfEncode(7, 0x12345678u, 0x0102030405060708ull)) {}
    ~Handle()
    {
        if (m_handle > 0)
            GenSignalObjRelease(m_handle);
    }
    int32_t get() const { return m_handle; }

private:
    int32_t m_handle;
};

struct Result
{
    int32_t status = 0;
    int32_t words = 0;
    std::vector<Cx> iq;
};

// Pairs the interleaved words into complex samples: 8 words give 4 samples. The pointer is read
// only after a successful status, because a failed call hands back no buffer.
Result collect(int32_t status, const int16_t *samples, int32_t words)
{
    Result r{status, words, {}};
    if (status == TALLISK_STATUS_OK) {
        for (int32_t i = 0; i + 1 < words; i += 2)
            r.iq.emplace_back(samples[i], samples[i + 1]);
    }
    return r;
}

// One generator call on a fresh signal object, its samples copied out.
template<class Call>
Result run(Call call)
{
    // The samples belong to this object. collect() copies them while the return value is being
    // built, which happens before h is destroyed, so the Result stays valid after the release.
    Handle h;
    int16_t *samples = nullptr;
    int32_t words = 0;
    const int32_t status = call(h.get(), &samples, &words);
    return collect(status, samples, words);
}

// For the linear modulations fs has to equal the symbol rate times the oversampling, as one of the
// refusal rows shows. For FSK the samples per symbol follow from fs divided by the symbol rate,
// which need not be a whole number.
Result digital(const TalliskDigitalParams &p, double fs, int32_t symbols)
{
    return run([&](int32_t h, int16_t **s, int32_t *w) { return GenerateDigitalModWaveform(h, &p, fs, symbols, s, w); });
}

// fs has to be symbol rate times chips per symbol times oversampling. The default parameters give
// 1e6 * 31 * 4 = 124e6.
Result dsss(const TalliskDsssParams &p, double fs, int32_t symbols)
{
    return run([&](int32_t h, int16_t **s, int32_t *w) { return GenerateDssWaveform(h, &p, fs, symbols, s, w); });
}

Result ofdm(const TalliskOfdmParams &p, double fs = 20e6)
{
    return run([&](int32_t h, int16_t **s, int32_t *w) { return GenerateOFDMWaveform(h, &p, fs, s, w); });
}

Result sweep(const TalliskStepSweepParams &p, double fs)
{
    return run([&](int32_t h, int16_t **s, int32_t *w) { return GenerateStepSweepWaveform(h, &p, fs, s, w); });
}

// Filled by position, so the values depend on the order of the struct's fields. The defaults fit a
// rate of 4e6: 1e6 symbols per second, 4 samples each. The frequency deviation is zero, which FSK
// refuses, so FSK tests must set it themselves.
TalliskDigitalParams digitalParams(int type, int filter = TALLISK_FILTER_RECTANGULAR, int oversample = 4)
{
    return TalliskDigitalParams{type, 1e6, 0.0, 15, 23, filter, 16, oversample, 0.35};
}

// Also filled by position. Code 5 means 2^5 - 1 = 31 chips per symbol, and the oversampling is 4
// samples per chip.
TalliskDsssParams dsssParams(int type = TALLISK_MOD_BPSK)
{
    return TalliskDsssParams{1e6, type, 5, 8, 4, 0.35, 23, TALLISK_FILTER_RECTANGULAR};
}

// A guard interval of 25 percent adds 16 samples to the 64 of the transform, so a symbol is 80
// samples long. The window covers 50 percent of that prefix, 8 samples. Fields not named here are
// zero.
TalliskOfdmParams ofdmParams()
{
    TalliskOfdmParams p{};
    p.fftSize = 64;
    p.symbolCount = 16;
    p.guardBandCarriersLeft = 6;
    p.guardBandCarriersRight = 5;
    p.guardInterval = 25;
    p.windowLength = 50;
    p.windowed = 1;
    p.modulationType = TALLISK_MOD_QPSK;
    p.nullDC = 1;
    return p;
}

// Neighbouring positions get labels that differ in one bit: 0, 1, 2, 3 become 0, 1, 3, 2.
uint32_t gray(uint32_t position)
{
    return position ^ (position >> 1);
}

// Inverse of gray(). XORing the label with each of its right shifts undoes the coding: label 2
// gives 2 ^ 1 = 3, and gray(3) is 2 again.
uint32_t positionOf(uint32_t label)
{
    uint32_t position = 0;
    for (; label; label >>= 1)
        position ^= label;
    return position;
}

// Removes the unknown scale of the 16-bit samples, so demap() can compare against constellations
// of mean power 1. The input must be neither empty nor all zero, since the mean power is divided
// by.
std::vector<Cx> normalizedPower(std::vector<Cx> v)
{
    double power = 0;
    for (const Cx &x : v)
        power += std::norm(x);
    const double scale = 1.0 / std::sqrt(power / double(v.size()));
    for (Cx &x : v)
        x *= scale;
    return v;
}

// Rounds an angle to a whole number of steps and folds it into 0 .. steps - 1. The second addition
// is needed because % keeps the sign: -pi/2 with 4 steps rounds to -1, and (-1 + 4) % 4 gives 3.
int nearestStep(double radians, int steps)
{
    const int step = int(std::lround(radians / (2 * kPi / steps)));
    return ((step % steps) + steps) % steps;
}

// Bit labels of received symbols (unit mean power), decided from the textbook
// geometry of each type.
std::vector<uint32_t> demap(int type, const std::vector<Cx> &r)
{
    const int bits = Tallisk::bitsPerSymbol(type);
    std::vector<uint32_t> labels;
    // Differential types carry their bits in the turn from one symbol to the next, so the first
    // symbol needs a reference: phase zero.
    Cx previous(1, 0);
    for (const Cx &x : r) {
        uint32_t label = 0;
        switch (type) {
        case TALLISK_MOD_BPSK:
            label = x.real() < 0;
            break;
        case TALLISK_MOD_QPSK:
        case TALLISK_MOD_OQPSK:
            // The four points lie at odd multiples of 45 degrees, and subtracting pi/4 moves the
            // first one to step 0. A symbol at -135 degrees becomes -180 degrees, step 2, label 3.
            label = gray(uint32_t(nearestStep(std::arg(x) - kPi / 4, 4)));
            break;
        case TALLISK_MOD_PSK8:
        case TALLISK_MOD_PSK16:
            // The first point half a step above the I axis.
            label = gray(uint32_t(nearestStep(std::arg(x) - kPi / (1 << bits), 1 << bits)));
            break;
        case TALLISK_MOD_QAM16:
        case TALLISK_MOD_QAM64:
        case TALLISK_MOD_QAM256:
        case TALLISK_MOD_QAM1024: {
            const int levels = 1 << (bits / 2);
            // Scales unit mean power back to odd integer levels. For 16QAM this is sqrt(10), about
            // 3.16: a rail value of 0.316 becomes level 1, position (1 + 3) / 2 = 2 and label 3.
            const double unit = std::sqrt(2.0 * ((1 << bits) - 1) / 3.0);
            auto axis = [&](double v) {
                const long p = std::lround((v * unit + levels - 1) / 2);
                // Noise or rounding may push a value past the outer level. Clamping decides it for
                // the outermost point and keeps a negative position from turning into a huge
                // unsigned one.
                return gray(uint32_t(std::clamp(p, 0L, long(levels - 1))));
            };
            label = (axis(x.real()) << (bits / 2)) | axis(x.imag());
            break;
        }
        case TALLISK_MOD_ASK2:
        case TALLISK_MOD_ASK4:
        case TALLISK_MOD_ASK8: {
            // Odd levels -(M - 1) .. M - 1 on the I axis.
            const int levels = 1 << bits;
            // Spacing that gives the levels a mean power of 1. For four levels it is sqrt(3 / 15),
            // about 0.447, so the levels are near 0.447 and 1.342 on both sides of zero. The value
            // 1.342 is level 3, position 3 and label 2.
            const double unit = std::sqrt(3.0 / (levels * levels - 1.0));
            const long position = std::lround((x.real() / unit + levels - 1) / 2);
            label = gray(uint32_t(std::clamp(position, 0L, long(levels - 1))));
            break;
        }
        case TALLISK_MOD_DBPSK:
        case TALLISK_MOD_DQPSK:
        case TALLISK_MOD_D8PSK:
        case TALLISK_MOD_PI4_DQPSK: {
            // Multiplying by the conjugate of the previous symbol leaves only the turn between the
            // two, so a constant rotation of the whole waveform would affect just the first
            // symbol. One grid of eight steps serves the four types: DBPSK uses steps 0 and 4,
            // DQPSK the even ones, pi/4-DQPSK the odd ones.
            const int step = nearestStep(std::arg(x * std::conj(previous)), 8); // in pi/4
            previous = x;
            if (type == TALLISK_MOD_DBPSK)
                label = step == 4;
            else if (type == TALLISK_MOD_DQPSK)
                label = gray(uint32_t(step / 2));
            else if (type == TALLISK_MOD_D8PSK)
                label = gray(uint32_t(step));
            else
                label = step == 1 ? 0 : step == 3 ? 1 : step == 7 ? 2 : 3;
            break;
        }
        case TALLISK_MOD_APSK16: {
            // Ring geometry is the library's own choice: decide against its table.
            const std::vector<Tallisk::Complex> points = Tallisk::constellationPoints(type);
            // Takes the table point at the smallest squared distance. The starting value is far
            // above distances between points of about unit size, and on a tie the lower label
            // stays.
            double best = 1e9;
            for (uint32_t l = 0; l < points.size(); ++l) {
                const double d = std::norm(x - Cx(points[l].real(), points[l].imag()));
                if (d < best) {
                    best = d;
                    label = l;
                }
            }
            break;
        }
        }
        labels.push_back(label);
    }
    return labels;
}

// Draws the labels from the same sequence order and seed as the waveform under test. The generator
// itself is the library's, and the two sequence tests check it on its own, so a mismatch seen
// through this helper after those pass points to mapping or shaping.
std::vector<uint32_t> expectedLabels(int type, int order, uint32_t seed, size_t count)
{
    MaximalLengthSequence source(order, seed);
    std::vector<uint32_t> labels(count);
    for (uint32_t &label : labels)
        label = source.nextBits(Tallisk::bitsPerSymbol(type));
    return labels;
}

// Impulse response of the root raised cosine, with t in symbol periods. The general formula is 0/0
// at t = 0 and where |4 alpha t| = 1, so both places use their limits. The second one does occur
// on the sample grid: alpha 0.5 with 2 samples per symbol reaches it at t = 0.5.
double rrc(double alpha, double t)
{
    if (std::abs(t) < 1e-12)
        return 1 - alpha + 4 * alpha / kPi;
    if (std::abs(std::abs(4 * alpha * t) - 1) < 1e-9) {
        const double a = kPi / (4 * alpha);
        return alpha / std::sqrt(2.0) * ((1 + 2 / kPi) * std::sin(a) + (1 - 2 / kPi) * std::cos(a));
    }
    return (std::sin(kPi * t * (1 - alpha)) + 4 * alpha * t * std::cos(kPi * t * (1 + alpha)))
           / (kPi * t * (1 - 16 * alpha * alpha * t * t));
}

// Instantaneous frequency in Hz between samples n and n + 1 of a periodic waveform.
double frequencyAt(const std::vector<Cx> &iq, size_t n, double fs)
{
    const Cx next = iq[(n + 1) % iq.size()];
    // The argument of this product is the phase step between the two samples, in -pi .. pi, so the
    // result lies within half the sample rate. A quarter turn at 8e6 samples per second reads as
    // 2e6 Hz.
    return std::arg(next * std::conj(iq[n])) * fs / (2 * kPi);
}

// Direct sum without scaling, slow but independent of the library's transform. Reducing k * i
// modulo n keeps the angle within one turn, which preserves precision for large indices. Negative
// frequencies end up in the upper half of the result.
std::vector<Cx> dft(const std::vector<Cx> &x)
{
    const size_t n = x.size();
    std::vector<Cx> out(n);
    for (size_t k = 0; k < n; ++k) {
        for (size_t i = 0; i < n; ++i)
            out[k] += x[i] * std::polar(1.0, -2 * kPi * double(k * i % n) / double(n));
    }
    return out;
}

} // namespace

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once for each
// row it added. A failed check returns from the current test function, so later steps in it may
// rely on the earlier ones having held.
class tst_Tallisk : public QObject
{
    Q_OBJECT
private slots:
#ifdef TALLISK_FORCED_CONTRACTION
    // This build adds fused multiply-adds and lets the compiler use them: on a processor
    // without them it cannot run, and says so instead of passing.
    void initTestCase()
    {
        // Skipping inside initTestCase() skips the whole set of tests, not just this function.
        if (!__builtin_cpu_supports("fma"))
            QSKIP("this processor has no fused multiply-add: the build with contraction forced on cannot run");
    }
#endif
    void sequencesHaveMaximalLength();
    void bitGroupsFollowTheSequence();
    void ofdmWithinOneStepOfEarlierSamples_data();
    void ofdmWithinOneStepOfEarlierSamples();
    void constellationsAreGrayMappedWithUnitPower_data();
    void constellationsAreGrayMappedWithUnitPower();
    void lengthsMatchTheCallersPlan_data();
    void lengthsMatchTheCallersPlan();
    void buffersBelongToTheirHandle();
    void badInputIsRefused_data();
    void badInputIsRefused();
    void unsupportedEntryPointsFail();
    void rectangularSymbolsDemodulate_data();
    void rectangularSymbolsDemodulate();
    void matchedRootRaisedCosineHasNoIntersymbolInterference_data();
    void matchedRootRaisedCosineHasNoIntersymbolInterference();
    void fskSitsOnItsTones_data();
    void fskSitsOnItsTones();
    void filteredFskKeepsAConstantEnvelope_data();
    void filteredFskKeepsAConstantEnvelope();
    void dsssDespreads_data();
    void dsssDespreads();
    void ofdmPrefixAndEmptyCarriers_data();
    void ofdmPrefixAndEmptyCarriers();
    void stepSweepHoldsEachFrequency();
    void concurrentCallsAgree();
    void samplesKeepTheirBits_data();
    void samplesKeepTheirBits();
    void shaperSumsAsTheConvolution_data();
    void shaperSumsAsTheConvolution();
    void blockEdgesKeepTheBits_data();
    void blockEdgesKeepTheBits();
};

// A register of a given order has 2^order - 1 non-zero states, and a maximal sequence visits each
// before it returns to the first. Order 15, for example, must come back after exactly 32767 steps.
void tst_Tallisk::sequencesHaveMaximalLength()
{
    for (int order = MaximalLengthSequence::MinOrder; order <= MaximalLengthSequence::MaxOrder; ++order) {
        MaximalLengthSequence sequence(order, 1);
        const uint32_t start = sequence.state();
        const uint32_t period = (1u << order) - 1;
        // The loop gives up at period + 1 steps, so a register that does not return in time still
        // ends the loop and fails the comparison. A short cycle stops early and fails it as well.
        uint32_t steps = 0;
        do {
            sequence.nextBit();
            ++steps;
        } while (sequence.state() != start && steps <= period);
        QVERIFY2(steps == period, qPrintable(QStringLiteral("order %1 repeats after %2").arg(order).arg(steps)));
    }
}

// Groups of bits, table-stepped up to 12 at a time, are the sequence's own bits
// in order, and leave the register where single steps would; so do jumps.
void tst_Tallisk::bitGroupsFollowTheSequence()
{
    for (int order = MaximalLengthSequence::MinOrder; order <= MaximalLengthSequence::MaxOrder; ++order) {
        // The distances include none, one, both sides of the 12-bit table step and two long ones.
        // A jump has to land in the same state as that many single steps.
        for (uint64_t steps : {0, 1, 11, 12, 2472, 100003}) {
            MaximalLengthSequence jumped(order, 5);
            MaximalLengthSequence stepped(order, 5);
            MaximalLengthSequence::Jump(jumped, steps).apply(jumped);
            for (uint64_t i = 0; i < steps; ++i)
                stepped.nextBit();
            QCOMPARE(jumped.state(), stepped.state());
        }
        MaximalLengthSequence grouped(order, 77);
        MaximalLengthSequence single(order, 77);
        for (int i = 0; i < 400; ++i) {
            // Group sizes cycle through 1 .. 14, so some exceed the 12 bits of one table step and
            // have to be put together from two.
            const int count = 1 + i % 14;
            uint32_t expected = 0;
            for (int b = 0; b < count; ++b)
                expected = (expected << 1) | uint32_t(single.nextBit());
            QCOMPARE(grouped.nextBits(count), expected);
            // Equal bits alone would not show a register that had run ahead; comparing the state
            // after each group does.
            QCOMPARE(grouped.state(), single.state());
        }
    }
}

// Differential, offset and FSK types are left out: the test below examines fixed points in a
// plane, one for each label.
void tst_Tallisk::constellationsAreGrayMappedWithUnitPower_data()
{
    QTest::addColumn<int>("type");
    for (int type : {TALLISK_MOD_BPSK, TALLISK_MOD_QPSK, TALLISK_MOD_PSK8, TALLISK_MOD_PSK16, TALLISK_MOD_QAM16,
                     TALLISK_MOD_QAM64, TALLISK_MOD_QAM256, TALLISK_MOD_QAM1024, TALLISK_MOD_ASK2, TALLISK_MOD_ASK4,
                     TALLISK_MOD_ASK8, TALLISK_MOD_APSK16})
        QTest::addRow("type %d", type) << type;
}

void tst_Tallisk::constellationsAreGrayMappedWithUnitPower()
{
    QFETCH(int, type);
    const std::vector<Tallisk::Complex> points = Tallisk::constellationPoints(type);
    QCOMPARE(points.size(), size_t(1) << Tallisk::bitsPerSymbol(type));
    double power = 0;
    // The points come from the library in its own complex type and are widened to double for the
    // sum. The tolerance of 1e-5 leaves room for rounding in the table.
    for (const auto &p : points)
        power += std::norm(Cx(p.real(), p.imag()));
    QVERIFY(std::abs(power / double(points.size()) - 1.0) < 1e-5);

    // Every point's nearest neighbours differ from it in one bit.
    for (uint32_t a = 0; a < points.size(); ++a) {
        // First finds the distance from a to its nearest neighbour, then checks each point at that
        // distance. The factor 1.001 lets neighbours that differ only by rounding count as equally
        // near. Labels 5 and 7 would pass, since 5 ^ 7 = 2 has one bit set.
        double nearest = 1e9;
        for (uint32_t b = 0; b < points.size(); ++b) {
            if (b != a)
                nearest = std::min(nearest, double(std::abs(points[a] - points[b])));
        }
        for (uint32_t b = 0; b < points.size(); ++b) {
            if (b != a && std::abs(points[a] - points[b]) < nearest * 1.001)
                QCOMPARE(__builtin_popcount(a ^ b), 1);
        }
    }
}

// The expected words are two per sample. The caller plans its buffers from the same arithmetic, so
// the counts are given here as plain numbers instead of being computed by the code under test.
void tst_Tallisk::lengthsMatchTheCallersPlan_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("symbols");
    QTest::addColumn<int>("words");
    // family: 0 single carrier (symbol rate 1e6, oversample 4), 1 FSK (symbol rate 1000), 2 DSSS, 3 OFDM
    QTest::newRow("64QAM") << 0 << int(TALLISK_MOD_QAM64) << 4e6 << 1000 << 8000;
    // One symbol of 4 samples gives 8 words: the filter's tails wrap around and add nothing.
    QTest::newRow("single symbol") << 0 << int(TALLISK_MOD_QPSK) << 4e6 << 1 << 8;
    // 195312.5 / 1000 is 195.3125 samples per symbol, and 64 symbols make exactly 12500 samples,
    // 25000 words.
    QTest::newRow("2FSK whole samples per period") << 1 << int(TALLISK_MOD_FSK2) << 195312.5 << 64 << 25000;
    // 19531.25 samples planned as 39063 words: the whole samples give 39062.
    QTest::newRow("2FSK fractional period") << 1 << int(TALLISK_MOD_FSK2) << 195312.5 << 100 << 39062;
    // 1024 symbols of 31 chips at 4 samples are 126976 samples, 253952 words.
    QTest::newRow("DSSS defaults") << 2 << int(TALLISK_MOD_BPSK) << 124e6 << 1024 << 253952;
    // 16 symbols of 64 + 16 samples are 1280 samples, 2560 words.
    QTest::newRow("OFDM defaults") << 3 << int(TALLISK_MOD_QPSK) << 20e6 << 16 << 2560;
}

void tst_Tallisk::lengthsMatchTheCallersPlan()
{
    QFETCH(int, family);
    QFETCH(int, type);
    QFETCH(double, rate);
    QFETCH(int, symbols);
    QFETCH(int, words);
    Result r;
    if (family == 0) {
        // A filter 16 symbols long is used on purpose. Filtering that is not circular would
        // lengthen the waveform and break the exact count.
        r = digital(digitalParams(type, TALLISK_FILTER_ROOT_RAISED_COSINE), rate, symbols);
    } else if (family == 1) {
        TalliskDigitalParams p = digitalParams(type);
        // FSK takes its samples per symbol from the two rates, so the oversampling of 4 left in p
        // does not have to agree with them.
        p.symbolRate = 1000;
        p.fskDeviation = 1000;
        r = digital(p, rate, symbols);
    } else if (family == 2) {
        r = dsss(dsssParams(type), rate, symbols);
    } else {
        r = ofdm(ofdmParams(), rate);
    }
    QCOMPARE(r.status, TALLISK_STATUS_OK);
    QCOMPARE(r.words, words);
    QCOMPARE(r.words % 2, 0);
}

// Two signal objects with identical arguments must still have separate buffers. The order of steps
// matters: both waveforms are made first, then one object is released while the other's samples
// are compared with a copy.
void tst_Tallisk::buffersBelongToTheirHandle()
{
    const TalliskDigitalParams p = digitalParams(TALLISK_MOD_QPSK);
    const int32_t first = GenSignalObjCreatSelfEncode(1, 2, 3);
    const int32_t second = GenSignalObjCreatSelfEncode(1, 2, 3);
    QVERIFY(first > 0 && second > 0 && first != second);

    int16_t *a = nullptr;
    int16_t *b = nullptr;
    int32_t aWords = 0;
    int32_t bWords = 0;
    QCOMPARE(GenerateDigitalModWaveform(first, &p, 4e6, 256, &a, &aWords), TALLISK_STATUS_OK);
    QCOMPARE(GenerateDigitalModWaveform(second, &p, 4e6, 256, &b, &bWords), TALLISK_STATUS_OK);
    QVERIFY(a != b);
    // Taken before the release, so a later change to the first object's samples would show.
    const std::vector<int16_t> copy(a, a + aWords);

    // Releasing one object leaves the other's samples alone.
    QCOMPARE(GenSignalObjRelease(second), TALLISK_STATUS_OK);
    QVERIFY(std::equal(copy.begin(), copy.end(), a));
    // A released handle is no longer known, so a second release and a further generator call both
    // report failure.
    QCOMPARE(GenSignalObjRelease(second), TALLISK_STATUS_FAILED);
    QCOMPARE(GenerateDigitalModWaveform(second, &p, 4e6, 256, &b, &bWords), TALLISK_STATUS_FAILED);
    // Until that failed call b still held the address of the released samples. The call has to
    // clear it, and the count with it.
    QVERIFY(!b);
    QCOMPARE(bWords, 0);

    // A failed call on a live handle reports no buffer.
    TalliskDigitalParams bad = p;
    // The handle is live here and only the parameter is wrong, which is why the status is a
    // different one from that of the released handle.
    bad.pn = 3;
    QCOMPARE(GenerateDigitalModWaveform(first, &bad, 4e6, 256, &a, &aWords), TALLISK_STATUS_INVALID_ARGUMENT);
    QVERIFY(!a);
    QCOMPARE(aWords, 0);
    QCOMPARE(GenSignalObjRelease(first), TALLISK_STATUS_OK);

    QCOMPARE(GenSignalObjCreatSelfEncode(0, 2, 3), TALLISK_STATUS_INVALID_ARGUMENT);
    QCOMPARE(GenSignalObjCreatSelfEncode(1, 0, 3), TALLISK_STATUS_INVALID_ARGUMENT);
    const char *version = nullptr;
    QCOMPARE(GetALGVersion(&version), TALLISK_STATUS_OK);
    QVERIFY(version && *version);
}

// One table serves five waveform families. The field name tells the test which parameter to
// replace, and the value travels as a double and is converted there. "none" replaces nothing: in
// those rows the rate or the symbol count is the bad input.
void tst_Tallisk::badInputIsRefused_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("symbols");
    const double nan = std::nan("");
    QTest::newRow("digital type 0") << 0 << QByteArray("type") << 0.0 << 4e6 << 64;
    QTest::newRow("digital type 22") << 0 << QByteArray("type") << 22.0 << 4e6 << 64;
    QTest::newRow("digital symbol rate NaN") << 0 << QByteArray("symbolRate") << nan << 4e6 << 64;
    QTest::newRow("digital symbol rate negative") << 0 << QByteArray("symbolRate") << -1e6 << 4e6 << 64;
    // The parameters ask for 1e6 * 4 = 4e6 samples per second, so 5e6 contradicts them.
    QTest::newRow("digital rate disagrees") << 0 << QByteArray("none") << 0.0 << 5e6 << 64;
    QTest::newRow("digital rate zero") << 0 << QByteArray("none") << 0.0 << 0.0 << 64;
    QTest::newRow("digital no symbols") << 0 << QByteArray("none") << 0.0 << 4e6 << 0;
    QTest::newRow("digital negative symbols") << 0 << QByteArray("none") << 0.0 << 4e6 << -5;
    QTest::newRow("digital pn 25") << 0 << QByteArray("pn") << 25.0 << 4e6 << 64;
    QTest::newRow("digital seed 0") << 0 << QByteArray("seed") << 0.0 << 4e6 << 64;
    // The rate is 3e6 to agree with the oversampling, so the row tests the odd factor and not a
    // contradiction between the two. The row for 64 is matched in the same way.
    QTest::newRow("digital odd oversample") << 0 << QByteArray("oversample") << 3.0 << 3e6 << 64;
    QTest::newRow("digital oversample 64") << 0 << QByteArray("oversample") << 64.0 << 64e6 << 64;
    QTest::newRow("digital filter 6") << 0 << QByteArray("filterType") << 6.0 << 4e6 << 64;
    QTest::newRow("digital filter too long") << 0 << QByteArray("filterLength") << 101.0 << 4e6 << 64;
    QTest::newRow("digital rectangular filter length 0") << 0 << QByteArray("rectangularLength") << 0.0 << 4e6 << 64;
    // 2^24 symbols at oversample 2 through a 200-symbol filter: more filter work than allowed.
    QTest::newRow("digital filter work") << 0 << QByteArray("longFilter") << 200.0 << 2e6 << 16777216;
    QTest::newRow("digital alpha NaN") << 0 << QByteArray("alpha") << nan << 4e6 << 64;
    QTest::newRow("digital alpha 1.5") << 0 << QByteArray("alpha") << 1.5 << 4e6 << 64;
    // 2^31 - 1 symbols at oversample 4 would overflow a 32-bit word count.
    QTest::newRow("digital too long") << 0 << QByteArray("none") << 0.0 << 4e6 << 2147483647;
    QTest::newRow("FSK no deviation") << 1 << QByteArray("deviation") << 0.0 << 8e6 << 64;
    // At 8e6 samples per second the highest frequency that can be represented is 4e6, below this
    // deviation.
    QTest::newRow("FSK tone beyond Nyquist") << 1 << QByteArray("deviation") << 5e6 << 8e6 << 64;
    QTest::newRow("FSK rate below symbol rate") << 1 << QByteArray("none") << 0.0 << 5e5 << 64;
    QTest::newRow("FSK too long") << 1 << QByteArray("none") << 0.0 << 1.25e8 << 2147483647;
    QTest::newRow("FSK half-sine length 0") << 1 << QByteArray("halfSineLength") << 0.0 << 8e6 << 64;
    QTest::newRow("FSK half-sine length negative") << 1 << QByteArray("halfSineLength") << -7.0 << 8e6 << 64;
    QTest::newRow("FSK half-sine length huge") << 1 << QByteArray("halfSineLength") << 2147483647.0 << 8e6 << 64;
    QTest::newRow("FSK half-sine length 101") << 1 << QByteArray("halfSineLength") << 101.0 << 8e6 << 64;
    QTest::newRow("FSK Gaussian length 0") << 1 << QByteArray("gaussianLength") << 0.0 << 8e6 << 64;
    // 2^22 symbols of 8 samples through a 200-symbol Gaussian filter.
    QTest::newRow("FSK filter work") << 1 << QByteArray("longFilter") << 200.0 << 8e6 << 4194304;
    QTest::newRow("DSSS FSK type") << 2 << QByteArray("type") << 15.0 << 124e6 << 8;
    QTest::newRow("DSSS APSK type") << 2 << QByteArray("type") << 21.0 << 124e6 << 8;
    QTest::newRow("DSSS code 17") << 2 << QByteArray("code") << 17.0 << 124e6 << 8;
    // 1e6 * 31 * 4 is 124e6, so this rate does not fit the parameters.
    QTest::newRow("DSSS rate disagrees") << 2 << QByteArray("none") << 0.0 << 125e6 << 8;
    QTest::newRow("DSSS rectangular filter length 0") << 2 << QByteArray("rectangularLength") << 0.0 << 124e6 << 8;
    QTest::newRow("DSSS too long") << 2 << QByteArray("none") << 0.0 << 124e6 << 2000000000;
    QTest::newRow("OFDM size 100") << 3 << QByteArray("fftSize") << 100.0 << 20e6 << 0;
    QTest::newRow("OFDM size 4096") << 3 << QByteArray("fftSize") << 4096.0 << 20e6 << 0;
    QTest::newRow("OFDM no symbols") << 3 << QByteArray("symbols") << 0.0 << 20e6 << 0;
    QTest::newRow("OFDM too many symbols") << 3 << QByteArray("symbols") << 2147483647.0 << 20e6 << 0;
    // 32 carriers on each side use up the 64 of the transform and leave none for data.
    QTest::newRow("OFDM every carrier guarded") << 3 << QByteArray("guards") << 32.0 << 20e6 << 0;
    QTest::newRow("OFDM negative guard") << 3 << QByteArray("guards") << -1.0 << 20e6 << 0;
    QTest::newRow("OFDM guard interval 101") << 3 << QByteArray("gi") << 101.0 << 20e6 << 0;
    QTest::newRow("OFDM differential type") << 3 << QByteArray("type") << 4.0 << 20e6 << 0;
    QTest::newRow("OFDM offset type") << 3 << QByteArray("type") << 5.0 << 20e6 << 0;
    QTest::newRow("OFDM flag 2") << 3 << QByteArray("nullDC") << 2.0 << 20e6 << 0;
    QTest::newRow("OFDM rate infinite") << 3 << QByteArray("none") << 0.0 << std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("sweep one point") << 4 << QByteArray("points") << 1.0 << 8e6 << 0;
    QTest::newRow("sweep dwell below a sample") << 4 << QByteArray("dwell") << 1e-9 << 8e6 << 0;
    QTest::newRow("sweep too long") << 4 << QByteArray("dwell") << 1e6 << 8e6 << 0;
}

void tst_Tallisk::badInputIsRefused()
{
    QFETCH(int, family);
    QFETCH(QByteArray, field);
    QFETCH(double, value);
    QFETCH(double, rate);
    QFETCH(int, symbols);
    Result r;
    if (family <= 1) {
        TalliskDigitalParams p = digitalParams(family == 1 ? TALLISK_MOD_FSK2 : TALLISK_MOD_QPSK);
        // Gives the FSK rows a valid deviation, below the 4e6 limit at their usual rate, so that
        // each is refused for its own field. Single-carrier types are not described by it.
        p.fskDeviation = 1e6;
        if (field == "type")
            p.modulationType = int(value);
        else if (field == "symbolRate")
            p.symbolRate = value;
        else if (field == "pn")
            p.pn = int(value);
        else if (field == "seed")
            p.sequenceSeed = int(value);
        else if (field == "oversample")
            p.oversample = int(value);
        else if (field == "filterType")
            p.filterType = int(value);
        else if (field == "filterLength" || field == "alpha") {
            // The default shape is rectangular. The length limit and the roll-off are tested on a
            // filter that takes both from the parameters.
            p.filterType = TALLISK_FILTER_ROOT_RAISED_COSINE;
            if (field == "alpha")
                p.filterAlpha = value;
            else
                p.filterLength = int(value);
        }
        else if (field == "deviation")
            p.fskDeviation = value;
        else if (field == "rectangularLength" || field == "halfSineLength" || field == "gaussianLength") {
            // The length is tested for each shape separately, because a shape that makes no use of
            // it must still refuse a bad one. The half-sine pulse, for instance, lasts one symbol
            // whatever the length.
            p.filterType = field == "rectangularLength" ? TALLISK_FILTER_RECTANGULAR
                           : field == "halfSineLength"  ? TALLISK_FILTER_HALF_SINE
                                                        : TALLISK_FILTER_GAUSSIAN;
            p.filterLength = int(value);
        } else if (field == "longFilter") {
            p.filterType = family == 1 ? TALLISK_FILTER_GAUSSIAN : TALLISK_FILTER_ROOT_RAISED_COSINE;
            // Agrees with the single-carrier row's rate of 2e6. The FSK row still has 8e6 / 1e6 =
            // 8 samples per symbol, since they follow from the rates.
            p.oversample = 2;
            p.filterLength = int(value);
        }
        r = digital(p, rate, symbols);
    } else if (family == 2) {
        TalliskDsssParams p = dsssParams();
        if (field == "type")
            p.modulationType = int(value);
        else if (field == "code")
            p.code = int(value);
        else if (field == "rectangularLength")
            p.filterLength = int(value);
        r = dsss(p, rate, symbols);
    } else if (family == 3) {
        TalliskOfdmParams p = ofdmParams();
        if (field == "fftSize")
            p.fftSize = int(value);
        else if (field == "symbols")
            p.symbolCount = int(value);
        else if (field == "guards")
            p.guardBandCarriersLeft = p.guardBandCarriersRight = int(value);
        else if (field == "gi")
            p.guardInterval = int(value);
        else if (field == "type")
            p.modulationType = int(value);
        else if (field == "nullDC")
            p.nullDC = uint8_t(value);
        r = ofdm(p, rate);
    } else {
        TalliskStepSweepParams p{995e6, 1005e6, 11, 1e-4};
        if (field == "points")
            p.points = int(value);
        else if (field == "dwell")
            p.dwellTime = value;
        r = sweep(p, rate);
    }
    // Bad parameters have to be told apart from an unusable handle, so the exact status is
    // compared and not merely a failure. The count must be zero as well.
    QCOMPARE(r.status, TALLISK_STATUS_INVALID_ARGUMENT);
    QCOMPARE(r.words, 0);
}

void tst_Tallisk::unsupportedEntryPointsFail()
{
    Handle h;
    using Generator = int32_t (*)(int32_t, const void *, double, int16_t **, int32_t *);
    // These entry points take their parameters as an untyped pointer, so one zeroed block can
    // stand for the parameters of each.
    const char dummy[64] = {};
    for (Generator g : {GenerateAmWaveform, GenerateFmWaveform, GeneratePulseWaveform, GenerateMultitoneWaveform,
                        GenerateRampSweepWaveform, GenerateAWGNWaveform}) {
        // Starts from a pointer and a count that are not zero, so the checks below show that the
        // call itself cleared them. The pointer is only compared, not read through.
        int16_t *samples = reinterpret_cast<int16_t *>(1);
        int32_t words = 5;
        QCOMPARE(g(h.get(), dummy, 1e6, &samples, &words), TALLISK_STATUS_FAILED);
        QVERIFY(!samples);
        QCOMPARE(words, 0);
    }
    const TalliskDigitalParams p = digitalParams(TALLISK_MOD_QPSK);
    int32_t words = 0;
    // With a valid handle and valid parameters, a null output pointer is refused as a bad
    // argument, and so are null parameters in the call after it.
    QCOMPARE(GenerateDigitalModWaveform(h.get(), &p, 4e6, 16, nullptr, &words), TALLISK_STATUS_INVALID_ARGUMENT);
    int16_t *samples = nullptr;
    QCOMPARE(GenerateDigitalModWaveform(h.get(), nullptr, 4e6, 16, &samples, &words),
             TALLISK_STATUS_INVALID_ARGUMENT);
}

void tst_Tallisk::rectangularSymbolsDemodulate_data()
{
    QTest::addColumn<int>("type");
    // Walks the whole range of type values, so it relies on them being consecutive. FSK types
    // carry their bits in frequency and have a test of their own.
    for (int type = TALLISK_MOD_BPSK; type <= TALLISK_MOD_APSK16; ++type) {
        if (!Tallisk::isFsk(type))
            QTest::addRow("type %d", type) << type;
    }
}

void tst_Tallisk::rectangularSymbolsDemodulate()
{
    QFETCH(int, type);
    // Has to stay in step with the rate of 4e6 passed below, which is 1e6 symbols per second times
    // 4.
    const int oversample = 4;
    const int symbols = 8192;
    const TalliskDigitalParams p = digitalParams(type, TALLISK_FILTER_RECTANGULAR, oversample);
    const Result r = digital(p, 4e6, symbols);
    QCOMPARE(r.status, TALLISK_STATUS_OK);

    // Offset keying: the quadrature rail is decided half a symbol later.
    const size_t qDelay = Tallisk::hasQuadratureOffset(type) ? oversample / 2 : 0;
    std::vector<Cx> centres;
    for (size_t k = 0; k < size_t(symbols); ++k)
        centres.emplace_back(r.iq[k * oversample].real(), r.iq[(k * oversample + qDelay) % r.iq.size()].imag());
    const std::vector<uint32_t> got = demap(type, normalizedPower(centres));
    // The whole list of 8192 labels must match, so a single wrong bit, or a shift by one symbol,
    // fails the test.
    QVERIFY(got == expectedLabels(type, p.pn, uint32_t(p.sequenceSeed), size_t(symbols)));
}

void tst_Tallisk::matchedRootRaisedCosineHasNoIntersymbolInterference_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("alpha");
    QTest::addColumn<int>("oversample");
    QTest::newRow("QPSK 0.35") << int(TALLISK_MOD_QPSK) << 0.35 << 4;
    QTest::newRow("64QAM 0.22") << int(TALLISK_MOD_QAM64) << 0.22 << 8;
    QTest::newRow("16APSK 0.5") << int(TALLISK_MOD_APSK16) << 0.5 << 2;
}

void tst_Tallisk::matchedRootRaisedCosineHasNoIntersymbolInterference()
{
    QFETCH(int, type);
    QFETCH(double, alpha);
    QFETCH(int, oversample);
    const int symbols = 2048;
    // Filter length in symbols. The transmitter and the receiver below use the same one, as a
    // matched pair has to.
    const int span = 16;
    TalliskDigitalParams p = digitalParams(type, TALLISK_FILTER_ROOT_RAISED_COSINE, oversample);
    p.filterAlpha = alpha;
    p.filterLength = span;
    const Result r = digital(p, oversample * 1e6, symbols);
    QCOMPARE(r.status, TALLISK_STATUS_OK);

    // Circular matched filter, evaluated at the symbol instants: the seam is
    // crossed by the first and last symbols' filters.
    const int half = span * oversample / 2;
    // One tap per sample from -half to half, both included: 16 symbols at 4 samples give 65 taps.
    // j / oversample turns the sample offset into symbol periods for rrc().
    std::vector<double> taps;
    for (int j = -half; j <= half; ++j)
        taps.push_back(rrc(alpha, double(j) / oversample));
    const size_t n = r.iq.size();
    std::vector<Cx> received;
    for (size_t k = 0; k < size_t(symbols); ++k) {
        Cx sum;
        // A negative j becomes a huge unsigned number, and the added n brings the sum back into
        // range before the modulo. With k = 0, n = 8192 and j = -32 the index is 8160, near the
        // end of the waveform. This needs half to be no larger than n.
        for (int j = -half; j <= half; ++j)
            sum += r.iq[(k * oversample + n + size_t(j)) % n] * taps[size_t(j + half)];
        received.push_back(sum);
    }

    MaximalLengthSequence source(p.pn, uint32_t(p.sequenceSeed));
    // Rebuilds the symbols that were sent from the same order and seed, as points and not as
    // labels, because the error is measured as a distance.
    const std::vector<Tallisk::Complex> sent = Tallisk::mapSymbols(type, source, size_t(symbols));
    Cx cross;
    double energy = 0;
    for (size_t k = 0; k < sent.size(); ++k) {
        const Cx s(sent[k].real(), sent[k].imag());
        cross += received[k] * std::conj(s);
        energy += std::norm(s);
    }
    // Least-squares estimate of the one complex factor between sent and received symbols. It takes
    // out the sample scale, the filter gain and a fixed rotation, so what remains is interference
    // between symbols and rounding.
    const Cx gain = cross / energy;
    double error = 0;
    for (size_t k = 0; k < sent.size(); ++k)
        error += std::norm(received[k] - gain * Cx(sent[k].real(), sent[k].imag()));
    // Root of the error power relative to the power of the scaled reference. The limit of 0.01
    // allows one percent, which covers the cut-off filter tails and the 16-bit rounding.
    const double evm = std::sqrt(error / (std::norm(gain) * energy));
    QVERIFY2(evm < 0.01, qPrintable(QStringLiteral("EVM %1").arg(evm)));
}

void tst_Tallisk::fskSitsOnItsTones_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("symbolRate");
    QTest::addColumn<double>("deviation");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("symbols");
    // This row has 8 samples per symbol and the next two have 16 and 28. The last has 195.3125, so
    // its symbol edges do not fall on samples.
    QTest::newRow("2FSK") << int(TALLISK_MOD_FSK2) << 1e5 << 5e4 << 8e5 << 512;
    QTest::newRow("4FSK") << int(TALLISK_MOD_FSK4) << 1e5 << 1e5 << 1.6e6 << 512;
    QTest::newRow("16FSK") << int(TALLISK_MOD_FSK16) << 1e4 << 6e4 << 2.8e5 << 256;
    QTest::newRow("2FSK fractional samples per symbol") << int(TALLISK_MOD_FSK2) << 1000.0 << 1000.0 << 195312.5
                                                         << 100;
}

void tst_Tallisk::fskSitsOnItsTones()
{
    QFETCH(int, type);
    QFETCH(double, symbolRate);
    QFETCH(double, deviation);
    QFETCH(double, rate);
    QFETCH(int, symbols);
    TalliskDigitalParams p = digitalParams(type);
    p.symbolRate = symbolRate;
    p.fskDeviation = deviation;
    const Result r = digital(p, rate, symbols);
    QCOMPARE(r.status, TALLISK_STATUS_OK);

    const size_t n = r.iq.size();
    const std::vector<uint32_t> labels = expectedLabels(type, p.pn, uint32_t(p.sequenceSeed), size_t(symbols));
    // A double, so that the tone formula below divides without truncating.
    const double levels = double(1 << Tallisk::bitsPerSymbol(type));
    // The phase closing on itself shifts every tone by at most rate / (2 n).
    const double tolerance = rate / double(n) + deviation * 1e-3;
    for (size_t k = 0; k < size_t(symbols); ++k) {
        // Looks at the middle of the symbol, away from its edges. The fractional row has 19531
        // samples for 100 symbols, so symbol 0 is read at sample 97.
        const size_t middle = size_t((double(k) + 0.5) * double(n) / symbols);
        // Spreads the positions evenly from -deviation to +deviation. With four tones and a
        // deviation of 1e5, positions 0 to 3 give about -100000, -33333, 33333 and 100000 Hz. The
        // label has to go back through positionOf() first, because the labels are Gray coded.
        const double tone = deviation * (2.0 * positionOf(labels[k]) - (levels - 1)) / (levels - 1);
        QVERIFY2(std::abs(frequencyAt(r.iq, middle, rate) - tone) < tolerance,
                 qPrintable(QStringLiteral("symbol %1: %2 Hz, expected %3 Hz")
                                .arg(k).arg(frequencyAt(r.iq, middle, rate)).arg(tone)));
    }
    // No phase step where the waveform repeats: the last step is the last tone.
    const double lastTone = deviation * (2.0 * positionOf(labels.back()) - (levels - 1)) / (levels - 1);
    QVERIFY(std::abs(frequencyAt(r.iq, n - 1, rate) - lastTone) < tolerance);
}

void tst_Tallisk::filteredFskKeepsAConstantEnvelope_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<double>("alpha");
    QTest::addColumn<int>("length");
    QTest::newRow("Gaussian") << int(TALLISK_FILTER_GAUSSIAN) << 0.5 << 4;
    QTest::newRow("Gaussian, longest filter") << int(TALLISK_FILTER_GAUSSIAN) << 0.15 << 50;
    QTest::newRow("half-sine") << int(TALLISK_FILTER_HALF_SINE) << 0.0 << 2;
    QTest::newRow("half-sine, longest length") << int(TALLISK_FILTER_HALF_SINE) << 0.0 << 50;
}

// Shaping acts on the frequency, not on the samples, so the amplitude must stay constant and the
// frequency must stay between the two outer tones.
void tst_Tallisk::filteredFskKeepsAConstantEnvelope()
{
    QFETCH(int, filter);
    QFETCH(double, alpha);
    QFETCH(int, length);
    TalliskDigitalParams p = digitalParams(TALLISK_MOD_FSK2, filter, 8);
    p.fskDeviation = 2.5e5;
    p.filterAlpha = alpha;
    p.filterLength = length;
    const Result r = digital(p, 8e6, 256);
    QCOMPARE(r.status, TALLISK_STATUS_OK);
    double low = 1e9;
    double high = 0;
    double largestStep = 0;
    for (size_t i = 0; i < r.iq.size(); ++i) {
        low = std::min(low, std::abs(r.iq[i]));
        high = std::max(high, std::abs(r.iq[i]));
        // Includes the step from the last sample back to the first, because frequencyAt() wraps. A
        // phase jump at the seam would show up here as a large frequency.
        largestStep = std::max(largestStep, std::abs(frequencyAt(r.iq, i, 8e6)));
    }
    QVERIFY(high - low < 3.0);
    // Gaussian and half-sine shaping never overshoot the outer tones.
    QVERIFY(largestStep <= 2.5e5 * 1.01);
    // A half-sine pulse lasts one symbol whatever the length says.
    if (filter == TALLISK_FILTER_HALF_SINE) {
        p.filterLength = 1;
        QCOMPARE(digital(p, 8e6, 256).iq, r.iq);
    }
}

void tst_Tallisk::dsssDespreads_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::newRow("BPSK code 5") << int(TALLISK_MOD_BPSK) << 5;
    QTest::newRow("QPSK code 7") << int(TALLISK_MOD_QPSK) << 7;
    QTest::newRow("16QAM code 4") << int(TALLISK_MOD_QAM16) << 4;
}

void tst_Tallisk::dsssDespreads()
{
    QFETCH(int, type);
    QFETCH(int, code);
    TalliskDsssParams p = dsssParams(type);
    p.code = code;
    // A register of order 5 gives 31 chips, one of order 7 gives 127.
    const int chips = (1 << code) - 1;
    const int symbols = 512;
    // The rate has to be the product of symbol rate, chips and oversampling, or the call is
    // refused.
    const Result r = dsss(p, p.oversample * p.symbolRate * chips, symbols);
    QCOMPARE(r.status, TALLISK_STATUS_OK);
    QCOMPARE(r.iq.size(), size_t(symbols) * chips * p.oversample);

    // Starts from the register with each bit set, since 2^code - 1 is a one in each of its
    // positions. Another start state would shift the chips and the sums below would collapse.
    MaximalLengthSequence codeSource(code, uint32_t(chips));
    std::vector<double> spreading;
    for (int j = 0; j < chips; ++j)
        spreading.push_back(codeSource.nextBit() ? -1.0 : 1.0);
    std::vector<Cx> despread;
    for (size_t k = 0; k < size_t(symbols); ++k) {
        // Multiplying by the same chips again undoes the spreading, and the contributions add up
        // in phase: 31 chips give 31 times the symbol. With a rectangular pulse the first of a
        // chip's samples is enough.
        Cx sum;
        for (size_t j = 0; j < size_t(chips); ++j)
            sum += r.iq[(k * chips + j) * p.oversample] * spreading[j];
        despread.push_back(sum);
    }
    const std::vector<uint32_t> got = demap(type, normalizedPower(despread));
    // The data come from a sequence of order 15, separate from the spreading code, whose order is
    // the code parameter.
    QVERIFY(got == expectedLabels(type, 15, uint32_t(p.sequenceSeed), size_t(symbols)));
}

void tst_Tallisk::ofdmPrefixAndEmptyCarriers_data()
{
    QTest::addColumn<int>("fftSize");
    QTest::addColumn<int>("guardInterval");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<bool>("nullDC");
    QTest::addColumn<bool>("windowed");
    QTest::newRow("64, defaults") << 64 << 25 << 6 << 5 << true << true;
    QTest::newRow("64, DC used, no window") << 64 << 25 << 6 << 5 << false << false;
    // Seven guards on each side of 16 carriers leave -1 and 0, and the unused DC carrier takes
    // away the second: one single carrier holds data.
    QTest::newRow("16, widest guards") << 16 << 12 << 7 << 7 << true << false;
    QTest::newRow("256, no prefix") << 256 << 0 << 20 << 30 << true << true;
    // The prefix is as long as the symbol itself, so each symbol takes 256 samples.
    QTest::newRow("128, whole-symbol prefix") << 128 << 100 << 0 << 0 << true << true;
}

void tst_Tallisk::ofdmPrefixAndEmptyCarriers()
{
    QFETCH(int, fftSize);
    QFETCH(int, guardInterval);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(bool, nullDC);
    QFETCH(bool, windowed);
    TalliskOfdmParams p = ofdmParams();
    p.fftSize = fftSize;
    p.symbolCount = 6;
    p.guardInterval = guardInterval;
    p.guardBandCarriersLeft = left;
    p.guardBandCarriersRight = right;
    p.nullDC = nullDC;
    p.windowed = windowed;
    p.modulationType = TALLISK_MOD_QAM16;
    const Result r = ofdm(p);
    QCOMPARE(r.status, TALLISK_STATUS_OK);
    // The prefix is rounded up to whole samples: 12 percent of 16 is 1.92, which gives 2.
    const size_t prefix = size_t(std::ceil(fftSize * guardInterval / 100.0));
    const size_t length = size_t(fftSize) + prefix;
    QCOMPARE(r.iq.size(), length * size_t(p.symbolCount));
    // The window is rounded down: 50 percent of a 16-sample prefix is 8. Without windowing the
    // whole prefix must match the tail.
    const size_t window = windowed ? prefix * size_t(p.windowLength) / 100 : 0;

    // The largest sample of the waveform is the yardstick for the carrier thresholds, so they do
    // not depend on the library's output scale.
    double peak = 0;
    for (const Cx &x : r.iq)
        peak = std::max(peak, std::abs(x));
    for (size_t s = 0; s < size_t(p.symbolCount); ++s) {
        const size_t start = s * length;
        // Past the window's transition the prefix repeats the symbol's tail.
        for (size_t i = window; i < prefix; ++i)
            QVERIFY(std::abs(r.iq[start + i] - r.iq[start + fftSize + i]) <= 1.0);

        // Transforms exactly one symbol without its prefix. Starting anywhere else would turn the
        // phases, or mix in a neighbouring symbol.
        const std::vector<Cx> bins =
            dft(std::vector<Cx>(r.iq.begin() + long(start + prefix), r.iq.begin() + long(start + length)));
        for (int k = -fftSize / 2; k < fftSize / 2; ++k) {
            // k counts from -fftSize / 2, while the transform stores negative carriers at its
            // upper end: with 64 carriers, -1 is bin 63.
            const double magnitude = std::abs(bins[size_t((k + fftSize) % fftSize)]);
            // With 64 carriers and guards of 6 and 5, the carriers below -26 and from 27 upwards
            // must be empty, and 0 as well when DC is unused.
            const bool empty = k < -fftSize / 2 + left || k >= fftSize / 2 - right || (nullDC && k == 0);
            if (empty)
                QVERIFY2(magnitude < peak * 0.05, qPrintable(QStringLiteral("carrier %1: %2").arg(k).arg(magnitude)));
            else
                QVERIFY2(magnitude > peak * 0.5, qPrintable(QStringLiteral("carrier %1 empty").arg(k)));
        }
    }
}

void tst_Tallisk::ofdmWithinOneStepOfEarlierSamples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("fftSize");
    QTest::addColumn<int>("symbols");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("guardInterval");
    QTest::addColumn<int>("windowLength");
    QTest::addColumn<int>("modulation");
    QTest::addColumn<bool>("nullDC");
    QTest::newRow("64, 16QAM, windowed") << "ofdm_64_qam16.iq" << 64 << 16 << 6 << 5 << 25 << 50 << int(TALLISK_MOD_QAM16)
                                         << true;
    QTest::newRow("2048, 64QAM, windowed") << "ofdm_2048_qam64.iq" << 2048 << 2 << 100 << 99 << 25 << 50
                                           << int(TALLISK_MOD_QAM64) << true;
    // A window length of zero also switches windowing off in the test, so this row compares the
    // plain transform with its prefix.
    QTest::newRow("16, QPSK, every carrier") << "ofdm_16_qpsk.iq" << 16 << 20 << 0 << 0 << 12 << 0
                                             << int(TALLISK_MOD_QPSK) << false;
}

// The files hold what the library's own radix-2 transform gave before it moved
// to FFTW: rounding may differ, by one step at most.
void tst_Tallisk::ofdmWithinOneStepOfEarlierSamples()
{
    QFETCH(QString, file);
    QFETCH(int, fftSize);
    QFETCH(int, symbols);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, guardInterval);
    QFETCH(int, windowLength);
    QFETCH(int, modulation);
    QFETCH(bool, nullDC);
    TalliskOfdmParams p{};
    p.fftSize = fftSize;
    p.symbolCount = symbols;
    p.guardBandCarriersLeft = left;
    p.guardBandCarriersRight = right;
    p.guardInterval = guardInterval;
    p.windowLength = windowLength;
    // The table has no column for the flag; it follows from the window length.
    p.windowed = windowLength > 0;
    p.modulationType = modulation;
    p.nullDC = nullDC;
    const Result r = ofdm(p);
    QCOMPARE(r.status, TALLISK_STATUS_OK);

    QFile earlier(TestSupport::sourcePath(QStringLiteral(TALLISK_TEST_DATA "/") + file));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray bytes = earlier.readAll();
    // Two 16-bit words make 4 bytes per sample, so the first row needs 1280 * 4 = 5120 bytes. The
    // check also keeps the loop below from reading past the end of the data.
    QCOMPARE(size_t(bytes.size()), r.iq.size() * 4);
    // Read in the byte order of the machine, without conversion.
    const auto *words = reinterpret_cast<const int16_t *>(bytes.constData());
    double worst = 0;
    for (size_t i = 0; i < r.iq.size(); ++i)
        worst = std::max({worst, std::abs(r.iq[i].real() - words[2 * i]), std::abs(r.iq[i].imag() - words[2 * i + 1])});
    QVERIFY2(worst <= 1.0, qPrintable(QString::number(worst)));
}

void tst_Tallisk::stepSweepHoldsEachFrequency()
{
    const TalliskStepSweepParams p{995e6, 1005e6, 11, 1e-5};
    // Eight times the span of 10 MHz, so 80e6 samples per second. A dwell of 1e-5 s is then 800
    // samples, and the 11 points make 8800.
    const double rate = 8 * (p.stopFrequency - p.startFrequency);
    const Result r = sweep(p, rate);
    QCOMPARE(r.status, TALLISK_STATUS_OK);
    const size_t dwell = size_t(std::lround(p.dwellTime * rate));
    QCOMPARE(r.iq.size(), dwell * size_t(p.points));
    for (int i = 0; i < p.points; ++i) {
        // The output is centred on the middle of the sweep, so 995 MHz to 1005 MHz becomes -5 MHz
        // to 5 MHz in steps of 1 MHz.
        const double expected = -5e6 + i * 1e6;
        const double got = frequencyAt(r.iq, size_t(i) * dwell + dwell / 2, rate);
        // Closing the phase over the whole waveform may shift a tone slightly. The allowance is
        // 80e6 / 8800, about 9091 Hz, plus 1 Hz for rounding.
        QVERIFY2(std::abs(got - expected) < rate / double(r.iq.size()) + 1.0,
                 qPrintable(QStringLiteral("point %1: %2 Hz").arg(i).arg(got)));
    }
}

// Each call works on a signal object of its own, so the threads share only what the library keeps
// globally. Results are compared for exact equality with one made beforehand on a single thread.
void tst_Tallisk::concurrentCallsAgree()
{
    const TalliskDigitalParams p = digitalParams(TALLISK_MOD_QAM256, TALLISK_FILTER_ROOT_RAISED_COSINE);
    const Result reference = digital(p, 4e6, 4096);
    QCOMPARE(reference.status, TALLISK_STATUS_OK);
    // Sized before the threads start, so the references they hold stay valid.
    std::vector<Result> results(4);
    std::vector<std::thread> threads;
    for (Result &result : results)
        threads.emplace_back([&result, &p] { result = digital(p, 4e6, 4096); });
    // Joining comes before the comparison, so each result is complete when it is read.
    for (std::thread &t : threads)
        t.join();
    for (const Result &result : results)
        QVERIFY(result.status == TALLISK_STATUS_OK && result.iq == reference.iq);
}

// FNV-1a over the words: any change to a sample's bits shows.
void tst_Tallisk::samplesKeepTheirBits_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("oversample");
    QTest::addColumn<int>("symbols");
    QTest::addColumn<quint64>("fingerprint");
    // family: 0 single carrier, 1 FSK (symbol rate 1000 at 195312.5 Hz), 2 DSSS, 3 OFDM, 4 step sweep
    QTest::newRow("64QAM root raised cosine") << 0 << int(TALLISK_MOD_QAM64) << int(TALLISK_FILTER_ROOT_RAISED_COSINE)
                                            << 16 << 5000 << Q_UINT64_C(0x9fde7b767e46ece6);
    QTest::newRow("OQPSK gaussian") << 0 << int(TALLISK_MOD_OQPSK) << int(TALLISK_FILTER_GAUSSIAN) << 8 << 3000
                                    << Q_UINT64_C(0xfe9269bf50777563);
    // Seven symbols at 2 samples: a very short waveform of 14 samples.
    QTest::newRow("D8PSK half sine") << 0 << int(TALLISK_MOD_D8PSK) << int(TALLISK_FILTER_HALF_SINE) << 2 << 7
                                     << Q_UINT64_C(0x15b1145ef2214483);
    QTest::newRow("filter longer than the waveform") << 0 << int(TALLISK_MOD_QPSK)
                                                     << int(TALLISK_FILTER_RAISED_COSINE) << 4 << 3 << Q_UINT64_C(0x2f15b47363b27cc2);
    QTest::newRow("2FSK rectangular") << 1 << int(TALLISK_MOD_FSK2) << int(TALLISK_FILTER_RECTANGULAR) << 4 << 300
                                      << Q_UINT64_C(0xb2dddae1dd2b3199);
    QTest::newRow("4FSK gaussian") << 1 << int(TALLISK_MOD_FSK4) << int(TALLISK_FILTER_GAUSSIAN) << 4 << 300
                                   << Q_UINT64_C(0xe1113454d0f6e33c);
    QTest::newRow("DSSS QPSK raised cosine") << 2 << int(TALLISK_MOD_QPSK) << int(TALLISK_FILTER_RAISED_COSINE) << 4
                                             << 700 << Q_UINT64_C(0xf5eadf51620b3101);
    QTest::newRow("OFDM windowed") << 3 << int(TALLISK_MOD_QAM16) << 0 << 0 << 2000 << Q_UINT64_C(0x138ccd68360728f);
    // Its window is closed by its own continuation.
    QTest::newRow("OFDM windowed, one symbol") << 3 << int(TALLISK_MOD_QAM16) << 0 << 0 << 1
                                               << Q_UINT64_C(0xef2a090a4f3ad997);
    QTest::newRow("step sweep") << 4 << 0 << 0 << 0 << 0 << Q_UINT64_C(0x2e8d8dc43eaf1772);
}

void tst_Tallisk::samplesKeepTheirBits()
{
    QFETCH(int, family);
    QFETCH(int, type);
    QFETCH(int, filter);
    QFETCH(int, oversample);
    QFETCH(int, symbols);
    QFETCH(quint64, fingerprint);
    Result r;
    if (family == 0) {
        TalliskDigitalParams p = digitalParams(type, filter, oversample);
        // The fingerprints belong to these fixed values as much as to the columns of the table.
        // Changing the length or the roll-off here changes the expected hashes.
        p.filterLength = 12;
        p.filterAlpha = 0.3;
        r = digital(p, oversample * p.symbolRate, symbols);
    } else if (family == 1) {
        TalliskDigitalParams p = digitalParams(type, filter);
        p.symbolRate = 1000;
        p.fskDeviation = 1000;
        r = digital(p, 195312.5, symbols);
    } else if (family == 2) {
        TalliskDsssParams p = dsssParams(type);
        p.filterType = filter;
        p.oversample = oversample;
        // 31 is the number of chips of code 5, the default in dsssParams().
        r = dsss(p, oversample * p.symbolRate * 31, symbols);
    } else if (family == 3) {
        TalliskOfdmParams p = ofdmParams();
        p.modulationType = type;
        p.symbolCount = symbols;
        r = ofdm(p);
    } else {
        // The span runs from below zero to above it, and at 20e6 samples per second the dwell is
        // 146 samples.
        r = sweep(TalliskStepSweepParams{-3e6, 4e6, 11, 7.3e-6}, 20e6);
    }
    QCOMPARE(r.status, TALLISK_STATUS_OK);
    // Starting value of the 64-bit FNV-1a hash; the factor in the loop is its prime. Unsigned
    // arithmetic wraps, as the hash requires.
    quint64 hash = Q_UINT64_C(14695981039346656037);
    for (const Cx &z : r.iq) {
        for (const double v : {z.real(), z.imag()}) {
            const quint16 word = quint16(qint16(v));
            for (const quint8 byte : {quint8(word), quint8(word >> 8)})
                hash = (hash ^ byte) * Q_UINT64_C(1099511628211);
        }
    }
    QCOMPARE(hash, fingerprint);
}

// The sample-by-sample shaper against the symbol-by-symbol convolution, float
// for float, over whole waveforms cut into blocks that wrap, for phases and
// quadrature delays the waveforms above do not reach.
void tst_Tallisk::shaperSumsAsTheConvolution_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("oversample");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("symbols");
    QTest::newRow("RRC, 4 a symbol") << int(TALLISK_FILTER_ROOT_RAISED_COSINE) << 16 << 4 << 0 << 300;
    QTest::newRow("RC, 6 a symbol, offset") << int(TALLISK_FILTER_RAISED_COSINE) << 9 << 6 << 3 << 211;
    QTest::newRow("gaussian, 32 a symbol, offset") << int(TALLISK_FILTER_GAUSSIAN) << 12 << 32 << 16 << 40;
    QTest::newRow("half sine, 2 a symbol, offset") << int(TALLISK_FILTER_HALF_SINE) << 1 << 2 << 1 << 57;
    QTest::newRow("rectangular, 10 a symbol") << int(TALLISK_FILTER_RECTANGULAR) << 1 << 10 << 0 << 33;
    // 17 symbols for a filter 16 symbols long, with a delay of half a symbol: the shaper still has
    // to call itself usable at this size.
    QTest::newRow("just enough symbols") << int(TALLISK_FILTER_ROOT_RAISED_COSINE) << 16 << 4 << 2 << 17;
}

void tst_Tallisk::shaperSumsAsTheConvolution()
{
    QFETCH(int, filter);
    QFETCH(int, length);
    QFETCH(int, oversample);
    QFETCH(int, delay);
    QFETCH(int, symbols);
    const Tallisk::Pulse pulse = Tallisk::makePulse(filter, 0.3, length, oversample);
    std::vector<Tallisk::Complex> train;
    for (int k = 0; k < symbols; ++k)
        train.emplace_back(float((k * 7) % 5) - 2.0f + 0.1f * k, float((k * 3) % 7) - 3.0f - 0.05f * k);
    const size_t n = size_t(symbols) * size_t(oversample);
    std::vector<float> expected(2 * n);
    // The reference is made in one piece, from sample 0 to the end, and fetches single symbols by
    // index.
    Tallisk::shapeCircularBlock([&](size_t k) { return train[k]; }, train.size(), oversample, pulse, delay, 0, n,
                                expected.data());
    const Tallisk::CircularShaper shaper(pulse, oversample, delay, train.size());
    QVERIFY(shaper.isUsable());
    // Copies one contiguous run and does no wrapping, so it relies on the shaper to split a
    // request that would cross the end of the train.
    const auto symbolsAt = [&](size_t k, size_t count, Tallisk::Complex *to) {
        std::copy(train.begin() + ptrdiff_t(k), train.begin() + ptrdiff_t(k + count), to);
    };
    // Working storage handed to each call and kept between blocks, so a block must not depend on
    // what the previous one left in it.
    std::vector<Tallisk::Complex> window;
    // This length is the size of a block and hides the filter length above. With 4 samples per
    // symbol the last size is 23, which does not divide into symbols, so the blocks begin at
    // changing phases.
    for (const size_t length : {n, size_t(1), size_t(37), size_t(oversample) * 5 + 3}) {
        std::vector<float> made(2 * n);
        for (size_t first = 0; first < n; first += length)
            shaper.shapeBlock(symbolsAt, first, std::min(length, n - first), made.data() + 2 * first, window);
        for (size_t i = 0; i < made.size(); ++i) {
            // Exact comparison is intended, since both ways must add in the same order and round
            // alike. Nine digits in the message are enough to tell two floats apart.
            if (made[i] != expected[i])
                QFAIL(qPrintable(QStringLiteral("blocks of %1: value %2 is %3, not %4")
                                     .arg(length).arg(i).arg(double(made[i]), 0, 'g', 9).arg(double(expected[i]), 0, 'g', 9)));
        }
    }
}

// The words do not depend on where the blocks are cut nor on how many threads
// make them: blocks of a few samples put an edge inside every filter span (and
// every OFDM window), for one thread and for several.
void tst_Tallisk::blockEdgesKeepTheBits_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("filter"); // OFDM: windowed or not
    QTest::addColumn<int>("oversample");
    QTest::newRow("QPSK RRC") << 0 << int(TALLISK_MOD_QPSK) << int(TALLISK_FILTER_ROOT_RAISED_COSINE) << 4;
    QTest::newRow("OQPSK gaussian") << 0 << int(TALLISK_MOD_OQPSK) << int(TALLISK_FILTER_GAUSSIAN) << 6;
    QTest::newRow("DSSS QPSK RC") << 1 << int(TALLISK_MOD_QPSK) << int(TALLISK_FILTER_RAISED_COSINE) << 4;
    QTest::newRow("OFDM windowed") << 2 << int(TALLISK_MOD_QAM16) << 1 << 0;
    QTest::newRow("OFDM without window") << 2 << int(TALLISK_MOD_QAM64) << 0 << 0;
}

// Makes the same waveform under different block sizes and thread counts and compares the words
// exactly with a single-threaded reference.
void tst_Tallisk::blockEdgesKeepTheBits()
{
    QFETCH(int, kind);
    QFETCH(int, type);
    QFETCH(int, filter);
    QFETCH(int, oversample);
    // The layout is a setting of the library as a whole, not of one call. A failed check leaves
    // the function early, and this destructor still resets it so that later tests are not
    // affected.
    struct Layout
    {
        ~Layout() { Tallisk::setGenerationLayout(0, 0); }
    } restore;
    // Calls the generators below the C entry points, so no signal object is needed. A failure
    // gives an empty list, which the check on the reference and the later comparisons both catch.
    const auto generate = [&] {
        Tallisk::IqWords words;
        int32_t status = TALLISK_STATUS_FAILED;
        if (kind == 0) {
            TalliskDigitalParams p = digitalParams(type, filter, oversample);
            status = Tallisk::generateDigital(p, oversample * p.symbolRate, 1500, words);
        } else if (kind == 1) {
            TalliskDsssParams p = dsssParams(type);
            p.filterType = filter;
            p.oversample = oversample;
            status = Tallisk::generateDsss(p, oversample * p.symbolRate * 31, 40, words);
        } else {
            TalliskOfdmParams p = ofdmParams();
            p.modulationType = type;
            // For OFDM the filter column is only a flag, 1 for windowed and 0 for not.
            p.windowed = filter;
            p.symbolCount = 23;
            status = Tallisk::generateOfdm(p, 20e6, words);
        }
        return status == TALLISK_STATUS_OK ? words : Tallisk::IqWords();
    };
    Tallisk::setGenerationLayout(0, 1);
    const Tallisk::IqWords whole = generate();
    // Without this check, generators that failed each time would compare equal, empty against
    // empty.
    QVERIFY(!whole.empty());
    for (const int workers : {1, 3}) {
        for (const size_t block : {size_t(1), size_t(37), size_t(200)}) {
            // Six layouts in total, two thread counts by three block sizes. A block of one sample
            // places an edge between any two neighbouring samples.
            Tallisk::setGenerationLayout(block, workers);
            QVERIFY2(generate() == whole, qPrintable(QStringLiteral("blocks of %1, %2 threads").arg(block).arg(workers)));
        }
    }
}

// Runs without an application object, so tests in this class must not rely on an event loop.
QTEST_APPLESS_MAIN(tst_Tallisk)

#include "tst_tallisk.moc"
