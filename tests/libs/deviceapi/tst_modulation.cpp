#include "buildfolders.h"
#include "emulatorfixture.h"

#include <QFile>
#include <QTest>

#include <dlfcn.h>

#include <cmath>

namespace {

// An opened instrument with a stand-in algorithm library beside the device library.
struct ModFixture : OpenDevice
{
    // The module is copied in only after a successful openClean, and a null `module` leaves the
    // folder without a library while still counting as ready. The outcome lands in `ready`, since
    // a constructor cannot fail a QtTest check for its caller.
    explicit ModFixture(const char *module = FAKE_ALGO_FULL)
        : ready(openClean() == 0 && (!module || install(module)))
    {
    }
    ~ModFixture()
    {
        if (script)
            dlclose(script);
    }
    QString algorithmPath() const { return calFiles.dir.path() + "/libTallisk.so"; }
    // `module` relative to the build folder.
    [[nodiscard]] bool install(const char *module)
    {
        // QFile::copy does not overwrite, so a second install into the same folder returns false.
        return QFile::copy(TestSupport::builtPath(QString::fromUtf8(module)), algorithmPath());
    }

    // The test's view of the loaded stand-in: the same file gives the same module.
    template <typename Fn>
    Fn entry(const char *name)
    {
        // RTLD_NOLOAD finds the module only if it is already in the process, so the test never
        // loads it by itself. A failed lookup leaves `script` null and the next call tries again.
        if (!script)
            script = dlopen(algorithmPath().toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
        // A successful dlopen also adds a reference, which keeps the module and its scripted
        // values in memory until the fixture goes, even across mod_close.
        return script ? reinterpret_cast<Fn>(dlsym(script, name)) : nullptr;
    }
    // False when the stand-in is not loaded.
    [[nodiscard]] bool setScript(int32_t create, int32_t generate, int32_t release)
    {
        const auto set = entry<void (*)(int32_t, int32_t, int32_t)>("FakeAlgoScript");
        if (set)
            set(create, generate, release);
        return set;
    }
    // -1 when the stand-in is not loaded.
    int calls()
    {
        const auto calls = entry<int (*)()>("FakeAlgoCalls");
        return calls ? calls() : -1;
    }

    void *script = nullptr;
    // Declared last, so the members before it are initialised when the constructor's install runs.
    const bool ready; // opened, with the module in place: each test checks it first
};

} // namespace

// Each test builds its own fixture, so no open generator, accepted record or script carries over
// from one row to the next.
class tst_Modulation : public QObject
{
    Q_OBJECT
private slots:
    void missingLibraryIsNotRemembered();
    void missingEntryPointSticks();
    void generatorObjectResults_data();
    void generatorObjectResults();
    void digitalClamping_data();
    void digitalClamping();
    void ofdmFftSize_data();
    void ofdmFftSize();
    void ofdmWithoutActiveCarriersIsRefused_data();
    void ofdmWithoutActiveCarriersIsRefused();
    void multitoneListIsChecked();
    void tooLargeRequestsUseTheLastAcceptedSet();
    void generatorResults_data();
    void generatorResults();
    void closeReleasesTheGenerator();
    void algorithmTypesNeedTheLibrary();
    void inHouseRatesAndSizes_data();
    void inHouseRatesAndSizes();
    void pulseShape();
    void awgnRepeats();
    void multitoneRate();
    void multitoneWithinOneStepOfEarlierSamples_data();
    void multitoneWithinOneStepOfEarlierSamples();
};

void tst_Modulation::missingLibraryIsNotRemembered()
{
    // Without a module the first open has to fail; the second one, on the same handle, succeeds
    // once the file is there. A remembered failure would make it return -608 again.
    ModFixture f(nullptr);
    QVERIFY(f.ready);
    QCOMPARE(mod_open(&f.handle, nullptr), -608);
    QVERIFY(f.install(FAKE_ALGO_FULL));
    QCOMPARE(mod_open(&f.handle, nullptr), 0);
    QCOMPARE(mod_close(&f.handle), 0);
}

void tst_Modulation::missingEntryPointSticks()
{
    // This library can be found but lacks an entry point. Unlike a missing file, that result is
    // kept, so the second open and each later call that needs the library give -608 too.
    ModFixture f(FAKE_ALGO_PARTIAL);
    QVERIFY(f.ready);
    QCOMPARE(mod_open(&f.handle, nullptr), -608);
    QCOMPARE(mod_open(&f.handle, nullptr), -608);
    mod_digitalmod_params p{};
    mod_init_digitalmod(&f.handle, &p);
    mod_digitalmod_params out{};
    // Configuring is refused as well here, although the same call works in digitalClamping, where
    // the library was never opened.
    QCOMPARE(mod_config_digitalmod(&f.handle, &p, &out), -608);
    int16_t *samples = nullptr;
    int32_t words = 0;
    double rate = 0;
    QCOMPARE(mod_generate_stream(&f.handle, 100, &samples, &words, &rate), -608);
    QCOMPARE(mod_close(&f.handle), -608);
    // The in-house kinds still work.
    mod_am_params am{};
    mod_init_am(&f.handle, &am);
    QCOMPARE(mod_config_am(&f.handle, &am, &am), 0);
    // AM is computed without the library, so the failed load must not block its configuration or
    // its samples.
    QCOMPARE(mod_generate_stream(&f.handle, 0, &samples, &words, &rate), 0);
}

void tst_Modulation::generatorObjectResults_data()
{
    QTest::addColumn<int>("created");
    QTest::addColumn<int>("status");
    QTest::newRow("handle") << 9 << 0;
    QTest::newRow("-1") << -1 << -603;
    QTest::newRow("-2") << -2 << -604;
}

void tst_Modulation::generatorObjectResults()
{
    QFETCH(int, created);
    QFETCH(int, status);
    ModFixture f;
    QVERIFY(f.ready);
    // Load once to reach the script, then open again with the scripted result.
    QCOMPARE(mod_open(&f.handle, nullptr), 0);
    // Scripting takes effect at the next create, hence the close and second open. The release
    // result of 0 lets that close succeed.
    QVERIFY(f.setScript(created, 0, 0));
    QCOMPARE(mod_close(&f.handle), 0);
    QCOMPARE(mod_open(&f.handle, nullptr), status);
}

void tst_Modulation::digitalClamping_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("oversample");
    QTest::addColumn<double>("symbolRate");
    QTest::addColumn<int>("expectedOversample");
    QTest::addColumn<double>("expectedRate");
    // The oversampling becomes even and stays within 2 to 32: 7 gives 6, 1 gives 2 and 40 gives
    // 32.
    QTest::newRow("odd oversample") << 11 << 7 << 1e6 << 6 << 1e6;
    // Symbol rate times oversampling is capped at 1.25e8, so with 4 samples a symbol 1e8 drops to
    // 1.25e8 / 4 = 3.125e7.
    QTest::newRow("too fast") << 11 << 4 << 1e8 << 4 << 3.125e7;
    // The product has a lower limit too: 2 x 97656.25 = 195312.5 samples a second.
    QTest::newRow("too slow") << 11 << 2 << 10.0 << 2 << 97656.25;
    QTest::newRow("tiny oversample") << 11 << 1 << 1e6 << 2 << 1e6;
    QTest::newRow("huge oversample") << 11 << 40 << 1e6 << 32 << 1e6;
    // The cap uses the corrected oversampling: 1e7 x 32 would be too fast, so the rate becomes
    // 1.25e8 / 32 = 3906250, not 1.25e8 / 40.
    QTest::newRow("huge oversample, fast") << 11 << 40 << 1e7 << 32 << 1.25e8 / 32;
}

void tst_Modulation::digitalClamping()
{
    QFETCH(int, type);
    QFETCH(int, oversample);
    QFETCH(double, symbolRate);
    QFETCH(int, expectedOversample);
    QFETCH(double, expectedRate);
    ModFixture f;
    QVERIFY(f.ready);
    mod_digitalmod_params p{};
    mod_init_digitalmod(&f.handle, &p);
    p.modulationType = type;
    p.oversample = oversample;
    p.symbolRate = symbolRate;
    mod_digitalmod_params out{};
    QCOMPARE(mod_config_digitalmod(&f.handle, &p, &out), 0);
    QCOMPARE(out.oversample, expectedOversample);
    QCOMPARE(out.symbolRate, expectedRate);
    // The filter limit also follows the corrected oversampling, in integer division: 6 allows 2 x
    // 33 = 66 and 32 allows 2 x 6 = 12.
    QVERIFY(out.filterLength <= 2 * (200 / out.oversample));
}

void tst_Modulation::ofdmFftSize_data()
{
    QTest::addColumn<int>("fft");
    QTest::addColumn<int>("expected");
    // Sizes round down to a power of two within 16 to 2048: 1000 gives 512, 5000 would give 4096
    // but is capped, and 3 is raised to 16.
    QTest::newRow("1000") << 1000 << 512;
    QTest::newRow("5000") << 5000 << 2048;
    QTest::newRow("3") << 3 << 16;
    QTest::newRow("64") << 64 << 64;
}

void tst_Modulation::ofdmFftSize()
{
    QFETCH(int, fft);
    QFETCH(int, expected);
    ModFixture f;
    QVERIFY(f.ready);
    mod_ofdm_params p{};
    mod_init_ofdm(&f.handle, &p);
    p.fftSize = fft;
    mod_ofdm_params out{};
    QCOMPARE(mod_config_ofdm(&f.handle, &p, &out), 0);
    QCOMPARE(out.fftSize, expected);
    // Only the size was changed after the init, so the guards must be brought within a smaller
    // FFT, down to 16 carriers.
    QVERIFY(out.guardLeft + out.guardRight <= out.fftSize);
}

void tst_Modulation::ofdmWithoutActiveCarriersIsRefused_data()
{
    QTest::addColumn<int>("fft");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("nullDc");
    QTest::addColumn<int>("status");
    QTest::newRow("guards wider than the FFT") << 64 << 40 << 40 << 0 << -607; // each becomes 32
    // 30 + 34 = 64 leaves no carrier at all.
    QTest::newRow("guards fill the FFT") << 64 << 30 << 34 << 0 << -607;
    // 31 + 32 = 63 leaves one carrier, the DC one, and nulling it empties the symbol. The last row
    // has the same guards without the nulling and is accepted.
    QTest::newRow("only the nulled DC left") << 64 << 31 << 32 << 1 << -607;
    QTest::newRow("negative guard") << 64 << -1 << 5 << 0 << -607;
    QTest::newRow("one carrier left") << 64 << 31 << 32 << 0 << 0;
}

void tst_Modulation::ofdmWithoutActiveCarriersIsRefused()
{
    QFETCH(int, fft);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, nullDc);
    QFETCH(int, status);
    ModFixture f;
    QVERIFY(f.ready);
    QCOMPARE(mod_open(&f.handle, nullptr), 0);
    mod_ofdm_params p{};
    mod_init_ofdm(&f.handle, &p);
    p.fftSize = fft;
    p.guardLeft = left;
    p.guardRight = right;
    p.nullDc = uint8_t(nullDc);
    // Configuration accepts all of these records, the empty ones included; the refusal comes only
    // when samples are asked for.
    QCOMPARE(mod_config_ofdm(&f.handle, &p, &p), 0);
    int16_t *samples = reinterpret_cast<int16_t *>(&p); // must be cleared on refusal
    int32_t words = -1;
    double rate = 0;
    QCOMPARE(mod_generate_stream(&f.handle, 0, &samples, &words, &rate), status);
    // A refused record must not reach the algorithm library: its call count stays 0, and opening
    // does not add to it.
    QCOMPARE(f.calls(), status == 0 ? 1 : 0);
    if (status == 0)
        return;
    QCOMPARE(samples, nullptr);
    QCOMPARE(words, 0);
    // The refusal does not stick: a record with carriers is configured and generated.
    mod_init_ofdm(&f.handle, &p);
    QCOMPARE(mod_config_ofdm(&f.handle, &p, &p), 0);
    QCOMPARE(mod_generate_stream(&f.handle, 0, &samples, &words, &rate), 0);
    QCOMPARE(f.calls(), 1);
}

void tst_Modulation::multitoneListIsChecked()
{
    ModFixture f;
    QVERIFY(f.ready);
    mod_multitone_params p{};
    mod_init_multitone(&f.handle, &p);
    p.toneCount = 4;
    p.activeCount = 2;
    // Two active tones out of four, so a list is needed; naming tone 1 twice is refused and no
    // list comes back.
    const int32_t repeated[] = {1, 1};
    p.activeTones = repeated;
    mod_multitone_params out{};
    QCOMPARE(mod_config_multitone(&f.handle, &p, &out), -607);
    QCOMPARE(out.activeTones, nullptr);

    // Indices run from 0 to toneCount - 1, here 3, so 4 is one too high.
    const int32_t outside[] = {1, 4};
    p.activeTones = outside;
    QCOMPARE(mod_config_multitone(&f.handle, &p, &out), -607);
    // A null list is refused while activeCount is below toneCount. With all tones active it is
    // accepted, as multitoneWithinOneStepOfEarlierSamples relies on.
    p.activeTones = nullptr;
    QCOMPARE(mod_config_multitone(&f.handle, &p, &out), -607);

    const int32_t good[] = {3, 0};
    p.activeTones = good;
    QCOMPARE(mod_config_multitone(&f.handle, &p, &out), 0);
    // The returned list must be a copy, so that the caller's array may go away after the call. The
    // order given is kept, with 3 before 0.
    QVERIFY(out.activeTones && out.activeTones != good);
    QCOMPARE(out.activeTones[0], 3);
}

void tst_Modulation::tooLargeRequestsUseTheLastAcceptedSet()
{
    ModFixture f;
    QVERIFY(f.ready);
    QCOMPARE(mod_open(&f.handle, nullptr), 0);
    mod_digitalmod_params p{};
    mod_init_digitalmod(&f.handle, &p);
    // `request` differs from the default record only in its symbol rate, so the output rate tells
    // which of the two was generated.
    mod_digitalmod_params request = p;
    request.symbolRate = 1e7;
    QCOMPARE(mod_config_digitalmod(&f.handle, &request, &request), 0);
    int16_t *samples = nullptr;
    int32_t words = 0;
    double rate = 0;
    // 64-QAM: log2(64) x symbols x 4 reaches 1e8 at about 4.2 million symbols.
    QCOMPARE(mod_generate_stream(&f.handle, 5000000, &samples, &words, &rate), -609);
    // The refused request still runs the generator once, with 32768 symbols and the record
    // accepted before this one, while the status reports -609.
    QCOMPARE(f.entry<int32_t (*)()>("FakeAlgoLastSymbols")(), 32768);
    QCOMPARE(rate, 4e6); // the default record's rate
    QCOMPARE(f.calls(), 1);

    // The refusal does not discard the configured record: a small request now uses it, giving 1e7
    // symbols x 4 samples = 4e7.
    QCOMPARE(mod_generate_stream(&f.handle, 1000, &samples, &words, &rate), 0);
    QCOMPARE(rate, 4e7);
    QCOMPARE(words, 64);
    const uint8_t *record = f.entry<const uint8_t *(*)()>("FakeAlgoLastRecord")();
    double sentRate = 0;
    // At offset 4 the double may not be aligned, so it is copied out rather than read through a
    // cast pointer.
    std::memcpy(&sentRate, record + 4, 8); // packed: symbol rate right after the type
    QCOMPARE(sentRate, 1e7);
}

void tst_Modulation::generatorResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    // The generate results have their own translation, apart from the one for create in
    // generatorObjectResults_data.
    QTest::newRow("-1") << -1 << -606;
    QTest::newRow("-2") << -2 << -607;
    QTest::newRow("0") << 0 << 0;
}

void tst_Modulation::generatorResults()
{
    QFETCH(int, result);
    QFETCH(int, status);
    ModFixture f;
    QVERIFY(f.ready);
    QCOMPARE(mod_open(&f.handle, nullptr), 0);
    // The generator exists by now, so of the three values the middle one decides the outcome.
    QVERIFY(f.setScript(7, result, 0));
    mod_dsss_params p{};
    mod_init_dsss(&f.handle, &p);
    QCOMPARE(mod_config_dsss(&f.handle, &p, &p), 0);
    int16_t *samples = nullptr;
    int32_t words = 0;
    double rate = 0;
    QCOMPARE(mod_generate_stream(&f.handle, 5, &samples, &words, &rate), status);
}

void tst_Modulation::closeReleasesTheGenerator()
{
    ModFixture f;
    QVERIFY(f.ready);
    // Closing reports -608 as long as the library was not loaded, even though the module is in
    // place.
    QCOMPARE(mod_close(&f.handle), -608); // never opened
    QCOMPARE(mod_open(&f.handle, nullptr), 0);
    QVERIFY(f.setScript(7, 0, -1));
    // A failed release must keep the generator, or the second close could not succeed once the
    // script lets it.
    QCOMPARE(mod_close(&f.handle), -605);
    QVERIFY(f.setScript(7, 0, 0));
    QCOMPARE(mod_close(&f.handle), 0);
}

void tst_Modulation::algorithmTypesNeedTheLibrary()
{
    ModFixture f;
    QVERIFY(f.ready);
    mod_stepsweep_params p{};
    mod_init_stepsweep(&f.handle, &p);
    p.span = 1e9;
    p.points = 100000;
    mod_stepsweep_params out{};
    QCOMPARE(mod_config_stepsweep(&f.handle, &p, &out), 0);
    // The step sweep is corrected without the library: the span is capped at 15.625 MHz and the
    // points at 15626, which is one each 1 kHz over that span (15625 steps).
    QCOMPARE(out.span, 15625000.0);
    QCOMPARE(out.points, 15626);
    int16_t *samples = nullptr;
    int32_t words = 0;
    double rate = 0;
    // The module is in the folder but mod_open was not called; generating does not load it by
    // itself.
    QCOMPARE(mod_generate_stream(&f.handle, 0, &samples, &words, &rate), -608);
}

void tst_Modulation::inHouseRatesAndSizes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("words");
    // At 256 samples a period, one period is 512 words. The buffer takes 32768 / 512 + 1 = 65
    // whole periods, 33280 words.
    QTest::newRow("AM 1 kHz") << "am" << 1e3 << 256000.0 << 33280;
    // 4 samples a period are 8 words, so 32768 / 8 + 1 = 4097 periods make 32776 words.
    QTest::newRow("AM 1 MHz") << "am" << 1e6 << 4e6 << 32776;
    // 196 samples are 392 words; 32768 / 392 rounds down to 83, and one more period gives 84.
    QTest::newRow("FM 1 kHz") << "fm" << 1e3 << 196000.0 << 392 * 84;
    QTest::newRow("PM 1 kHz") << "pm" << 1e3 << 196000.0 << 392 * 84;
}

void tst_Modulation::inHouseRatesAndSizes()
{
    QFETCH(QString, kind);
    QFETCH(double, frequency);
    QFETCH(double, rate);
    QFETCH(int, words);
    ModFixture f(nullptr);
    QVERIFY(f.ready);
    if (kind == "am") {
        mod_am_params p{};
        mod_init_am(&f.handle, &p);
        p.frequency = frequency;
        QCOMPARE(mod_config_am(&f.handle, &p, &p), 0);
    } else if (kind == "fm") {
        mod_fm_params p{};
        mod_init_fm(&f.handle, &p);
        p.frequency = frequency;
        QCOMPARE(mod_config_fm(&f.handle, &p, &p), 0);
    } else {
        mod_pm_params p{};
        mod_init_pm(&f.handle, &p);
        p.frequency = frequency;
        QCOMPARE(mod_config_pm(&f.handle, &p, &p), 0);
    }
    int16_t *samples = nullptr;
    int32_t count = 0;
    double used = 0;
    QCOMPARE(mod_generate_stream(&f.handle, 0, &samples, &count, &used), 0);
    QCOMPARE(used, rate);
    QCOMPARE(count, words);
    QVERIFY(samples);
    // Whole periods: the buffer repeats its first period.
    const int period = int(std::lround(2 * rate / frequency));
    // The first word of the last period, then its last word, so a buffer cut within a period
    // fails.
    QCOMPARE(samples[count - period], samples[0]);
    QCOMPARE(samples[count - 1], samples[period - 1]);
    if (kind == "am") {
        QCOMPARE(samples[0], int16_t(16384)); // sine at 0 with 50 % depth
        const int quarter = period / 4;       // the sine's crest: 1.5 x 16384
        QCOMPARE(samples[quarter], int16_t(24576));
        QCOMPARE(samples[quarter + 1], samples[quarter]); // I = Q
    } else {
        // FM and PM turn only the phase, so any I/Q pair lies on the full-scale circle; the margin
        // of 2 covers rounding to integers.
        const double magnitude = std::hypot(samples[2], samples[3]);
        QVERIFY(std::abs(magnitude - 32767) < 2);
    }
}

void tst_Modulation::pulseShape()
{
    ModFixture f(nullptr);
    QVERIFY(f.ready);
    // Width first, then period: on for half of every 2 microseconds.
    mod_pulse_params p{1e-6, 2e-6};
    QCOMPARE(mod_config_pulse(&f.handle, &p, &p), 0);
    QCOMPARE(p.width, 1e-6);
    QCOMPARE(p.period, 2e-6);
    int16_t *samples = nullptr;
    int32_t words = 0;
    double rate = 0;
    QCOMPARE(mod_generate_stream(&f.handle, 0, &samples, &words, &rate), 0);
    QCOMPARE(rate, 2e8);
    QCOMPARE(words, 800 * 164); // 400 samples a period, at least 131,072 words at this rate
    QCOMPARE(samples[0], int16_t(0));
    QCOMPARE(samples[2], int16_t(16384));
    QCOMPARE(samples[4], int16_t(32767));
    QCOMPARE(samples[2 * 199], int16_t(32767));
    QCOMPARE(samples[2 * 200], int16_t(16384));
    QCOMPARE(samples[2 * 201], int16_t(0));
    QCOMPARE(samples[2 * 399 + 1], int16_t(0));
}

void tst_Modulation::awgnRepeats()
{
    ModFixture f(nullptr);
    QVERIFY(f.ready);
    mod_awgn_params p{};
    mod_init_awgn(&f.handle, &p);
    // One millisecond at 5e7 samples a second gives the 50,000 samples expected below.
    p.duration = 0.001;
    QCOMPARE(mod_config_awgn(&f.handle, &p, &p), 0);
    int16_t *samples = nullptr;
    int32_t words = 0;
    double rate = 0;
    QCOMPARE(mod_generate_stream(&f.handle, 0, &samples, &words, &rate), 0);
    QCOMPARE(rate, 5e7);
    QCOMPARE(words, 2 * 50000); // one period of 50,000 samples is already above the minimum
    // Copied because the next call may reuse the buffer that `samples` points into.
    const std::vector<int16_t> first(samples, samples + words);
    QCOMPARE(mod_generate_stream(&f.handle, 0, &samples, &words, &rate), 0);
    QVERIFY(std::equal(first.begin(), first.end(), samples));
    // Standardised to about 6553 per component.
    double power = 0;
    for (int i = 0; i < 100000; ++i)
        power += double(first[size_t(i)]) * first[size_t(i)];
    QVERIFY(std::abs(std::sqrt(power / 100000) - 6553.4) < 100);
}

void tst_Modulation::multitoneRate()
{
    ModFixture f(nullptr);
    QVERIFY(f.ready);
    mod_multitone_params p{};
    mod_init_multitone(&f.handle, &p);
    p.toneCount = 4;
    p.activeCount = 4;
    p.spacing = 1e6;
    QCOMPARE(mod_config_multitone(&f.handle, &p, &p), 0);
    int16_t *samples = nullptr;
    int32_t words = 0;
    double rate = 0;
    QCOMPARE(mod_generate_stream(&f.handle, 0, &samples, &words, &rate), 0);
    // Tone count times spacing: 4 x 1e6.
    QCOMPARE(rate, 4e6);
    QCOMPARE(words, 2 * 65536);
    int16_t peak = 0;
    for (int32_t i = 0; i < words; ++i)
        peak = std::max<int16_t>(peak, int16_t(std::abs(samples[i])));
    QCOMPARE(peak, int16_t(32767));
}

void tst_Modulation::multitoneWithinOneStepOfEarlierSamples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("tones");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<int>("phaseMode");
    QTest::addColumn<int>("seed");
    QTest::addColumn<QVector<int>>("active");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("stride");
    // An empty `active` list stands for all tones. The strides keep about 2000 sample pairs a
    // file: 1279000 / 640, rounded up, is 1999.
    QTest::newRow("1024 tones, period 1279000") << "multitone_1024_tones.iq" << 1024 << 1e5 << 2 << 23 << QVector<int>()
                                                << 1279000 << 640;
    QTest::newRow("3 tones, period 30000") << "multitone_3_tones.iq" << 3 << 1e6 << 1 << 23 << QVector<int>() << 30000
                                           << 15;
    QTest::newRow("3 of 5 tones with the middle one, period 60000")
        << "multitone_3_of_5_tones.iq" << 5 << 1e6 << 1 << 5 << QVector<int>{0, 2, 4} << 60000 << 30;
    QTest::newRow("4 tones, power-of-two period") << "multitone_4_tones.iq" << 4 << 1e6 << 0 << 23 << QVector<int>()
                                                  << 65536 << 32;
}

// The files hold every stride-th sample pair of what the generator gave before
// it transformed every period length at once (tone by tone with a rotating
// phasor, or radix-2 for powers of two): rounding may differ, by one step at most.
void tst_Modulation::multitoneWithinOneStepOfEarlierSamples()
{
    QFETCH(QString, file);
    QFETCH(int, tones);
    QFETCH(double, spacing);
    QFETCH(int, phaseMode);
    QFETCH(int, seed);
    QFETCH(QVector<int>, active);
    QFETCH(int, period);
    QFETCH(int, stride);
    // A bare device object is enough: multitone needs neither a connected instrument nor the
    // algorithm library.
    device_object device;
    device_handle handle = &device;
    mod_multitone_params p{};
    mod_init_multitone(&handle, &p);
    p.toneCount = tones;
    p.spacing = spacing;
    p.phaseMode = uint8_t(phaseMode);
    p.seed = seed;
    p.activeCount = active.isEmpty() ? tones : int32_t(active.size());
    p.activeTones = active.isEmpty() ? nullptr : active.constData();
    QCOMPARE(mod_config_multitone(&handle, &p, &p), 0);
    int16_t *samples = nullptr;
    int32_t words = 0;
    double rate = 0;
    QCOMPARE(mod_generate_stream(&handle, 0, &samples, &words, &rate), 0);
    // The buffer holds exactly one period, so `period` also bounds the loop below.
    QCOMPARE(words, 2 * period);

    QFile earlier(TestSupport::sourcePath(QStringLiteral(DEVICEAPI_TEST_DATA "/") + file));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray bytes = earlier.readAll();
    const auto *expected = reinterpret_cast<const int16_t *>(bytes.constData());
    // Four bytes for each kept I/Q pair, rounding up because pair 0 is always kept. Checked before
    // the loop, which would otherwise read past a short file.
    QCOMPARE(bytes.size(), int((period + stride - 1) / stride) * 4);
    int worst = 0;
    // `t` walks the generated samples and `k` the kept pairs. The differences are taken as int, so
    // two int16 values far apart do not wrap.
    for (int t = 0, k = 0; t < period; t += stride, ++k)
        worst = std::max({worst, std::abs(samples[2 * t] - expected[2 * k]),
                          std::abs(samples[2 * t + 1] - expected[2 * k + 1])});
    // The largest difference is printed on failure, telling a rounding drift from a wrong signal.
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

QTEST_GUILESS_MAIN(tst_Modulation)
#include "tst_modulation.moc"
