/*
 * Tests the ramp from three sides: the planner that turns a span, a sweep time and a period into a
 * sample rate and point counts, the generator that turns such a plan into samples, and the
 * modulation with its panel and registered properties. The planner and generator tests are plain
 * calls on values, and the samples are checked against a separately computed phase. The later
 * tests build a RampRig, which starts the modulator and waits for its first waveform. After an
 * edit or a device push they settle again before reading whatever the generation produces, while
 * profile values are read straight away.
 */
#include "kindpagetesting.h"
#include "signalwait.h"

#include <vyrn/modulation/ramp/rampmodulation.h>
#include <vyrn/modulation/ramp/rampmodulator.h>
#include <vyrn/modulation/ramp/ramppanel.h>
#include <vyrn/plugin/propertyregistration.h>

#include <controls/switchbutton.h>
#include <core/txpipeline/txapplytypes.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VYRN;
using namespace KindTesting;

namespace {

// Holds a live modulation with its registered properties. The properties member is declared before
// business, so the three names are registered when the modulation is constructed and are still
// there when it is destroyed.
struct RampRig
{
    RampRig()
    {
        modulator()->init(); // what the page's first show does
        QTRY_COMPARE(modulator()->status(), 1);
    }
    ~RampRig() { business.reset(); }

    RampModulator *modulator() const { return business->modulator(); }
    RampPanel *panel() const { return static_cast<RampPanel *>(business->controlPanel()); }
    void settle() const { QTRY_COMPARE(modulator()->status(), 1); }
    // Reads the registered property, not the modulator, so a test can tell whether a capped value
    // also reached what the user sees. The name has to be one of those registered below.
    double property(const char *name) const { return named(name)->value().toDouble(); }

    RegisteredProperties properties{&Vyrn::Properties::registerRamp, {"Ramp_Span", "Ramp_SweepTime", "Ramp_Period"}};
    std::unique_ptr<RampModulation> business = std::make_unique<RampModulation>();
};


// Builds a plan by hand, bypassing the planner, so the generator can be given counts the planner
// would not choose. The common part comes from planAt through the base class; the counts are then
// set on the ramp's own type.
RampGenerationPlan rampPlan(quint64 active, quint64 total, double rate)
{
    RampGenerationPlan plan;
    static_cast<GeneratedPlayback::WaveformGenerationPlan &>(plan) = planAt(total, rate);
    plan.activePoints = active;
    plan.totalPoints = total;
    return plan;
}

// Derives the request's durations from the counts, because generate refuses a plan that does not
// match its parameters. For example, 40 active of 64 samples at 1.25 MHz ask for a 32 µs sweep in
// a 51.2 µs period.
RampWaveformResult generated(double span, quint64 active, quint64 total, double rate)
{
    const RampProfile request{span, double(active) / rate, double(total) / rate};
    return RampModulator::generate(request, rampPlan(active, total, rate));
}

// The phase of sample i from the closed sum of the frequency steps.
double expectedPhase(quint64 i, double span, quint64 active, double rate)
{
    // Step k has the frequency -span/2 + k * span/active, and sample i has gone through steps 0 to
    // i-1, hence n(n-1)/2. With a 20 MHz span at 25 MHz, sample 1 stands at -10 MHz / 25 MHz =
    // -0.4 turns. Long double keeps the fraction of a turn when the sum runs to many thousands of
    // turns.
    const long double n = i;
    const long double sum = n * (-span / 2.0L) + (long double)span / active * n * (n - 1) / 2;
    return double(std::remainder(2 * 3.14159265358979323846L * sum / rate, 2 * 3.14159265358979323846L));
}

} // namespace

// Lets the capabilities travel through QVariant as a column of the test table and come back with
// QFETCH.
Q_DECLARE_METATYPE(Core::PlaybackCapabilities)

class tst_RampKind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void plans_data()
    {
        QTest::addColumn<double>("span");
        QTest::addColumn<double>("sweepTime");
        QTest::addColumn<double>("period");
        QTest::addColumn<Core::PlaybackCapabilities>("caps");
        QTest::addColumn<double>("plannedSpan");
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint64>("active");
        QTest::addColumn<quint64>("total");

        const Core::PlaybackCapabilities defaults;
        QTest::newRow("defaults: 25 MHz") << 2e7 << 1e-3 << 1e-3 << defaults << 2e7 << 25e6 << quint64(25000)
                                          << quint64(25000);
        // The span is cut to 100 MHz first and the rate follows the cut span: 1.25 times 100 MHz
        // is 125 MHz, so 1 ms takes 125000 samples.
        QTest::newRow("span above the domain") << 2e8 << 1e-3 << 1e-3 << defaults << 1e8 << 125e6 << quint64(125000)
                                               << quint64(125000);
        // Ten seconds at 25 MHz would be 250 million samples; the period stops at 32768000, about
        // 1.31 s, while the sweep keeps its 25000.
        QTest::newRow("period cut to memory, sweep kept") << 2e7 << 1e-3 << 10.0 << defaults << 2e7 << 25e6
                                                          << quint64(25000) << quint64(32768000);
        QTest::newRow("sweep above the period") << 2e7 << 5e-3 << 1e-3 << defaults << 2e7 << 25e6 << quint64(25000)
                                                << quint64(25000);
        // 25000.01 samples: the rate moves up so the period is 25001 whole samples, and
        // the sweep is counted at the new rate.
        QTest::newRow("rate nudged in a range") << 2e7 << 1e-3 << 1.0000004e-3 << defaults << 2e7
                                                << 25001 / 1.0000004e-3 << quint64(25001) << quint64(25001);
        // With a single rate of 10 MHz the span gives way instead, to 10 MHz / 1.25 = 8 MHz. The
        // rate cannot move to fit the period, so 12345.6789 samples become 12346.
        QTest::newRow("discrete rate: period rounded")
                << 2e7 << 1e-3 << 1.23456789e-3 << capabilitiesOf(Core::SampleRateDomain{{}, {1e7}}) << 8e6 << 1e7
                << quint64(10000) << quint64(12346);
        // One microsecond at 196 kHz is 0.196 of a sample, and the sweep still gets one.
        QTest::newRow("one active sample") << 1000.0 << 1e-6 << 1e-3 << defaults << 1000.0 << 196000.0 << quint64(1)
                                           << quint64(196);
    }

    void plans()
    {
        QFETCH(double, span);
        QFETCH(double, sweepTime);
        QFETCH(double, period);
        QFETCH(Core::PlaybackCapabilities, caps);
        QFETCH(double, plannedSpan);
        QFETCH(double, rate);
        QFETCH(quint64, active);
        QFETCH(quint64, total);
        const RampPlan planned = planRampGeneration(RampProfile{span, sweepTime, period}, caps);
        QVERIFY(planned.valid);
        QVERIFY(planned.plan.isValid());
        QCOMPARE(planned.span, plannedSpan);
        QCOMPARE(planned.plan.sampleRate, rate);
        QCOMPARE(planned.plan.activePoints, active);
        QCOMPARE(planned.plan.totalPoints, total);
        // The planned times are those of the whole samples, not the requested ones: in the
        // discrete row the period becomes 12346 / 10 MHz = 1.2346 ms. QCOMPARE on doubles allows a
        // small relative difference, which the divisions here need.
        QCOMPARE(planned.sweepTime, double(active) / rate);
        QCOMPARE(planned.period, double(total) / rate);
    }

    void noPlan()
    {
        // 4-byte samples only: every one of the eight layouts fails.
        QVERIFY(!planRampGeneration(RampProfile(), capabilitiesOf(Core::SampleRateDomain{{{1e6, 1e8}}, {}}, 131072000, 2))
                         .valid);
        // A memory shorter than a microsecond at the ramp's rate.
        QVERIFY(!planRampGeneration(RampProfile(), capabilitiesOf(Core::SampleRateDomain{{{1e6, 1e8}}, {}}, 64)).valid);
    }

    void helpers()
    {
        // The count is held between 1 and the given maximum: 1000 samples are cut to 100, and a
        // thousandth of a sample is raised to 1. A rate of zero is the exception and gives 0.
        QCOMPARE(sampleCountForDuration(1e6, 1e-3, 100), quint64(100));
        QCOMPARE(sampleCountForDuration(1e6, 1e-9, 100), quint64(1));
        QCOMPARE(sampleCountForDuration(0, 1, 100), quint64(0));
        // The range is given with its ends reversed and must still work. A rate a hair below the
        // lower end counts as inside, while 300 MHz, offered only as a discrete rate, does not
        // count as in a range.
        const Core::PlaybackCapabilities caps = capabilitiesOf(Core::SampleRateDomain{{{1e8, 1e6}}, {3e8}});
        QVERIFY(rateInClosedRange(caps, 1e6 * (1 - 1e-13)));
        QVERIFY(!rateInClosedRange(caps, 3e8));
        // A 20 MHz span needs 25 MHz, so 30 MHz is taken and 10 MHz is not enough. With nothing
        // fast enough the helper returns 0; narrowing the span is left to the planner.
        QCOMPARE(rampSampleRateForSpan(2e7, Core::SampleRateDomain{{}, {1e7, 3e7}}), 3e7);
        QCOMPARE(rampSampleRateForSpan(2e7, Core::SampleRateDomain{{}, {1e7}}), 0.0);
        QCOMPARE(rampEdgeTaper(2, 4), 0.5);
        QCOMPARE(rampEdgeTaper(4, 4), 1.0);
    }

    void sweepFillingThePeriodHasNoTaper()
    {
        const RampWaveformResult result = generated(2e7, 25000, 25000, 25e6);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const QVector<short> words = wordsOf(result.payload);
        QCOMPARE(words[0], short(32767));
        QCOMPARE(words[1], short(0));
        // Samples are interleaved, cosine at 2i and sine at 2i + 1. Sample 1, at -0.4 turns,
        // should read about -26509 and -19260; the margin of 1.5 covers rounding to whole numbers.
        for (quint64 i : {quint64(1), quint64(2), quint64(12345), quint64(24999)}) {
            const double phase = expectedPhase(i, 2e7, 25000, 25e6);
            QVERIFY(std::abs(words[int(2 * i)] - std::cos(phase) * 32767) <= 1.5);
            QVERIFY(std::abs(words[int(2 * i + 1)] - std::sin(phase) * 32767) <= 1.5);
        }
    }

    // A sweep followed by silence fades in and out over four samples.
    void taperAtBothEndsThenSilence()
    {
        const quint64 active = 40, total = 64;
        const RampWaveformResult result = generated(1e6, active, total, 1.25e6);
        const QVector<short> words = wordsOf(result.payload);
        // The magnitude of the pair does not depend on the phase of the sweep, so the taper can be
        // measured alone.
        const auto amplitude = [&words](quint64 i) {
            return std::hypot(double(words[int(2 * i)]), double(words[int(2 * i + 1)])) / 32767;
        };
        // These are (1 - cos(pi * k / 4)) / 2 for k from 0 to 3. The fade-out mirrors the fade-in,
        // so samples 0 and 39 are both silent and sample 4 is the first at full scale.
        const double weights[] = {0, 0.14644660940672627, 0.5, 0.8535533905932737};
        for (quint64 k = 0; k < 4; ++k) {
            QVERIFY2(std::abs(amplitude(k) - weights[k]) < 1e-4, qPrintable(QString::number(k)));
            QVERIFY2(std::abs(amplitude(active - 1 - k) - weights[k]) < 1e-4, qPrintable(QString::number(k)));
        }
        QVERIFY(std::abs(amplitude(4) - 1) < 1e-4);
        for (quint64 i = active; i < total; ++i)
            QCOMPARE(amplitude(i), 0.0);
    }

    // Silence follows here too, yet the taper must not apply: its first weight is 0 and would wipe
    // out the only active sample.
    void singleActiveSample()
    {
        const QVector<short> words = wordsOf(generated(1000, 1, 196, 196000).payload);
        QCOMPARE(words[0], short(32767));
        QVERIFY(std::all_of(words.cbegin() + 1, words.cbegin() + 2 * 196, [](short word) { return word == 0; }));
    }

    // A long sweep passes 1024 turns many times: the folded phase stays on the exact chirp.
    void longSweepKeepsItsPhase()
    {
        // At 125 MHz with steps of 50 Hz the phase runs back to about -200000 turns at mid-sweep,
        // then returns to -0.8 turns at the last sample. The checked samples lie near the far
        // point, on the way back and at the end, where accumulated error would show.
        const quint64 active = 2000000;
        const RampWaveformResult result = generated(1e8, active, active, 125e6);
        const QVector<short> words = wordsOf(result.payload);
        for (quint64 i : {quint64(999999), quint64(1500001), active - 1}) {
            const double phase = expectedPhase(i, 1e8, active, 125e6);
            QVERIFY2(std::abs(words[int(2 * i)] - std::cos(phase) * 32767) <= 3, qPrintable(QString::number(i)));
            QVERIFY2(std::abs(words[int(2 * i + 1)] - std::sin(phase) * 32767) <= 3, qPrintable(QString::number(i)));
        }
    }

    void generationRefusesForeignPlans()
    {
        // A plan without active points is invalid in itself. The next one is sound, but its 8
        // samples at 1 MHz do not belong to the default profile, and that has its own message.
        QCOMPARE(RampModulator::generate(RampProfile(), rampPlan(0, 8, 1e6)).error,
                 QStringLiteral("Ramp generation plan is invalid"));
        QCOMPARE(RampModulator::generate(RampProfile(), rampPlan(8, 8, 1e6)).error,
                 QStringLiteral("Ramp generation plan does not match parameters"));
    }

    void defaultsAtStartUp()
    {
        RampRig rig;
        QCOMPARE(rig.business->name(), QStringLiteral("Digital Ramp"));
        QCOMPARE(rig.business->fullName(), QStringLiteral("Digital Ramp Sweep"));
        const RampGenerationPlan plan = rig.modulator()->rampPlan();
        QCOMPARE(plan.sampleRate, 25e6);
        QCOMPARE(plan.activePoints, quint64(25000));
        QCOMPARE(plan.totalPoints, quint64(25000));
        QCOMPARE(rig.modulator()->sampleRate(), 25e6);
        QCOMPARE(rig.property("Ramp_Span"), 2e7);
        QCOMPARE(rig.property("Ramp_SweepTime"), 1e-3);
        QCOMPARE(rig.property("Ramp_Period"), 1e-3);
        const QVector<short> words = wordsOf(rig.modulator()->currentPayload());
        QCOMPARE(words[0], short(32767));
        QCOMPARE(words[1], short(0));
    }

    // A period beyond the memory is cut; only a device push turns Enabled off.
    void cutsShowInTheProperties()
    {
        RampRig rig;
        rig.panel()->setBtnEnabledChecked(true);
        rig.business->setDeviceCapabilities(deviceWithMemory(4000000)); // 1000000 samples: the defaults fit
        rig.settle();
        QVERIFY(rig.panel()->isBtnEnabledChecked());

        // A million samples at 25 MHz last 0.04 s. This cut comes from the user's edit, so Enabled
        // stays on.
        userSets("Ramp_Period", 10.0);
        rig.settle();
        QCOMPARE(rig.modulator()->period(), 0.04);
        QCOMPARE(rig.property("Ramp_Period"), 0.04);
        QVERIFY(rig.panel()->isBtnEnabledChecked());

        const Core::CurrentDeviceCapabilitySnapshot small = deviceWithMemory(400000);
        // The generation thread announces its waveform, also after the status reads 1.
        TestSupport::SignalCounter status(rig.modulator(), &RampModulator::statusChanged);
        // The memory now holds 100000 samples, or 4 ms, so the 40 ms period is cut by the device
        // and Enabled goes off. The 1 ms sweep still fits and is left as it was.
        rig.business->setDeviceCapabilities(small);
        rig.settle();
        QVERIFY(!rig.panel()->isBtnEnabledChecked());
        QCOMPARE(rig.modulator()->period(), 0.004);
        QCOMPARE(rig.property("Ramp_Period"), 0.004);
        QCOMPARE(rig.property("Ramp_SweepTime"), 1e-3);

        // No layout fits: nothing is asked of the generator and the waveform stays.
        rig.panel()->setBtnEnabledChecked(true);
        status.clear();
        Core::CurrentDeviceCapabilitySnapshot halfWords = small;
        // Only the alignment differs from the device before, which is enough to leave no usable
        // layout, as in noPlan.
        halfWords.capabilities.playback.alignmentBytes = 2;
        rig.business->setDeviceCapabilities(halfWords);
        QCOMPARE(status.count(), 0);
        QVERIFY(rig.panel()->isBtnEnabledChecked());
        QCOMPARE(rig.modulator()->status(), 1);
    }

    void sweepEditIsCappedToThePeriod()
    {
        RampRig rig;
        userSets("Ramp_SweepTime", 5e-3);
        // Read without settling: the cap is applied as the property is set, before any new
        // waveform is ready.
        QCOMPARE(rig.modulator()->sweepTime(), 1e-3);
        QCOMPARE(rig.property("Ramp_SweepTime"), 1e-3);
        userSets("Ramp_Span", 10.0);
        QCOMPARE(rig.modulator()->span(), 1000.0);
    }

    void settingsJson()
    {
        RampRig rig;
        QCOMPARE(rig.business->getProfile(), QVariantMap({{"Span", 2e7}, {"SweepTime", 1e-3}, {"Period", 1e-3}}));
        rig.business->setProfile({{"Span", 1e7}, {"SweepTime", 2e-3}, {"Period", 4e-3}});
        rig.settle();
        QCOMPARE(rig.business->getProfile(), QVariantMap({{"Span", 1e7}, {"SweepTime", 2e-3}, {"Period", 4e-3}}));
        // Missing keys go back to their defaults, capped to the period.
        rig.business->setProfile({{"Period", 5e-4}});
        // The 10 MHz span set before does not survive a profile that omits it. The default 1 ms
        // sweep is longer than the new 0.5 ms period and is capped to it, which gives 12500
        // samples at 25 MHz.
        QCOMPARE(rig.modulator()->span(), 2e7);
        QCOMPARE(rig.modulator()->sweepTime(), 5e-4);
        QCOMPARE(rig.property("Ramp_SweepTime"), 5e-4);
        rig.settle();
        QCOMPARE(rig.modulator()->rampPlan().activePoints, quint64(12500));
    }

    void panelForm()
    {
        RampRig rig;
        RampPanel *panel = rig.panel();
        QCOMPARE(panel->objectName(), QStringLiteral("RampPanel"));
        const auto cellOf = [panel](const char *name) { return gridCell(panel, name); };
        QCOMPARE(cellOf("enabled"), QPoint(0, 0));
        QCOMPARE(cellOf("btnSpan"), QPoint(0, 1));
        QCOMPARE(cellOf("btnSweepTime"), QPoint(1, 0));
        QCOMPARE(cellOf("btnPeriod"), QPoint(1, 1));
        QCOMPARE(cellOf("btnRecord"), QPoint(3, 0));
        QTRY_VERIFY(panel->saveButton()->isEnabled()); // enabled by the queued status signal
    }

    void rendersInBothThemes()
    {
        RampRig rig;
        // Hands the panel the finished status directly, so the picture does not depend on the
        // queued signal having arrived.
        rig.panel()->onDataStatusChanged(rig.modulator()->status());
        renderInBothThemes(rig.panel(), QSize(791, 566), QStringLiteral("ramp"));
    }
};

QTEST_MAIN(tst_RampKind)
#include "tst_rampkind.moc"
