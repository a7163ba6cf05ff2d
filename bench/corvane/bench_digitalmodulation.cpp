// Modulated I/Q samples per second of the digital kind for QPSK and 256QAM with
// root-raised-cosine shaping (alpha 0.35, 16 symbols, 4 samples per symbol,
// 2^18 symbols): the library's generation, and the modulator's whole road on its
// worker thread (generation, download length, power figures, spectrum). Beside
// them in the same run: writing the same words to memory, and liquid-dsp's
// modem with its RRC interpolator when that library happens to be installed
// where the bench is built (never a product dependency).
#include "../vyrn/besttime.h"

#include <benchsupport.h>

#include <corvane/digital/digitalmodulator.h>
#include <corvane/playback/generationplan.h>

#include <tallisk/tallisk.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#ifdef KESTRAVA_BENCH_LIQUID
#include <liquid/liquid.h>
#endif

namespace {

const int kRounds = Bench::size(5, 2);
constexpr int kOversample = 4;
constexpr int kSpan = 16;
constexpr double kAlpha = 0.35;
// The exponent of the symbol count: 1 << 18 gives 262,144 symbols, and at 4 samples each 1,048,576
// samples. The short mode's 12 gives 4,096 symbols and 16,384 samples.
const int kPn = Bench::size(18, 12);
constexpr double kSymbolRate = 1e6;

// The last column divides the baseline's time by this row's, so it compares speeds only if both
// handled the same samples: 1 ms of memory write against 4 ms of work prints 0.250.
void report(const char *what, double seconds, double samples, double baseline)
{
    std::printf("  %-48s %9.1f Msamples/s  %7.3f x memory write\n", what, samples / seconds * 1e-6,
                baseline / seconds);
}

DigitalModule::DigitalModParams params(int type)
{
    DigitalModule::DigitalModParams p;
    // The defaults go in first, since the assignments below replace only the fields this bench
    // fixes.
    DigitalModule::defaultParams(&p);
    p.modulationType = type;
    p.symbolRate = kSymbolRate;
    p.oversample = kOversample;
    p.filterLength = kSpan;
    p.filterAlpha = kAlpha;
    p.pn = kPn;
    return p;
}

#ifdef KESTRAVA_BENCH_LIQUID
// Random symbols through liquid's modem and RRC interpolator, to int16 words at the
// same peak level as ours would have: the same job from symbols to words.
double liquidSeconds(int type, std::vector<short> &words)
{
    const modulation_scheme scheme = type == TALLISK_MOD_QPSK ? LIQUID_MODEM_QPSK : LIQUID_MODEM_QAM256;
    // Must stay the count that measure() uses, because the caller turns the returned time into a
    // rate with its own sample count.
    const unsigned symbols = 1u << kPn;
    std::mt19937 random(23);
    std::vector<unsigned> data(symbols);
    // 4 and 256 both divide the generator's 2^32 range, so the remainder favours no symbol; the
    // fixed seed gives the same data on each run of the bench.
    for (unsigned &d : data)
        d = random() % (type == TALLISK_MOD_QPSK ? 4u : 256u);
    std::vector<std::complex<float>> out(size_t(symbols) * kOversample);
    words.resize(out.size() * 2);
    // The modem and the filter are made anew inside the timed step, so each round starts with an
    // empty filter and its time includes the set-up.
    return bestSeconds(kRounds, [&] {
        modemcf modem = modemcf_create(scheme);
        // liquid takes the filter's delay in symbols, half its span: 16 / 2 = 8 on each side of
        // the centre.
        firinterp_crcf interp =
            firinterp_crcf_create_prototype(LIQUID_FIRFILT_RRC, kOversample, kSpan / 2, float(kAlpha), 0);
        for (unsigned i = 0; i < symbols; ++i) {
            std::complex<float> symbol;
            modemcf_modulate(modem, data[i], reinterpret_cast<liquid_float_complex *>(&symbol));
            firinterp_crcf_execute(interp, *reinterpret_cast<liquid_float_complex *>(&symbol),
                                   reinterpret_cast<liquid_float_complex *>(&out[size_t(i) * kOversample]));
        }
        float peak = 0;
        for (const std::complex<float> &v : out)
            peak = std::max({peak, std::abs(v.real()), std::abs(v.imag())});
        const float scale = peak > 0 ? 29204.0f / peak : 0.0f;
        for (size_t i = 0; i < out.size(); ++i) {
            words[2 * i] = short(std::lround(out[i].real() * scale));
            words[2 * i + 1] = short(std::lround(out[i].imag() * scale));
        }
        firinterp_crcf_destroy(interp);
        modemcf_destroy(modem);
    });
}
#endif

// Prints one block for a modulation type. Each row is timed over the same number of samples, which
// is what lets them share one baseline.
void measure(int type, const char *name)
{
    const DigitalModule::DigitalModParams p = params(type);
    const TalliskDigitalParams record = DigitalModule::libraryRecord(p);
    const double rate = kOversample * kSymbolRate;
    const qint32 symbols = 1 << kPn;
    const double samples = double(symbols) * kOversample;
    std::printf("%s, RRC alpha %.2f over %d symbols, %d samples per symbol, %d symbols (%.0f samples):\n", name,
                kAlpha, kSpan, kOversample, symbols, samples);

    // Both vectors are filled on construction, so their memory has been touched before the timed
    // copy. Each sample is two 16-bit words: 1,048,576 samples make 4 MiB.
    std::vector<short> source(size_t(2 * samples), 7);
    std::vector<short> target(source.size());
    const double memoryTime = bestSeconds(kRounds, [&] { std::memcpy(target.data(), source.data(), source.size() * 2); });

    const qint32 handle = GenSignalObjCreatSelfEncode(1, 2, 3);
    int16_t *words = nullptr;
    int32_t count = 0;
    const double libraryTime = bestSeconds(kRounds, [&] {
        if (GenerateDigitalModWaveform(handle, &record, rate, symbols, &words, &count) != 0)
            std::printf("  generation failed\n");
    });
    GenSignalObjRelease(handle);

    // Only the type, kPn and the plan are set on this object. A change to kAlpha or kSpan reaches
    // the library record above but not the modulator.
    DigitalModule::DigitalModulator modulator([] { return GenSignalObjCreatSelfEncode(1, 2, 3); });
    modulator.setModulationType(DigitalModule::ModulationType(type));
    modulator.setPn(kPn);
    const Analog::GenerationPlan plan =
        Analog::buildGenerationPlan(rate, quint64(samples) * 4, quint64(1) << 32, symbols);
    modulator.setGenerationPlan(plan);
    modulator.init();
    // The first result is awaited outside the timing, so start-up does not count in the rounds.
    Bench::waitForWaveform(modulator, 120, "the modulator's generation");
    const double modulatorTime = bestSeconds(kRounds, [&] {
        // The wait returns at once while status() is 1, so the round is timed rightly only if this
        // call has already withdrawn the previous result. The wait looks every 50 us or so, which
        // bounds how finely a round can be timed.
        modulator.requestGenerateData();
        Bench::waitForWaveform(modulator, 120, "the modulator's generation");
    });

    report("memory write of the same words (baseline)", memoryTime, samples, memoryTime);
    report("library generation", libraryTime, samples, memoryTime);
    report("modulator on its worker thread", modulatorTime, samples, memoryTime);
#ifdef KESTRAVA_BENCH_LIQUID
    std::vector<short> liquidWords;
    const double liquidTime = liquidSeconds(type, liquidWords);
    report("liquid-dsp modemcf + firinterp_crcf, to int16", liquidTime, samples, memoryTime);
    // Time over time for the same samples, so above 1 the library is the faster: 20 ms against 10
    // ms prints 2.00.
    std::printf("  library / liquid-dsp: %.2f\n", liquidTime / libraryTime);
#else
    std::printf("  liquid-dsp modem and interpolator: not measured (libliquid-dev is not installed)\n");
#endif
}

} // namespace

int main(int argc, char **argv)
{
    // The application object must outlive both measurements, but its event loop never runs: the
    // waits only poll and sleep, so a modulator's status has to change without events delivered to
    // this thread.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    measure(TALLISK_MOD_QPSK, "QPSK");
    measure(TALLISK_MOD_QAM256, "256QAM");
    return 0;
}
