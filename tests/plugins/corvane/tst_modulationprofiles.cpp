/*
 * Pins down how digital, DSSS and OFDM settings are forced into range, how output sizes are
 * estimated, and how profiles convert to and from JSON. The clamp tests start from a default
 * record, change the fields under test, run the normalising function and compare the result.
 * Functions ending in _data fill a table, and Qt Test runs the function of the same name once for
 * each row. Expected values are written out as numbers, so a changed limit or default in the
 * profiles has to be changed here too.
 */
#include <corvane/profiles/digitalprofile.h>
#include <corvane/profiles/dsssprofile.h>
#include <corvane/profiles/ofdmprofile.h>
#include <corvane/profiles/stepestimatedsize.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Every ordered comparison with NaN is false, so a plain minimum or maximum can let it through;
// the cases using it check that a finite value comes out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr quint64 kAllOnes = std::numeric_limits<quint64>::max();

DigitalModule::DigitalModParams digital()
{
    DigitalModule::DigitalModParams p;
    DigitalModule::defaultParams(&p);
    return p;
}

DsssModule::DsssParams dsss()
{
    DsssModule::DsssParams p;
    DsssModule::defaultParams(&p);
    return p;
}

} // namespace

class tst_ModulationProfiles : public QObject
{
    Q_OBJECT

private slots:
    void defaultsMatchTheProfiles()
    {
        const DigitalModule::DigitalModParams d = digital();
        QCOMPARE(d.modulationType, 11);
        QCOMPARE(d.pn, 15);
        QCOMPARE(d.filterLength, 16);
        QCOMPARE(DigitalModule::makeDigitalModParams(DigitalModule::DigitalProfile()).filterAlpha, d.filterAlpha);
        QCOMPARE(dsss().code, 5);
        QCOMPARE(dsss().modulationType, 1);
        OfdmModule::OfdmSettings o;
        OfdmModule::defaultSettings(&o);
        QCOMPARE(o.guardBandCarriersRight, 5.0);
        QVERIFY(o.nullDC && o.windowed);
        QCOMPARE(o.sampleRate, 20e6);
    }

    // field: which digital field to set; the value in, the value expected out.
    void digitalClamps_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("modulation");
        QTest::addColumn<int>("filter");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        // Oversample comes out even and within 2 to 32: 33 gives 32, 7 drops to 6 and 1 is raised
        // to 2.
        QTest::newRow("oversample 33") << "oversample" << 11 << 3 << 33.0 << 32.0;
        QTest::newRow("oversample 7") << "oversample" << 11 << 3 << 7.0 << 6.0;
        QTest::newRow("oversample 1") << "oversample" << 11 << 3 << 1.0 << 2.0;
        // Filter length is also made even, 7 to 6, and 2 is the lower limit even for negative
        // input. The 100 reached with the default oversample is not a fixed maximum;
        // filterLengthFollowsTheNormalisedOversample() shows it shrink.
        QTest::newRow("filter length 7") << "filterLength" << 11 << 3 << 7.0 << 6.0;
        QTest::newRow("filter length 0") << "filterLength" << 11 << 3 << 0.0 << 2.0;
        QTest::newRow("filter length -9") << "filterLength" << 11 << 3 << -9.0 << 2.0;
        QTest::newRow("filter length 1000") << "filterLength" << 11 << 3 << 1000.0 << 100.0;
        QTest::newRow("pn 30") << "pn" << 11 << 3 << 30.0 << 24.0;
        QTest::newRow("pn 1") << "pn" << 11 << 3 << 1.0 << 4.0;
        QTest::newRow("seed 5000 stays") << "seed" << 11 << 3 << 5000.0 << 5000.0;
        QTest::newRow("seed 0") << "seed" << 11 << 3 << 0.0 << 1.0;
        QTest::newRow("non-FSK deviation") << "fsk" << 11 << 3 << 5e5 << 0.0;
        // 15000 is 15 times the symbol rate of 1e3 that digitalClamps() sets for this field. The
        // row above expects 0 because its modulation is not FSK.
        QTest::newRow("4FSK deviation capped") << "fsk" << 16 << 3 << 1e5 << 15000.0;
        QTest::newRow("4FSK deviation NaN") << "fsk" << 16 << 3 << kNaN << 1.0;
        // The alpha limits depend on the filter type: type 4 stops at 2.5, type 3 raises 0.01 to
        // 0.025, type 2 turns NaN into the same 0.025, and types 1 and 5 leave 0.01 alone.
        QTest::newRow("gaussian alpha 3") << "alpha" << 11 << 4 << 3.0 << 2.5;
        QTest::newRow("rrc alpha 0.01") << "alpha" << 11 << 3 << 0.01 << 0.025;
        QTest::newRow("rc alpha NaN") << "alpha" << 11 << 2 << kNaN << 0.025;
        QTest::newRow("rectangular alpha kept") << "alpha" << 11 << 1 << 0.01 << 0.01;
        QTest::newRow("half-sine alpha kept") << "alpha" << 11 << 5 << 0.01 << 0.01;
        QTest::newRow("symbol rate NaN") << "rate" << 11 << 3 << kNaN << 1.0;
        QTest::newRow("symbol rate 0.5") << "rate" << 11 << 3 << 0.5 << 1.0;
    }

    void digitalClamps()
    {
        QFETCH(QString, field);
        QFETCH(int, modulation);
        QFETCH(int, filter);
        QFETCH(double, in);
        QFETCH(double, out);
        DigitalModule::DigitalModParams p = digital();
        p.modulationType = modulation;
        p.filterType = filter;
        if (field == "fsk")
            p.symbolRate = 1e3;
        // Each entry returns a reference to one field, so the same lambda writes the input and
        // reads the result. Without the explicit reference return type, deduction would yield a
        // value instead of the field itself.
        const QHash<QString, std::function<double &(DigitalModule::DigitalModParams &)>> doubles{
            {"fsk", [](auto &r) -> double & { return r.fskDeviation; }},
            {"alpha", [](auto &r) -> double & { return r.filterAlpha; }},
            {"rate", [](auto &r) -> double & { return r.symbolRate; }}};
        const QHash<QString, std::function<qint32 &(DigitalModule::DigitalModParams &)>> ints{
            {"oversample", [](auto &r) -> qint32 & { return r.oversample; }},
            {"filterLength", [](auto &r) -> qint32 & { return r.filterLength; }},
            {"pn", [](auto &r) -> qint32 & { return r.pn; }},
            {"seed", [](auto &r) -> qint32 & { return r.sequenceSeed; }}};
        DigitalModule::DigitalModParams n;
        if (doubles.contains(field)) {
            doubles[field](p) = in;
            DigitalModule::normalizedParams(p, &n);
            QCOMPARE(doubles[field](n), out);
        } else {
            ints[field](p) = qint32(in);
            DigitalModule::normalizedParams(p, &n);
            QCOMPARE(double(ints[field](n)), out);
        }
    }

    // The filter length limit has to come from the corrected oversample, not the raw one. The
    // expected limits agree with 400 divided by oversample, rounded down: 400 / 32 gives 12 and
    // 400 / 6 gives 66, whereas the raw 7 would give 57.
    void filterLengthFollowsTheNormalisedOversample()
    {
        DigitalModule::DigitalModParams p = digital();
        p.oversample = 33; // becomes 32: at most 12 symbols
        p.filterLength = 1000;
        DigitalModule::normalizedParams(p, &p);
        QCOMPARE(p.filterLength, 12);
        DsssModule::DsssParams d = dsss();
        d.oversample = 7; // becomes 6: at most 66 chips
        d.filterLength = 500;
        DsssModule::normalizedParams(d, &d);
        QCOMPARE(d.oversample, 6);
        QCOMPARE(d.filterLength, 66);
    }

    void dsssClamps()
    {
        DsssModule::DsssParams p = dsss();
        const auto normalised = [](DsssModule::DsssParams r) {
            DsssModule::normalizedParams(r, &r);
            return r;
        };
        p.oversample = 3;
        QCOMPARE(normalised(p).oversample, 4);
        p.oversample = 33;
        QCOMPARE(normalised(p).oversample, 32);
        p.code = 2;
        QCOMPARE(normalised(p).code, 4);
        p.code = 20;
        QCOMPARE(normalised(p).code, 16);
        p.sequenceSeed = 0;
        QCOMPARE(normalised(p).sequenceSeed, 1);
        p.sequenceSeed = 5000;
        QCOMPARE(normalised(p).sequenceSeed, 1000);
        p.symbolRate = kNaN;
        QCOMPARE(normalised(p).symbolRate, 1.0);
    }

    void ofdmNormalisation_data()
    {
        QTest::addColumn<double>("fft");
        QTest::addColumn<double>("guard");
        QTest::addColumn<double>("symbols");
        QTest::addColumn<double>("interval");
        QTest::addColumn<double>("fftOut");
        QTest::addColumn<double>("guardOut");
        QTest::addColumn<double>("symbolsOut");
        QTest::addColumn<double>("intervalOut");
        QTest::newRow("defaults") << 64.0 << 6.0 << 16.0 << 25.0 << 64.0 << 6.0 << 16.0 << 25.0;
        // An unsupported size falls back to 64 and not to the nearest one: 4096 gives 64, not
        // 2048. Fractions are dropped first, so 16.4 is accepted as 16.
        QTest::newRow("fft 100") << 100.0 << 6.0 << 16.0 << 25.0 << 64.0 << 6.0 << 16.0 << 25.0;
        QTest::newRow("fft 16.4") << 16.4 << 6.0 << 16.0 << 25.0 << 16.0 << 6.0 << 16.0 << 25.0;
        QTest::newRow("fft 2048") << 2048.0 << 6.0 << 16.0 << 25.0 << 2048.0 << 6.0 << 16.0 << 25.0;
        QTest::newRow("fft NaN") << kNaN << 6.0 << 16.0 << 25.0 << 64.0 << 6.0 << 16.0 << 25.0;
        QTest::newRow("fft 4096") << 4096.0 << 6.0 << 16.0 << 25.0 << 64.0 << 6.0 << 16.0 << 25.0;
        // The limit is half the FFT size less one: 64 / 2 - 1 = 31, and 16 / 2 - 1 = 7. Infinity
        // gives 0 instead of this limit.
        QTest::newRow("guard 40.7") << 64.0 << 40.7 << 16.0 << 25.0 << 64.0 << 31.0 << 16.0 << 25.0;
        QTest::newRow("guard -3") << 64.0 << -3.0 << 16.0 << 25.0 << 64.0 << 0.0 << 16.0 << 25.0;
        QTest::newRow("guard within fft 16") << 16.0 << 10.0 << 16.0 << 25.0 << 16.0 << 7.0 << 16.0 << 25.0;
        QTest::newRow("guard infinite") << 64.0 << kInf << 16.0 << 25.0 << 64.0 << 0.0 << 16.0 << 25.0;
        // Symbol counts are cut to whole numbers between 2 and 16384. Here +inf goes to the upper
        // limit, unlike the guard and interval rows, where it gives 0.
        QTest::newRow("symbols 1") << 64.0 << 6.0 << 1.0 << 25.0 << 64.0 << 6.0 << 2.0 << 25.0;
        QTest::newRow("symbols 20000") << 64.0 << 6.0 << 20000.0 << 25.0 << 64.0 << 6.0 << 16384.0 << 25.0;
        QTest::newRow("symbols 10.9") << 64.0 << 6.0 << 10.9 << 25.0 << 64.0 << 6.0 << 10.0 << 25.0;
        QTest::newRow("symbols NaN") << 64.0 << 6.0 << kNaN << 25.0 << 64.0 << 6.0 << 2.0 << 25.0;
        QTest::newRow("symbols +inf") << 64.0 << 6.0 << kInf << 25.0 << 64.0 << 6.0 << 16384.0 << 25.0;
        QTest::newRow("interval 150") << 64.0 << 6.0 << 16.0 << 150.0 << 64.0 << 6.0 << 16.0 << 100.0;
        QTest::newRow("interval +inf") << 64.0 << 6.0 << 16.0 << kInf << 64.0 << 6.0 << 16.0 << 0.0;
        // The interval keeps its fraction at this stage; makeOfdmParams() drops it later, as
        // ofdmLibraryRecordTruncates() checks.
        QTest::newRow("interval 12.5 kept") << 64.0 << 6.0 << 16.0 << 12.5 << 64.0 << 6.0 << 16.0 << 12.5;
    }

    void ofdmNormalisation()
    {
        QFETCH(double, fft);
        QFETCH(double, guard);
        QFETCH(double, symbols);
        QFETCH(double, interval);
        OfdmModule::OfdmSettings s;
        OfdmModule::defaultSettings(&s);
        s.fftSize = fft;
        s.guardBandCarriersLeft = guard;
        s.symbolCount = symbols;
        s.guardInterval = interval;
        s.windowLength = -kInf;
        OfdmModule::OfdmSettings n;
        OfdmModule::normalizedSettings(s, &n);
        QTEST(n.fftSize, "fftOut");
        QTEST(n.guardBandCarriersLeft, "guardOut");
        QTEST(n.symbolCount, "symbolsOut");
        QTEST(n.guardInterval, "intervalOut");
        QCOMPARE(n.windowLength, 0.0);
        QCOMPARE(n.sampleRate, s.sampleRate);
        // The raw fft goes in here, so maxGuardBandCarriers() has to apply the same size
        // correction itself: for 100 it must give 31, from 64, and not 49.
        QCOMPARE(OfdmModule::maxGuardBandCarriers(fft), qint32(n.fftSize) / 2 - 1);
    }

    void ofdmLibraryRecordTruncates()
    {
        OfdmModule::OfdmSettings s;
        OfdmModule::defaultSettings(&s);
        // Chosen so that truncation and rounding differ: 12 against 13.
        s.guardInterval = 12.9;
        s.nullDC = false;
        const TalliskOfdmParams p = OfdmModule::makeOfdmParams(s);
        QCOMPARE(p.fftSize, 64);
        QCOMPARE(p.guardInterval, 12);
        QCOMPARE(p.guardBandCarriersLeft, 6);
        QCOMPARE(p.modulationType, 3);
        QCOMPARE(int(p.nullDC), 0);
        QCOMPARE(int(p.windowed), 1);
    }

    void sizeEstimates()
    {
        // 64 samples plus 25 percent make 80, times 16 symbols is 1280, and four bytes for each
        // gives 5120. Negative, NaN or zero input gives 0, and 1e300 gives the largest value
        // instead of overflowing.
        QCOMPARE(OfdmModule::estimatedBytes(64, 25, 16), 5120ull);
        QCOMPARE(OfdmModule::estimatedBytes(64, -1, 16), 0ull);
        QCOMPARE(OfdmModule::estimatedBytes(64, kNaN, 16), 0ull);
        QCOMPARE(OfdmModule::estimatedBytes(0, 25, 16), 0ull);
        QCOMPARE(OfdmModule::estimatedBytes(2048, 1e300, 16384), kAllOnes);

        DsssModule::DsssParams p = dsss();
        // 496 is 31 * 16, with 31 = 2^5 - 1 for code 5, and three symbols make 1488. A count of 0
        // is sized as one symbol.
        QCOMPARE(DsssModule::estimatedSampleCount(p, 3), 1488ull);
        QCOMPARE(DsssModule::estimatedSampleCount(p, 0), 496ull);
        p.code = 31;
        QCOMPARE(DsssModule::estimatedSampleCount(p, 3), kAllOnes);
        // By the same formula this comes to about 2^30 * 2^5 * 2^31 = 2^66 samples, past 64 bits,
        // so the result has to saturate and not wrap.
        p.code = 30;
        p.oversample = 32;
        QCOMPARE(DsssModule::estimatedSampleCount(p, std::numeric_limits<qint32>::max()), kAllOnes);
    }

    void dsssGenerationLength_data()
    {
        QTest::addColumn<quint64>("budget");
        QTest::addColumn<double>("symbolRate");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("symbols");
        // The budget is in samples, at 496 a symbol for code 5. 1e9 would fit about two million
        // symbols and stops at 1024; 100000 / 496 = 201.6 gives 201, which is allowed although it
        // is below 256.
        QTest::newRow("large budget stops at the cap") << quint64(1e9) << 1e6 << 5 << 1024;
        QTest::newRow("fits below the floor") << quint64(100000) << 1e6 << 5 << 201;
        QTest::newRow("no budget") << quint64(0) << 1e6 << 5 << 1;
        QTest::newRow("code out of range") << quint64(1e9) << 1e6 << 31 << 1;
        QTest::newRow("smaller than one symbol") << quint64(10) << 1e6 << 5 << 1;
        QTest::newRow("slow rate keeps the floor") << quint64(1e9) << 1.0 << 5 << 256;
        // 300 fit; 288 is not below the floor's 256, so rounded down to 288.
        QTest::newRow("between floor and cap") << quint64(300 * 496) << 1e6 << 5 << 288;
    }

    void dsssGenerationLength()
    {
        QFETCH(quint64, budget);
        QFETCH(double, symbolRate);
        QFETCH(int, code);
        DsssModule::DsssParams p = dsss();
        p.symbolRate = symbolRate;
        p.code = code;
        QTEST(DsssModule::generationLength(p, budget), "symbols");
    }

    void stepEstimatedSize_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<int>("c");
        QTest::addColumn<uint>("size");
        // With all inputs at 1 the size is 32, so 0.1 gives 3.2, cut to 3. 1e6 * 1e6 * 32 exceeds
        // 32 bits and saturates, while zero, NaN or negative input gives 0.
        QTest::newRow("unit") << 1.0 << 1.0 << 1 << 32u;
        QTest::newRow("truncated") << 0.1 << 1.0 << 1 << 3u;
        QTest::newRow("saturates") << 1e6 << 1e6 << 1 << 0xFFFFFFFFu;
        QTest::newRow("zero a") << 0.0 << 1.0 << 1 << 0u;
        QTest::newRow("NaN b") << 1.0 << kNaN << 1 << 0u;
        QTest::newRow("negative c") << 1.0 << 1.0 << -1 << 0u;
    }

    void stepEstimatedSize()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(int, c);
        QTEST(Step_EstimatedSize(a, b, c), "size");
    }

    void profilesRoundTripThroughJson()
    {
        DigitalModule::DigitalProfile d;
        d.ModulationType = DigitalModule::FSK4;
        d.FilterType = DigitalModule::Gaussian;
        d.SequenceSeed = 77;
        const QJsonObject json = d.toJson();
        QCOMPARE(json.keys().size(), 9);
        QCOMPARE(json.value("ModulationType").toString(), QStringLiteral("FSK4"));
        QCOMPARE(json.value("FilterType").toString(), QStringLiteral("Gaussian"));
        QCOMPARE(json.value("SymbolRate").toDouble(), 1e6);
        DigitalModule::DigitalProfile back;
        back.readJson(json);
        QCOMPARE(back.ModulationType, DigitalModule::FSK4);
        QCOMPARE(back.SequenceSeed, 77);

        OfdmModule::OfdmProfile o;
        o.ModulationType = OfdmModule::QAM64;
        const QJsonObject ofdm = o.toJson();
        QCOMPARE(ofdm.value("ModulationType").toString(), QStringLiteral("QAM64"));
        QCOMPARE(ofdm.value("NullDC").toDouble(), 1.0);
        QCOMPARE(ofdm.keys().size(), 10);
        QCOMPARE(DsssModule::DsssProfile().toJson().keys().size(), 8);
    }

    // An unknown enum name or a number too large for the field is reported and skipped, leaving
    // the default, while the valid Code in the same object is still applied.
    void unknownEnumTextIsSkipped()
    {
        DsssModule::DsssProfile p;
        // Must be registered before readJson() runs; a registered message that never arrives fails
        // the test, so both warnings are required.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unknown.*ModulationType.*APSK16"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Out of range.*SequenceSeed"));
        p.readJson(QJsonObject{{"ModulationType", "APSK16"}, {"SequenceSeed", 1e12}, {"Code", 7}});
        QCOMPARE(p.ModulationType, DsssModule::BPSK);
        QCOMPARE(p.SequenceSeed, 23);
        QCOMPARE(p.Code, 7.0);
    }
};

QTEST_MAIN(tst_ModulationProfiles)
#include "tst_modulationprofiles.moc"
