/*
 * Checks the multitone synthesis from the bottom up: building the comb, choosing and phasing its
 * tones, planning a rate and period length, making the samples, and measuring their spectrum. The
 * first tests call free functions with a profile and a plan and compare the results with
 * hand-worked values, a slow direct sum or recorded fingerprints. The last ones use
 * MultitoneGenerator, which runs the same synthesis on a worker thread and publishes the newest
 * request. A counter passed along with a request tells a running synthesis that it has been
 * superseded, and both parts test that path.
 */
#include "fftwfaults.h"
#include "signalwait.h"
#include "threadstate.h"

#include <vyrn/modulation/generatedplayback.h>
#include <vyrn/multitone/multitonegenerator.h>
#include <vyrn/multitone/multitoneplan.h>
#include <vyrn/multitone/multitonesynthesis.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <complex>
#include <cstring>
#include <future>

#include <pthread.h>
#include <time.h>

using namespace MultitoneModule;

namespace {

constexpr double kPi = 3.14159265358979323846;
// A cancel is seen within milliseconds on an idle machine and was seen after 10 s on two
// busy cores: the bound on it only catches a cancel that is never seen.
constexpr qint64 kCancelNeverSeenMs = 60000;

// Fields not named here keep the defaults of the struct. Nothing is clamped, so normalisation()
// can pass in a count of 0.
MultitoneGeneratorProfile makeProfile(int count, double spacing, bool mask = false)
{
    MultitoneGeneratorProfile profile;
    profile.Count = count;
    profile.FreqSpacing = spacing;
    profile.EvenCountCenterToneMask = mask;
    return profile;
}

// The members are rate, samples in a period, words in a period, words in the payload and bytes in
// the payload. Payload and period are equally long here, so the period is not repeated.
MultitonePlan planFor(double rate, quint64 samples)
{
    return {rate, samples, 2 * samples, 2 * samples, 4 * samples};
}

// The words are copied inside the callback, so the result does not depend on the storage
// afterwards. Repetitions beyond the first period are cut off, and a cancelled result without
// words gives an empty vector.
QVector<qint16> periodWords(const MultitoneResult &result)
{
    QVector<qint16> words;
    result.payload.withStorageView([&](const short *data, quint64 count) {
        words = QVector<qint16>(data, data + std::min<quint64>(count, 2 * result.summary.sampleCount));
        return true;
    });
    return words;
}

// The period as a plain sum of the played tones' sinusoids at their bins, with the DC
// residue moved as the synthesis moves it, in long double.
std::vector<std::complex<long double>> directSum(const MultitoneGeneratorProfile &profile, const MultitonePlan &plan)
{
    const quint64 n = plan.sampleCount;
    const QVector<CandidateTone> candidates = buildCandidateTones(profile);
    const QVector<CandidateTone> played = playedTones(profile, candidates);
    // The phases also depend on the size of the full comb, not just on the tones that are played,
    // so the candidate count is passed separately.
    const QVector<double> phases = computeTonePhases(profile, played, candidates.size());
    std::vector<std::complex<long double>> x(n);
    std::complex<long double> dc = 0;
    for (int t = 0; t < played.size(); ++t) {
        // A tone goes to the nearest whole bin, as in the synthesis. For example, 1 MHz at 20 MHz
        // with 98304 samples is 4915.2 and becomes bin 4915.
        const qint64 bin = std::llround(double(n) * played[t].frequency / plan.sampleRate);
        // Negative bins move to the upper end: with 4096 samples at 8 MHz, -1 MHz is bin -512 and
        // becomes 3584. The second remainder is needed because C++ keeps the sign of the dividend.
        const quint64 k = quint64(((bin % qint64(n)) + qint64(n)) % qint64(n));
        if (played[t].latticeMultiple == 0)
            dc = std::polar<long double>(1, phases[t]);
        for (quint64 s = 0; s < n; ++s) {
            // Reducing k * s modulo n in integers keeps the angle within one turn before it
            // becomes a floating-point number, so precision does not fall towards the end of a
            // long period.
            const long double angle = 2 * 3.14159265358979323846264338327950L * ((k * s) % n) / n + phases[t];
            x[s] += std::complex<long double>(std::cos(angle), std::sin(angle));
        }
    }
    // Tones on bins other than 0 add up to nothing over a whole period, so apart from rounding the
    // mean is the centre tone. Subtracting the difference sets the mean to exactly that tone, or
    // to zero when it is not played.
    std::complex<long double> mean = 0;
    for (const auto &z : x)
        mean += z;
    mean /= (long double)n;
    for (auto &z : x)
        z -= mean - dc;
    return x;
}

} // namespace

// The tests of the free functions need no event loop and come first; those from generatorSettings
// on work with a MultitoneGenerator, and some of them wait for its thread.
class tst_MultitoneSynthesis : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void normalisation()
    {
        // Both values lie below their limits: the count rises to 2 and the spacing to 1000 Hz.
        MultitoneGeneratorProfile profile = makeProfile(0, 10);
        // Phase offsets are brought into one turn from zero up, so -π/2 becomes 3π/2.
        profile.FixedPhaseOffset = -kPi / 2;
        profile.NotchWidth = std::nan("");
        profile.PhaseMode = 7;
        MultitoneGeneratorProfile normal = normalizedProfile(profile);
        QCOMPARE(normal.Count, 2);
        QCOMPARE(normal.FreqSpacing, 1000.0);
        QCOMPARE(normal.NotchWidth, 0.0);
        QCOMPARE(normal.PhaseMode, 2);
        QVERIFY(std::abs(normal.FixedPhaseOffset - 3 * kPi / 2) < 1e-12);
        // This is the upper end: 5000 tones become 1024. A spacing that is not a number falls back
        // to the lowest spacing, so it cannot spread into the frequencies.
        profile.Count = 5000;
        profile.FreqSpacing = std::nan("");
        normal = normalizedProfile(profile);
        QCOMPARE(normal.Count, 1024);
        QCOMPARE(normal.FreqSpacing, 1000.0);
    }

    // An even comb without the mask has no tone at zero, so its multiples count half spacings: -3
    // times 0.5 MHz is -1.5 MHz. In the other combs they count whole spacings. Masking four tones
    // gives -2 to +1 MHz, which is lopsided, and the offset of 0.5 MHz centres it again. The mask
    // changes nothing for an odd count.
    void lattice_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("mask");
        QTest::addColumn<QVector<double>>("frequencies");
        QTest::addColumn<QVector<qint64>>("multiples");
        QTest::addColumn<double>("offset");
        QTest::newRow("odd") << 3 << false << QVector<double>{-1e6, 0, 1e6} << QVector<qint64>{-1, 0, 1} << 0.0;
        QTest::newRow("even") << 4 << false << QVector<double>{-1.5e6, -0.5e6, 0.5e6, 1.5e6}
                              << QVector<qint64>{-3, -1, 1, 3} << 0.0;
        QTest::newRow("even masked") << 4 << true << QVector<double>{-2e6, -1e6, 0, 1e6}
                                     << QVector<qint64>{-2, -1, 0, 1} << 0.5e6;
        QTest::newRow("odd masked") << 3 << true << QVector<double>{-1e6, 0, 1e6} << QVector<qint64>{-1, 0, 1} << 0.0;
    }
    void lattice()
    {
        QFETCH(int, count);
        QFETCH(bool, mask);
        QFETCH(QVector<double>, frequencies);
        QFETCH(QVector<qint64>, multiples);
        QFETCH(double, offset);
        const MultitoneGeneratorProfile profile = makeProfile(count, 1e6, mask);
        const QVector<CandidateTone> candidates = buildCandidateTones(profile);
        QCOMPARE(candidates.size(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(candidates[i].frequency, frequencies[i]);
            QCOMPARE(candidates[i].latticeMultiple, multiples[i]);
            QCOMPARE(candidates[i].index, i);
        }
        QCOMPARE(displayOffset(profile), offset);
        // The offset affects the displayed frequency alone. In the masked comb of four, tone 1 is
        // played at -1 MHz and shown at -0.5 MHz.
        const QVector<CandidateToneView> views = buildCandidateToneViews(candidates, {"1"}, offset);
        QCOMPARE(views[1].displayFrequency, frequencies[1] + offset);
        QVERIFY(views[1].enabled && !views[0].enabled);
    }

    void enabledLists()
    {
        const QVector<CandidateTone> three = buildCandidateTones(makeProfile(3, 1e6));
        int valid = -1;
        // Text that is no number and an index outside the comb are passed over, and the second "2"
        // counts once, so five entries give two valid tones.
        const std::vector<bool> mask = enabledToneMask(three, {"2", "x", "2", "9", "0"}, &valid);
        QCOMPARE(valid, 2);
        QCOMPARE(mask, (std::vector<bool>{true, false, true}));
        QCOMPARE(normalizeEnabledToneIndices({"2", "x", "2", "9", "0"}, three, false), QStringList({"0", "2"}));
        // The last argument says whether an empty list may stay empty. Without it an empty list
        // means the whole comb, and with it that no tone is played.
        QCOMPARE(normalizeEnabledToneIndices({}, three, false), QStringList({"0", "1", "2"}));
        QCOMPARE(normalizeEnabledToneIndices({}, three, true), QStringList());
        // Without candidates there is nothing an index could refer to, so the list comes back
        // empty.
        QCOMPARE(normalizeEnabledToneIndices({"1"}, {}, false), QStringList());

        // 3 -> 5 with tone 0 (-1 x s) alone enabled: it keeps its state at index 1, the
        // kept tones at 0 and +s stay off, the new outer tones start on.
        const QVector<CandidateTone> five = buildCandidateTones(makeProfile(5, 1e6));
        QCOMPARE(remapEnabledToneIndices({"0"}, three, five), QStringList({"0", "1", "4"}));
        // With no earlier comb there are no states to carry over, so the whole new comb starts
        // enabled.
        QCOMPARE(remapEnabledToneIndices({"0"}, {}, five), allToneIndices(five));
    }

    // The comb runs from -2 to +2 MHz. A notch of 1.5 MHz covers ±0.75 MHz and takes the centre
    // tone; one of 2 MHz ends exactly on the tones at ±1 MHz, which stay. The effective width is
    // the gap between the nearest tones left on both sides: 2.5 MHz removes three tones and leaves
    // a gap of 4 MHz. With no tone left the width is 0.
    void notch_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("kept");
        QTest::addColumn<double>("effective");
        QTest::newRow("none") << 0.0 << 5 << 0.0;
        QTest::newRow("narrow") << 1.5e6 << 4 << 2e6;
        QTest::newRow("exactly two tones apart") << 2e6 << 4 << 2e6;
        QTest::newRow("wider") << 2.5e6 << 2 << 4e6;
        QTest::newRow("wider than the comb") << 10e6 << 0 << 0.0;
    }
    void notch()
    {
        QFETCH(double, width);
        QFETCH(int, kept);
        QFETCH(double, effective);
        // Starting from -1 shows that the function writes the width even when there is no notch to
        // report.
        double reported = -1;
        const QVector<CandidateTone> left =
                removeNotchedTones(buildCandidateTones(makeProfile(5, 1e6)), width, 0, &reported);
        QCOMPARE(left.size(), kept);
        QCOMPARE(reported, effective);
    }

    void phases()
    {
        MultitoneGeneratorProfile profile = makeProfile(8, 1e6);
        profile.PhaseMode = Random;
        const QVector<CandidateTone> all = buildCandidateTones(profile);
        const QVector<double> random = computeTonePhases(profile, all, all.size());
        QCOMPARE(computeTonePhases(profile, all, all.size()), random);
        // Taking tones away leaves the phases of the others alone.
        const QVector<CandidateTone> some = selectEnabledTones(all, {"1", "6"});
        // A tone's random phase belongs to its index in the full comb, not to its place in the
        // list of played tones, so tones 1 and 6 keep the phases they had among all eight.
        QCOMPARE(computeTonePhases(profile, some, all.size()), (QVector<double>{random[1], random[6]}));
        for (double phase : random)
            QVERIFY(phase >= 0 && phase < 2 * kPi);
        QVERIFY(random[0] != random[1]);
        profile.Seed = 24;
        QVERIFY(computeTonePhases(profile, all, all.size()) != random);

        profile.PhaseMode = Parabolic;
        profile.FixedPhaseOffset = 0.5;
        const QVector<double> parabolic = computeTonePhases(profile, all, all.size());
        // For index 3 of 8 this is π · 3 · 2 / 8, about 2.356, plus the offset of 0.5, which gives
        // 2.856. The remainder keeps the result within one turn.
        QVERIFY(std::abs(parabolic[3] - std::fmod(kPi * 3 * 2 / 8 + 0.5, 2 * kPi)) < 1e-12);
        profile.PhaseMode = Fixed;
        // In fixed mode the offset itself is the phase of both tones.
        QCOMPARE(computeTonePhases(profile, some, all.size()), (QVector<double>{0.5, 0.5}));
    }

    void sparseSpectrumWrapsAndMerges()
    {
        // The last two numbers of an entry are its phase and its bin. In a transform of 8 points,
        // -3 wraps to 5 and so does 13, so two tones are folded into one that is already there.
        int merged = -1;
        const std::vector<SparseBin> bins =
                buildSparseSpectrum({{0, 0, 0, -3}, {0, 0, kPi / 2, 5}, {0, 0, 0, 13}, {0, 0, 0, 2}}, 8, &merged);
        QCOMPARE(bins.size(), size_t(2));
        QCOMPARE(merged, 2); // -3, 5 and 13 all land on bin 5
        // The result is sorted by bin, not by the order of the input.
        QCOMPARE(bins[0].bin, qint64(2));
        QCOMPARE(bins[1].bin, qint64(5));
        // The merged tones add as complex numbers: 1 and 1 at phase 0 and i at phase π/2 make 2 +
        // i.
        QVERIFY(std::abs(bins[1].value - std::complex<double>(2, 1)) < 1e-12);
    }

    // The samples against a plain sum of sinusoids, for transform layouts of every kind.
    void matchesDirectSum_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("phaseMode");
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint64>("samples");
        // The lengths are a power of two, 15000, 98304 (three times 32768) and the prime 65537,
        // which cannot be split into rows and columns. In the last three rows but the first of
        // them, 1 MHz does not fall on a whole bin, so the rounding to bins is tested as well.
        QTest::newRow("power of two") << 5 << int(Random) << 8e6 << quint64(4096);
        QTest::newRow("one row") << 3 << int(Parabolic) << 3e6 << quint64(15000);
        QTest::newRow("rows of a composite") << 7 << int(Random) << 20e6 << quint64(98304);
        QTest::newRow("prime, few tones") << 3 << int(Random) << 3e6 << quint64(65537);
        QTest::newRow("prime, many tones") << 101 << int(Random) << 300e6 << quint64(65537);
    }
    void matchesDirectSum()
    {
        QFETCH(int, count);
        QFETCH(int, phaseMode);
        QFETCH(double, rate);
        QFETCH(quint64, samples);
        MultitoneGeneratorProfile profile = makeProfile(count, 1e6);
        profile.PhaseMode = phaseMode;
        const MultitonePlan plan = planFor(rate, samples);
        QString error;
        const MultitoneResult result = generateMultitoneWaveform(profile, plan, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(result.summary.toneCount, count);
        const QVector<qint16> words = periodWords(result);
        QCOMPARE(quint64(words.size()), 2 * samples);

        const auto expected = directSum(profile, plan);
        long double largest = 0;
        for (const auto &z : expected)
            largest = std::max({largest, std::abs(z.real()), std::abs(z.imag())});
        const long double scale = 32767 / largest;
        long double worst = 0;
        for (quint64 s = 0; s < samples; ++s) {
            // Rounding to whole numbers alone costs up to half a step, so the limit leaves just a
            // thousandth of a step for errors in the transform.
            worst = std::max(worst, std::abs(words[int(2 * s)] - expected[s].real() * scale));
            worst = std::max(worst, std::abs(words[int(2 * s + 1)] - expected[s].imag() * scale));
        }
        QVERIFY2(worst <= 0.5 + 1e-3, qPrintable(QStringLiteral("max error %1 LSB").arg(double(worst))));
        QVERIFY(std::abs(result.summary.scale - double(scale)) < 1e-9 * double(scale));
    }

    // FNV-1a over the period's words, and over the bits of its peak and RMS magnitudes:
    // any change to a sample's bits, or to how the summary measures them, shows.
    void samplesKeepTheirBits_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint64>("samples");
        QTest::addColumn<quint64>("fingerprint");
        QTest::addColumn<quint64>("summaryFingerprint");
        // These values were taken from the synthesis itself, so they say that the samples are
        // unchanged, not that they are right; matchesDirectSum covers that. A change that rounds a
        // single sample differently fails here while still passing there.
        QTest::newRow("power of two") << 5 << 8e6 << quint64(4096) << Q_UINT64_C(0xae760445846f2325)
                                      << Q_UINT64_C(0x40eae9d6fdb2d772);
        QTest::newRow("blocks of rows") << 7 << 20e6 << quint64(98304) << Q_UINT64_C(0x537131a3e0301eff)
                                        << Q_UINT64_C(0xfcb912d4183df5cb);
        // The product is 1065023 samples, an odd length made of two primes.
        QTest::newRow("rows past a twiddle refresh") << 9 << 30e6 << quint64(1031 * 1033)
                                                     << Q_UINT64_C(0xb894db1c9ab5a095) << Q_UINT64_C(0x32a59084c55d5224);
        QTest::newRow("prime, one column") << 3 << 3e6 << quint64(65537) << Q_UINT64_C(0x88b86e08c688251)
                                           << Q_UINT64_C(0xe8dccc4406162503);
        QTest::newRow("prime, one transform") << 101 << 300e6 << quint64(65537) << Q_UINT64_C(0xe98fd786bb20c7e8)
                                              << Q_UINT64_C(0x443ec33e11b2bb63);
    }
    void samplesKeepTheirBits()
    {
        QFETCH(int, count);
        QFETCH(double, rate);
        QFETCH(quint64, samples);
        QFETCH(quint64, fingerprint);
        QFETCH(quint64, summaryFingerprint);
        MultitoneGeneratorProfile profile = makeProfile(count, 1e6);
        profile.PhaseMode = Random;
        QString error;
        const MultitoneResult result = generateMultitoneWaveform(profile, planFor(rate, samples), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QVector<qint16> words = periodWords(result);
        QCOMPARE(quint64(words.size()), 2 * samples);
        quint64 hash = Q_UINT64_C(14695981039346656037);
        for (const qint16 word : words) {
            // The low byte comes first by explicit shifts, so the hash does not depend on the byte
            // order of the machine. The cast to quint16 keeps the sign of a negative word out of
            // the shift.
            for (const quint8 byte : {quint8(quint16(word)), quint8(quint16(word) >> 8)})
                hash = (hash ^ byte) * Q_UINT64_C(1099511628211);
        }
        QCOMPARE(hash, fingerprint);
        hash = Q_UINT64_C(14695981039346656037);
        for (const double value : {result.summary.peakMagnitude, result.summary.rmsMagnitude}) {
            quint64 bits = 0;
            // The bits of the double are hashed, so a change in its last place shows, which a
            // comparison with a tolerance would let through.
            std::memcpy(&bits, &value, sizeof bits);
            for (int byte = 0; byte < 8; ++byte)
                hash = (hash ^ ((bits >> (8 * byte)) & 0xff)) * Q_UINT64_C(1099511628211);
        }
        QCOMPARE(hash, summaryFingerprint);
    }

    // N tones in step reach a peak of N over an RMS of √N, so the crest factor is √N: 1.414 for
    // two tones and 8 for 64. Parabolic phases spread the peaks, and the same 64 tones must stay
    // at 2.5 or below.
    void crestFactor_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("phaseMode");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("one tone") << 1 << int(Fixed) << 1.0 << 1.0;
        QTest::newRow("two aligned") << 2 << int(Fixed) << std::sqrt(2.0) << std::sqrt(2.0);
        QTest::newRow("64 aligned") << 64 << int(Fixed) << 8.0 << 8.0;
        QTest::newRow("64 parabolic") << 64 << int(Parabolic) << 1.0 << 2.5;
    }
    void crestFactor()
    {
        QFETCH(int, count);
        QFETCH(int, phaseMode);
        QFETCH(double, low);
        QFETCH(double, high);
        MultitoneGeneratorProfile profile = makeProfile(std::max(count, 2), 1e3);
        profile.PhaseMode = phaseMode;
        // A comb has at least two tones, so the single tone is made by enabling tone 1 alone out
        // of two, in discrete mode.
        if (count == 1) { // one tone off the centre
            profile.DiscreteKeepToneMode = true;
            profile.EnabledToneIndices = QStringList{"1"};
        }
        // A bin is 1.024 MHz / 16384 = 62.5 Hz wide, so the tones on the 500 Hz half-spacing
        // lattice fall on whole bins and the crest factors come out exact.
        const MultitoneResult result = generateMultitoneWaveform(profile, planFor(1.024e6, 16384), nullptr);
        QCOMPARE(result.summary.toneCount, count);
        QVERIFY2(result.summary.crestFactor >= low - 1e-9 && result.summary.crestFactor <= high + 1e-9,
                 qPrintable(QString::number(result.summary.crestFactor)));
        const QVector<qint16> words = periodWords(result);
        int loudest = 0;
        for (qint16 w : words)
            loudest = std::max(loudest, std::abs(int(w)));
        QCOMPARE(loudest, 32767);
    }

    // The notch's bins carry nothing but rounding: a forward transform of the output.
    void notchLeavesNoEnergy()
    {
        MultitoneGeneratorProfile profile = makeProfile(9, 1e6);
        profile.PhaseMode = Random;
        // Half the width is 2.25 MHz, so the tones at ±3 and ±4 MHz remain and the gap between the
        // inner two is 6 MHz.
        profile.NotchWidth = 4.5e6; // takes out -2 .. +2 MHz
        const quint64 n = 4096;
        const MultitoneResult result = generateMultitoneWaveform(profile, planFor(16.384e6, n), nullptr);
        QCOMPARE(result.summary.toneCount, 4);
        QCOMPARE(result.summary.effectiveNotchWidth, 6e6);
        const QVector<qint16> words = periodWords(result);
        std::vector<std::complex<double>> x(n);
        for (quint64 s = 0; s < n; ++s)
            x[s] = {double(words[int(2 * s)]), double(words[int(2 * s + 1)])};
        // This transform works on powers of two, which is why the period has 4096 samples.
        QVERIFY(fftRadix2InPlace(x, false));
        const double tone = std::abs(x[size_t(3 * 250)]); // +3 MHz, 250 bins per MHz
        // Four equal tones cannot add up to more than four times one of them, so at full scale
        // each has at least a quarter of 32767. The transform sums n samples without dividing by
        // n, hence the factor n.
        QVERIFY(tone > 0.2 * 32767 * n);
        for (int bin = -2 * 250; bin <= 2 * 250; ++bin) {
            // Negative bins sit at the upper end of the transform: -500 is read at 3596.
            const double level = std::abs(x[size_t((bin + qint64(n)) % qint64(n))]);
            QVERIFY2(level < 1e-4 * tone, qPrintable(QStringLiteral("bin %1: %2").arg(bin).arg(level / tone)));
        }
    }

    void failuresAndSilence()
    {
        QString error = QStringLiteral("stale");
        // A period of one sample is refused, and so, in the next call, is a payload of 100 words
        // that is shorter than the 200 words of its period.
        MultitoneResult result = generateMultitoneWaveform(makeProfile(3, 1e6), {3e6, 1, 2, 2, 4}, &error);
        QCOMPARE(error, QStringLiteral("Multitone generation plan is invalid"));
        QCOMPARE(result.payload.wordCount(), quint64(0));
        result = generateMultitoneWaveform(makeProfile(3, 1e6), {3e6, 100, 200, 100, 200}, &error);
        QCOMPARE(error, QStringLiteral("Multitone generation plan is invalid"));

        // A transform FFTW will not plan fails the period in FFTW's words, on whichever
        // thread asks (a size planned nowhere else in this program).
        {
            FftwFaults::Fault fault(FftwFaults::noPlan);
            result = generateMultitoneWaveform(makeProfile(3, 1e6), planFor(3e6, 30006), &error);
        }
        // The message names the size of the transform that failed, 15003 points, which is half the
        // period of 30006 samples.
        QCOMPARE(error, QStringLiteral("FFTW could not plan a transform of 15003 points"));
        QCOMPARE(result.payload.wordCount(), quint64(0));

        // Nothing enabled in discrete mode: a silent period of the planned length.
        MultitoneGeneratorProfile silent = makeProfile(3, 1e6);
        silent.DiscreteKeepToneMode = true;
        // In discrete mode an empty list is a valid choice meaning that no tone is played, so the
        // synthesis reports no error. The payload still gets its planned 33000 words, 55 periods
        // of 600.
        silent.EnabledToneIndices = QStringList();
        result = generateMultitoneWaveform(silent, {3e6, 300, 600, 33000, 66000}, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(result.summary.toneCount, 0);
        QCOMPARE(result.summary.scale, 0.0);
        QCOMPARE(result.summary.crestFactor, 0.0);
        QCOMPARE(result.payload.wordCount(), quint64(33000));
        QVERIFY(!periodWords(result).contains(qint16(1)));

        // The period is repeated up to the download length.
        result = generateMultitoneWaveform(makeProfile(3, 1e6), {3e6, 300, 600, 32400, 64800}, &error);
        // The whole payload is copied here, because periodWords() would cut it after the first
        // period. It holds 32400 words, 54 periods, and the last one starts at word 600 · 53.
        QVector<qint16> all;
        result.payload.withStorageView([&](const short *d, quint64 c) {
            all = QVector<qint16>(d, d + c);
            return true;
        });
        QCOMPARE(all.mid(600 * 53, 600), all.mid(0, 600));

        // The counter already stands at 5 while the request carries 4, so the work is superseded
        // from the start. That is no failure: the error stays empty and so does the result.
        std::atomic<quint64> counter{5};
        result = generateMultitoneWaveform(makeProfile(3, 1e6), planFor(3e6, 30000), &error, {&counter, 4});
        QVERIFY(error.isEmpty());
        QCOMPARE(result.payload.wordCount(), quint64(0));
        QCOMPARE(result.summary.sampleCount, quint64(0));
    }

    void cancellationStopsMidSynthesis()
    {
        MultitoneGeneratorProfile profile = makeProfile(1024, 1e3);
        std::atomic<quint64> counter{1};
        const quint64 n = quint64(1) << 23;
        QElapsedTimer clock;
        std::promise<clockid_t> started;
        // The launch policy forces a separate thread. The future is declared after the profile,
        // the counter and the promise, so when a check returns early its destructor waits for the
        // synthesis before those are destroyed.
        auto done = std::async(std::launch::async, [&] {
            clockid_t cpu;
            // This clock counts the processor time of the worker alone. It is handed over before
            // the synthesis starts, so the test can watch the progress from outside.
            pthread_getcpuclockid(pthread_self(), &cpu);
            started.set_value(cpu);
            return generateMultitoneWaveform(profile, planFor(2.56e6 * 8, n), nullptr, {&counter, 1});
        });
        // Superseded once the synthesis has worked 50 ms by its own thread's clock, far
        // into it however busy the machine is; the whole of it takes seconds of that clock.
        const clockid_t worker = started.get_future().get();
        const auto workedMs = [worker] {
            timespec t{};
            clock_gettime(worker, &t);
            return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
        };
        // The wait of 1 ms doubles as the pause between two looks. Readiness is asked first, so
        // the worker's clock is not read once the result is there.
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && workedMs() < 50) {
        }
        // Without this check a synthesis that had already finished would make the test measure
        // nothing.
        QVERIFY2(done.wait_for(std::chrono::seconds(0)) != std::future_status::ready,
                 "the synthesis ended before it was superseded");
        // The clock starts before the counter moves, so the time includes the whole delay until
        // the worker notices.
        clock.start();
        ++counter;
        const MultitoneResult result = done.get();
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(result.payload.wordCount(), quint64(0));
        // The empty result shows the synthesis stopped part-way.
        qInfo().noquote() << QStringLiteral("cancel seen after %1 ms").arg(elapsed);
        QVERIFY2(elapsed < kCancelNeverSeenMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    }

    void spectrum()
    {
        // One full-scale tone at +1/8 of the rate.
        MultitoneGeneratorProfile profile = makeProfile(3, 1e6);
        // Tone 2 of three is the one at +1 MHz; the other two are off, so it takes the whole
        // range.
        profile.DiscreteKeepToneMode = true;
        profile.EnabledToneIndices = QStringList{"2"};
        const MultitoneResult result = generateMultitoneWaveform(profile, planFor(8e6, 64), nullptr);
        const QVector<qint16> words = periodWords(result);
        // 64 samples are read cyclically into the 512-point segment.
        const MultitoneSpectrum spectrum = estimateMultitoneSpectrum(words.constData(), quint64(words.size()), 8e6);
        QCOMPARE(spectrum.pointCount, 512);
        QCOMPARE(spectrum.fftLength, 512);
        QCOMPARE(spectrum.frequencies.size(), 512);
        // The axis includes both ends, from minus half the rate to plus half the rate.
        QCOMPARE(spectrum.frequencies.first(), -4e6);
        QCOMPARE(spectrum.frequencies.last(), 4e6);
        // One of the 512 bins is 15625 Hz wide, which makes a resolution of about 29455 Hz.
        QVERIFY(std::abs(spectrum.resolutionBandwidth - 1.8851 * 8e6 / 512) < 1e-6);
        const int peak = int(std::max_element(spectrum.levels.begin(), spectrum.levels.end()) - spectrum.levels.begin());
        // Zero frequency is point 256, and an eighth of 512 points further on is 320.
        QCOMPARE(peak, 256 + 64);
        // Levels are relative to full scale, so a single tone that fills the range reads about 0
        // dB.
        QVERIFY(std::abs(spectrum.levels[peak]) < 0.1);
        QVERIFY(spectrum.levels[100] < -100);

        // Input that cannot be measured gives an empty spectrum: a single sample, then 5 words,
        // which split the last I/Q pair, then a rate of zero.
        const qint16 one[2] = {100, 100};
        QVERIFY(estimateMultitoneSpectrum(one, 2, 8e6).levels.isEmpty());
        QVERIFY(estimateMultitoneSpectrum(words.constData(), 5, 8e6).levels.isEmpty());
        QVERIFY(estimateMultitoneSpectrum(words.constData(), 128, 0).levels.isEmpty());
    }

    // The lowest rate is 2.5 times the highest tone frequency, and the step is the largest
    // frequency of which all played tones are multiples. Three tones reach 1 MHz and need 2.5 MHz.
    // Tones at 2 and 4 MHz need 10 MHz, and their common step is 2 MHz, not the spacing of 1 MHz.
    void planRequirements_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("discrete");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("step");
        QTest::newRow("three tones") << 3 << false << QStringList() << 2.5e6 << 1e6;
        // The outer tones lie at ±1.5 MHz, so 3.75 MHz is needed; the tones are odd multiples of
        // 0.5 MHz, which makes that the step.
        QTest::newRow("four tones, half-spacing lattice") << 4 << false << QStringList() << 3.75e6 << 0.5e6;
        // Multiples 2 and 4 of count 9 are indices 6 and 8.
        QTest::newRow("common factor") << 9 << true << QStringList{"6", "8"} << 10e6 << 2e6;
        // With no tone played there is no lower limit on the rate, and the step falls back to the
        // spacing.
        QTest::newRow("nothing played") << 9 << true << QStringList() << 0.0 << 1e6;
    }
    void planRequirements()
    {
        QFETCH(int, count);
        QFETCH(bool, discrete);
        QFETCH(QStringList, enabled);
        QFETCH(double, minimum);
        QFETCH(double, step);
        MultitoneGeneratorProfile profile = makeProfile(count, 1e6);
        profile.DiscreteKeepToneMode = discrete;
        profile.EnabledToneIndices = enabled;
        // The namespace has to be written out, since the plain name would find this test method
        // instead of the function.
        const PlanRequirements r = MultitoneModule::planRequirements(profile);
        QCOMPARE(r.minimumSampleRate, minimum);
        QCOMPARE(r.fundamentalStep, step);
    }

    void periodLength_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("step");
        QTest::addColumn<quint64>("capacity");
        QTest::addColumn<quint64>("samples");
        QTest::addColumn<bool>("exact");
        // The length aims at 10 ms and has to hold whole cycles of the step. A cycle of 1 MHz at 3
        // MHz takes 3 samples, and 30000 is a multiple of 3.
        QTest::newRow("10 ms, a multiple of 3") << 3e6 << 1e6 << quint64(32768000) << quint64(30000) << true;
        // A cycle takes 1024 samples, a power of two, so the length may be one as well: 16384 is
        // the first above the 10240 samples of 10 ms.
        QTest::newRow("power-of-two denominator") << 1.024e6 << 1e3 << quint64(32768000) << quint64(16384) << true;
        // 3.2 MHz over 1 MHz is 16/5, so the period closes after 16 samples. The next power of two
        // above 32000 is 32768, which holds exactly 10240 cycles.
        QTest::newRow("power of two above 10 ms") << 3.2e6 << 1e6 << quint64(32768000) << quint64(32768) << true;
        QTest::newRow("1e8 rounds 10 ms up") << 1e8 << 4e7 << quint64(32768000) << quint64(1000000) << true;
        // 10 ms do not fit, so the length goes down to 19998, a multiple of 3 within the 20000
        // samples available.
        QTest::newRow("short capacity") << 3e6 << 1e6 << quint64(20000) << quint64(19998) << true;
        // The ratio involves π, so no length closes the period exactly. A power of two is returned
        // all the same, and the flag tells the caller that it does not match.
        QTest::newRow("no whole period") << 1e6 << 1e6 / kPi << quint64(100000) << quint64(16384) << false;
        // From 1e8 on the inexact length is longer: 65536 is the largest power of two within
        // 100000, while the next row, slightly slower, gets 16384.
        QTest::newRow("no whole period at 1e8") << 1e8 << 1e8 / kPi << quint64(100000) << quint64(65536) << false;
        QTest::newRow("just below 1e8") << 0.999e8 << 0.999e8 / kPi << quint64(100000) << quint64(16384) << false;
        QTest::newRow("no rate") << 0.0 << 1e6 << quint64(100) << quint64(0) << false;
    }
    void periodLength()
    {
        QFETCH(double, rate);
        QFETCH(double, step);
        QFETCH(quint64, capacity);
        QFETCH(quint64, samples);
        QFETCH(bool, exact);
        // The flag starts as the opposite of what is expected, so the test fails if the function
        // leaves it untouched.
        bool matched = !exact;
        QCOMPARE(periodSampleCount(rate, step, capacity, &matched), samples);
        QCOMPARE(matched, exact);
    }

    // A profile and the device's abilities go in, and a complete plan or a refusal comes out. The
    // 200 masked tones used further down reach 100 MHz and would need 250 MHz, more than the
    // default device offers.
    void resolvePlan()
    {
        const Core::PlaybackCapabilities defaults = GeneratedPlayback::effectivePlaybackCapabilities({});
        PlanResolution resolution = resolveMultitonePlan(makeProfile(3, 1e6), defaults);
        QVERIFY(resolution.valid);
        // 30000 samples make 60000 words, which are also the whole payload, and 120000 bytes.
        QCOMPARE(resolution.plan, (MultitonePlan{3e6, 30000, 60000, 60000, 120000}));

        // A rate that is no multiple of the step, whose period still closes.
        Core::PlaybackCapabilities discrete = defaults;
        // The continuous ranges are cleared first, so 3.2 MHz is the one rate on offer and the
        // resolver cannot choose 3 MHz.
        discrete.sampleRates = {};
        discrete.sampleRates.discreteRates = {3.2e6};
        resolution = resolveMultitonePlan(makeProfile(3, 1e6), discrete);
        QVERIFY(resolution.valid);
        QCOMPARE(resolution.plan.sampleRate, 3.2e6);
        QCOMPARE(resolution.plan.sampleCount, quint64(32768));

        // Too fast for the device, or a memory too small for any period.
        QVERIFY(!resolveMultitonePlan(makeProfile(200, 1e6, true), defaults).valid);
        Core::PlaybackCapabilities tiny = defaults;
        // Four bytes hold a single sample, too short for a period.
        tiny.maxPayloadBytes = 4;
        QVERIFY(!resolveMultitonePlan(makeProfile(3, 1e6), tiny).valid);
        Core::PlaybackCapabilities unaligned = defaults;
        // An alignment of zero is refused; it does not stand for a device without alignment rules.
        unaligned.alignmentBytes = 0;
        QVERIFY(!resolveMultitonePlan(makeProfile(3, 1e6), unaligned).valid);
    }

    void lowestRate()
    {
        Core::SampleRateDomain domain;
        // The range is written with its ends swapped and must still be read as 5 to 10 MHz.
        domain.ranges = {{10e6, 5e6}};
        domain.discreteRates = {2e6, 20e6};
        QCOMPARE(lowestRateInRange(domain, 1e6, 30e6), std::optional<double>(2e6));
        // The discrete 2 MHz is too low here, so the lower end of the range wins. From 11 MHz on
        // the range is passed, and the discrete 20 MHz follows.
        QCOMPARE(lowestRateInRange(domain, 3e6, 30e6), std::optional<double>(5e6));
        QCOMPARE(lowestRateInRange(domain, 11e6, 30e6), std::optional<double>(20e6));
        QVERIFY(!lowestRateInRange(domain, 21e6, 30e6));
        // Limits in the wrong order and a limit that is not a number give no rate instead of an
        // arbitrary one.
        QVERIFY(!lowestRateInRange(domain, 5e6, 1e6));
        QVERIFY(!lowestRateInRange(domain, std::nan(""), 1e6));
    }

    // At 125 MHz the highest tone may lie at 125 / 2.5 = 50 MHz, so 101 tones fit from -50 to +50.
    // A 102nd would widen the comb to ±50.5 MHz without the mask, or to -51 MHz with it. The first
    // needs 126.25 MHz, the second 127.5 MHz, which is why the two rows at 126.25 MHz differ.
    void maximumComb_data()
    {
        QTest::addColumn<double>("spacing");
        QTest::addColumn<bool>("mask");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("count");
        QTest::newRow("125 MHz") << 1e6 << false << 125e6 << 101;
        QTest::newRow("125 MHz, mask") << 1e6 << true << 125e6 << 101;
        QTest::newRow("odd d, mask") << 1e6 << true << 126.25e6 << 101;
        QTest::newRow("odd d") << 1e6 << false << 126.25e6 << 102;
        // The result does not fall below two tones, even at a rate where those two would not fit.
        QTest::newRow("at least two") << 1e6 << false << 1e6 << 2;
        QTest::newRow("at most 1024") << 1e3 << false << 125e6 << 1024;
    }
    void maximumComb()
    {
        QFETCH(double, spacing);
        QFETCH(bool, mask);
        QFETCH(double, rate);
        QFETCH(int, count);
        QCOMPARE(maximumToneCount(spacing, mask, rate), count);
    }

    void maximumSpacing()
    {
        // Without the mask the outer of four tones lies 1.5 spacings out and needs 3.75 spacings
        // of rate. With the mask it lies 2 out and needs 5, which gives 25 MHz.
        QVERIFY(std::abs(maximumFreqSpacing(4, false, 125e6) - 125e6 / 3.75) < 1e-3);
        QCOMPARE(maximumFreqSpacing(4, true, 125e6), 25e6);
        QCOMPARE(maximumFreqSpacing(200, true, 125e6), 500e3);
        // A count of 1 is treated as the smallest comb of two, whose tones lie half a spacing out:
        // 125 MHz / 1.25 is 100 MHz.
        QCOMPARE(maximumFreqSpacing(1, false, 125e6), 100e6);
    }

    // --- the generator ---

    void generatorSettings()
    {
        MultitoneGenerator generator;
        QSignalSpy counts(&generator, &MultitoneGenerator::countChanged);
        // The count is raised to 2, which it already is, so no signal follows. Of the two calls
        // with 3, the first one alone changes something, which leaves a single signal.
        generator.setCount(1);
        QCOMPARE(generator.count(), 2);
        generator.setCount(3);
        generator.setCount(3);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(generator.enabledToneIndices(), QStringList({"0", "1", "2"}));
        generator.setFreqSpacing(5);
        QCOMPARE(generator.freqSpacing(), 1000.0);

        // Outside discrete mode an empty list selects the whole comb. The same call after the mode
        // is switched on leaves nothing enabled, so the order of these lines matters.
        generator.setEnabledToneIndices({});
        QCOMPARE(generator.enabledToneIndices(), QStringList({"0", "1", "2"}));
        generator.setDiscreteKeepToneMode(true);
        generator.setEnabledToneIndices({});
        QCOMPARE(generator.enabledToneIndices(), QStringList());
        generator.setDiscreteKeepToneMode(false);
        generator.setDiscreteKeepToneMode(true); // nothing listed: the whole comb
        QCOMPARE(generator.enabledToneIndices(), QStringList({"0", "1", "2"}));

        // A count change keeps the states of the tones that stay.
        generator.setEnabledToneIndices({"0"});
        generator.setCount(5);
        QCOMPARE(generator.enabledToneIndices(), QStringList({"0", "1", "4"}));
    }

    void generatorProfileJson()
    {
        MultitoneGenerator generator;
        // Missing fields take the profile's own fallback values, such as a spacing of 1000 Hz, and
        // not whatever the generator held before.
        generator.setProfileJson({});
        MultitoneGeneratorProfile p = generator.profile();
        QCOMPARE(p.PhaseMode, 0);
        QCOMPARE(p.Seed, 0u);
        QCOMPARE(p.Count, 2);
        QCOMPARE(p.FreqSpacing, 1000.0);
        QVERIFY(p.DiscreteKeepToneMode && !p.EvenCountCenterToneMask);
        QCOMPARE(p.EnabledToneIndices, QStringList({"0", "1"}));

        QJsonObject json = generator.profileJson();
        QCOMPARE(json.keys().size(), 9);
        json[QStringLiteral("Count")] = 5;
        json[QStringLiteral("Seed")] = 77;
        json[QStringLiteral("DiscreteKeepToneMode")] = false;
        // Discrete mode is off in the same object, so the empty list is filled up with the five
        // tones of the new count.
        json[QStringLiteral("EnabledToneIndices")] = QJsonArray();
        json[QStringLiteral("FixedPhaseOffset")] = -kPi;
        generator.setProfileJson(json);
        p = generator.profile();
        QCOMPARE(p.Count, 5);
        QCOMPARE(p.Seed, 77u);
        QVERIFY(!p.DiscreteKeepToneMode);
        QCOMPARE(p.EnabledToneIndices, QStringList({"0", "1", "2", "3", "4"}));
        QVERIFY(std::abs(p.FixedPhaseOffset - kPi) < 1e-12);
        QCOMPARE(generator.profileJson()[QStringLiteral("EnabledToneIndices")].toArray().size(), 5);
    }

    void generatorPublishesTheNewestPlan()
    {
        MultitoneGenerator generator;
        TestSupport::SignalCounter errors(&generator, &MultitoneGenerator::lastErrorChanged);
        // Its worker thread starts with the first synthesis asked for.
        QVERIFY(TestSupport::waitForTurn());
        QCOMPARE(errors.count(), 0); // idle until asked
        // A request without a plan fails on the worker thread, so the error is waited for.
        generator.requestRegeneration(); // no plan yet
        QTRY_COMPARE(generator.lastError(), QStringLiteral("Multitone generation plan is invalid"));
        QCOMPARE(generator.status(), 0);
        // The counter is attached after the failed request, so the count checked further down
        // starts from zero.
        TestSupport::SignalCounter status(&generator, &MultitoneGenerator::statusChanged);

        generator.setCount(1024);
        generator.setFreqSpacing(1000);
        // This plan of 4194304 samples is replaced by the next line at once. Its result must be
        // dropped, or the sample count would not end at 30000.
        generator.setPlan(planFor(4.096e6, quint64(1) << 22));
        generator.setPlan(planFor(3e6, 30000));
        QTRY_COMPARE(generator.status(), 1);
        QCOMPARE(generator.sampleCount(), qulonglong(30000));
        QCOMPARE(generator.sampleRate(), 3e6);
        QVERIFY(generator.powerMetrics().valid);
        QCOMPARE(generator.spectrum().pointCount, 512);
        QCOMPARE(generator.summary().toneCount, 1024);
        // Where a later publication would come.
        QVERIFY(TestSupport::waitForThreadsToSettle(QStringLiteral("MultitoneGeneratorThread")));
        QCOMPARE(generator.payload().wordCount(), quint64(60000));
        QCOMPARE(status.count(), 3); // one per request, one for the only publication

        // A new request releases the published words for every holder.
        const Core::PlaybackPayload held = generator.payload();
        status.clear();
        generator.requestRegeneration();
        // The words are gone as soon as the request returns, even for a copy taken before it, so a
        // holder has to be ready to find the storage empty.
        QVERIFY(!held.hasStorage());
        // Status 0 is told at once, on the caller's thread; the short regeneration may
        // already have told its 1 from the worker.
        QVERIFY(!status.isEmpty());
        QTRY_COMPARE(generator.status(), 1);

        QString error;
        // This synthesises directly for the caller, with the current plan, and does not publish:
        // the result is a payload of its own, distinct from the generator's.
        const MultitoneResult now = generator.generateNow(&error);
        QVERIFY(error.isEmpty());
        QCOMPARE(now.payload.wordCount(), quint64(60000));
        QVERIFY(now.payload != generator.payload());
    }

    void generatorDestroyedMidSynthesis()
    {
        auto generator = std::make_unique<MultitoneGenerator>();
        generator->init(); // plans from here on are synthesised at once
        generator->setCount(1024);
        generator->setFreqSpacing(1000);
        // 8388608 samples with 1024 tones keep the worker busy long enough for the generator to be
        // destroyed in the middle of the work.
        generator->setPlan(planFor(4.096e6 * 2, quint64(1) << 23));
        // A short wait lets the worker get into the synthesis, so the destructor below has
        // something to interrupt.
        QTest::qWait(30);
        QElapsedTimer clock;
        clock.start();
        // The destructor has to supersede the running work and join the thread before it returns,
        // which is what the time below measures.
        generator.reset();
        qInfo().noquote() << QStringLiteral("destroyed after %1 ms").arg(clock.elapsed());
        QVERIFY2(clock.elapsed() < kCancelNeverSeenMs, qPrintable(QString::number(clock.elapsed()))); // joins, never hangs
    }
};

// No widgets are used here, so a QCoreApplication is enough and the program runs without a
// display. It still provides the event loop that the waiting macros turn.
QTEST_GUILESS_MAIN(tst_MultitoneSynthesis)
#include "tst_multitonesynthesis.moc"
