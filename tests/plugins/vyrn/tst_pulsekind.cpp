/*
 * Checks pulse playback from the arithmetic up to the operator page. The first tests call free
 * functions directly: timing is sanitized, turned into fractions, resolved to a sample rate with
 * whole sample counts, and rendered to I/Q words. The later ones build a PulseRig, in which the
 * modulation, its modulator, its panel and the registered properties are joined, and edit one end
 * to see the others follow. Timing values are compared right after an edit, while anything that
 * depends on the generated payload waits for the modulator's status to return to 1. Expected rates
 * and counts are worked out by hand from the requested times, so a change in the plan search shows
 * up here as different numbers.
 */
#include "kindpagetesting.h"
#include "signalwait.h"

#include <vyrn/modulation/pulse/pulsemodulation.h>
#include <vyrn/modulation/pulse/pulsemodulator.h>
#include <vyrn/modulation/pulse/pulsepanel.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <controls/baseunitadapter.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <controls/touchnumkeyboard.h>
#include <core/txpipeline/txapplytypes.h>

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VYRN;
using namespace VYRN::PulseModule;
using namespace KindTesting;

namespace {

// Complete pulse module for one test, ready to use once constructed: the constructor starts the
// modulator and waits for the first waveform. The default timing is a width of 1 ms in a period of
// 2 ms, which many expected values below build on.
struct PulseRig
{
    PulseRig()
    {
        modulator()->init(); // what the page's first show does
        QTRY_COMPARE(modulator()->status(), 1);
    }
    // The module goes first, while the registered properties it works with still exist.
    ~PulseRig() { business.reset(); }

    PulseModulator *modulator() const { return business->modulator(); }
    PulsePanel *panel() const { return static_cast<PulsePanel *>(business->controlPanel()); }
    // Runs the event loop until the status is 1 again. Call it after an edit and before reading
    // the plan or the payload, since generation may still be under way when the edit returns.
    void settle() const { QTRY_COMPARE(modulator()->status(), 1); }
    // Reads through the registered property, not the modulator, so a test can compare what is
    // shown with what is played.
    double property(const char *name) const { return named(name)->value().toDouble(); }

    // Must stay declared above business: members are built in this order and destroyed in reverse,
    // so the properties are there when the module is constructed and outlive it.
    RegisteredProperties properties{&Vyrn::Properties::registerPulse, {"Pulse_Width", "Pulse_Period", "Pulse_DutyCycle"}};
    std::unique_ptr<PulseModulation> business = std::make_unique<PulseModulation>();
};


Core::PlaybackCapabilities upTo200MHz(quint64 bytes = 131072000)
{
    return capabilitiesOf(rangeDomain(195312.5, 2e8), bytes);
}

// Builds a plan by hand, bypassing the search, so that tests can pair a waveform with counts that
// do not fit it. The cast assigns just the shared base part from planAt; the two pulse counts are
// then filled in separately.
PulseGenerationPlan pulsePlan(quint64 widthSamples, quint64 periodSamples, double rate)
{
    PulseGenerationPlan plan;
    static_cast<GeneratedPlayback::WaveformGenerationPlan &>(plan) = planAt(periodSamples, rate);
    plan.widthSamples = widthSamples;
    plan.periodSamples = periodSamples;
    return plan;
}

} // namespace

// Lets QTest carry capabilities in a data column. The declaration has to stand at global scope and
// ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Core::PlaybackCapabilities)

class tst_PulseKind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void sanitizesTiming_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("period");
        QTest::addColumn<double>("sanitizedWidth");
        QTest::addColumn<double>("sanitizedPeriod");
        // The smallest normal double is the floor for both times, so a sanitized period is
        // positive and can be divided by.
        const double tiny = std::numeric_limits<double>::min();
        QTest::newRow("kept") << 1e-3 << 2e-3 << 1e-3 << 2e-3;
        // The period wins a conflict: it stays at 2 ms and the width gives way.
        QTest::newRow("width cut to the period") << 3e-3 << 2e-3 << 2e-3 << 2e-3;
        QTest::newRow("above 1 s") << 5.0 << 7.0 << 1.0 << 1.0;
        QTest::newRow("zero, negative") << 0.0 << -1.0 << tiny << tiny;
        // Infinity falls to the floor like NaN; it is not treated as a very long time and capped
        // at 1 s.
        QTest::newRow("not finite") << qQNaN() << qInf() << tiny << tiny;
        QTest::newRow("subnormal") << tiny / 4 << 1e-3 << tiny << 1e-3;
    }

    void sanitizesTiming()
    {
        QFETCH(double, width);
        QFETCH(double, period);
        QFETCH(double, sanitizedWidth);
        QFETCH(double, sanitizedPeriod);
        const PulseProfile timing = sanitizePulseTiming(PulseProfile{width, period});
        QCOMPARE(timing.Width, sanitizedWidth);
        QCOMPARE(timing.Period, sanitizedPeriod);
    }

    // The plan search needs times as fractions: a time of n/d seconds in lowest terms is a whole
    // number of samples at each rate that is a multiple of d.
    void approximatesRationals_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<qint64>("numerator");
        QTest::addColumn<qint64>("denominator");
        QTest::newRow("zero") << 0.0 << qint64(0) << qint64(1);
        QTest::newRow("whole") << 3.0 << qint64(3) << qint64(1);
        QTest::newRow("1 ms") << 1e-3 << qint64(1) << qint64(1000);
        // The sign is carried by the numerator and the denominator stays positive.
        QTest::newRow("negative") << -0.75 << qint64(-3) << qint64(4);
        // Neither 0.7 nor 1/3 is exact in binary, so these two rows require the search to accept a
        // nearby small fraction instead of reproducing the double bit for bit.
        QTest::newRow("0.7") << 0.7 << qint64(7) << qint64(10);
        QTest::newRow("a third") << 1.0 / 3 << qint64(1) << qint64(3);
        // 3 / 62500000 = 4.8e-8. Denominators of this size have to remain allowed, or short pulses
        // would lose their exact rate.
        QTest::newRow("48 ns") << 4.8e-8 << qint64(3) << qint64(62500000);
        // Below every denominator allowed: the first convergent, 0/1, stays.
        QTest::newRow("1 ps") << 1e-12 << qint64(0) << qint64(1);
    }

    void approximatesRationals()
    {
        QFETCH(double, x);
        QFETCH(qint64, numerator);
        QFETCH(qint64, denominator);
        const Rational fraction = approximateRational(x);
        QCOMPARE(fraction.numerator, numerator);
        QCOMPARE(fraction.denominator, denominator);
    }

    void planSearch_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("period");
        QTest::addColumn<Core::PlaybackCapabilities>("caps");
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint64>("periodSamples");
        QTest::addColumn<quint64>("widthSamples");
        QTest::addColumn<bool>("changed");

        // The 400 MHz rate lies outside the continuous range as a single extra value. At that rate
        // 40 ns is 16 samples and 20 ns is 8, both whole.
        Core::SampleRateDomain with400 = rangeDomain(195312.5, 2e8);
        with400.discreteRates = {4e8};

        // The widths are 1/1000 s and 1/500 s, so both are whole at multiples of L = 1000 Hz. The
        // highest rate on offer, 125 MHz, is one: 125e6 * 2e-3 = 250000 and 125e6 * 1e-3 = 125000.
        QTest::newRow("defaults: L = 1000 Hz") << 1e-3 << 2e-3 << Core::PlaybackCapabilities() << 125e6
                                               << quint64(250000) << quint64(125000) << false;
        QTest::newRow("ranges to 200 MHz") << 1e-3 << 2e-3 << upTo200MHz() << 2e8 << quint64(400000)
                                           << quint64(200000) << false;
        QTest::newRow("400 MHz above the ranges") << 2e-8 << 4e-8 << capabilitiesOf(with400) << 4e8 << quint64(16)
                                                  << quint64(8) << false;
        // L = 10 Hz: the highest multiple not above (131072000 / 4) / 0.7 Hz.
        QTest::newRow("preferred memory caps the rate") << 0.3 << 0.7 << upTo200MHz() << 46811420.0
                                                        << quint64(32767994) << quint64(14043426) << false;
        // A width of 1e-7 s needs 6e7 Hz to reach 6 samples, and one second then takes 60000000
        // samples, or 240 MB. That is over the preferred amount in the row above but fits this
        // memory, so nothing is changed.
        QTest::newRow("lowest aligned rate in a large memory") << 1e-7 << 1.0 << upTo200MHz(1048576000) << 6e7
                                                               << quint64(60000000) << quint64(6) << false;
        // The same request with 32768000 samples available: the 6 samples of the pulse are kept
        // and the period is shortened to 32768000 / 6e7, about 0.546 s, which is reported as a
        // change.
        QTest::newRow("range rate, period cut to memory") << 1e-7 << 1.0 << Core::PlaybackCapabilities() << 6e7
                                                          << quint64(32768000) << quint64(6) << true;
        // Here L = 30000 Hz, the common multiple of 10000 and 3. Memory allows 32768000 * 3 =
        // 98304000 Hz, and the highest multiple below it is 3276 * 30000 = 98280000.
        QTest::newRow("a third of a second") << 1e-4 << 1.0 / 3 << Core::PlaybackCapabilities() << 98280000.0
                                             << quint64(32760000) << quint64(9828) << false;
        QTest::newRow("width above the period: always on") << 3e-3 << 2e-3 << Core::PlaybackCapabilities()
                                                           << 125e6 << quint64(250000) << quint64(250000) << true;
        // The period is cut to 1 s before the search, so the memory limit gives 32768000 Hz and
        // half of the samples belong to the pulse.
        QTest::newRow("period above 1 s") << 0.5 << 3.0 << Core::PlaybackCapabilities() << 32768000.0
                                          << quint64(32768000) << quint64(16384000) << true;
        // 1 ns at 125 MHz is an eighth of a sample; the width is raised to the 6-sample minimum
        // while the period stays at 125 samples.
        QTest::newRow("width below the minimum") << 1e-9 << 1e-6 << Core::PlaybackCapabilities() << 125e6
                                                 << quint64(125) << quint64(6) << true;
        // Only discrete rates: no range to search, the lone rate rounds both.
        QTest::newRow("discrete only") << 1e-3 << 2e-3 << capabilitiesOf(Core::SampleRateDomain{{}, {4e8}}) << 4e8
                                       << quint64(800000) << quint64(400000) << false;
    }

    void planSearch()
    {
        QFETCH(double, width);
        QFETCH(double, period);
        QFETCH(Core::PlaybackCapabilities, caps);
        QFETCH(double, rate);
        QFETCH(quint64, periodSamples);
        QFETCH(quint64, widthSamples);
        QFETCH(bool, changed);
        const PulsePlanResult result = resolvePulsePlan(width, period, caps);
        QVERIFY(result.valid);
        QVERIFY(result.plan.isValid());
        QCOMPARE(result.plan.sampleRate, rate);
        QCOMPARE(result.plan.periodSamples, periodSamples);
        QCOMPARE(result.plan.layout.sampleCount, periodSamples);
        QCOMPARE(result.plan.widthSamples, widthSamples);
        QCOMPARE(result.changed, changed);
        // The returned times are the counts divided by the rate, not an echo of the request. For a
        // requested 1 ns the caller gets 6 / 125e6 = 48 ns, and this is what properties can show.
        QCOMPARE(result.width, double(widthSamples) / rate);
        QCOMPARE(result.period, double(periodSamples) / rate);
        // Never more than one second, nor more than the memory holds.
        QVERIFY(periodSamples <= quint64(std::floor(rate + 1e-12)));
        // The capabilities in a row may be default-constructed, so the memory limit is taken from
        // the effective ones the plan is held to.
        const Core::PlaybackCapabilities effective = GeneratedPlayback::effectivePlaybackCapabilities(caps);
        QVERIFY(periodSamples <= effective.maxPayloadBytes / effective.alignmentBytes);
    }

    // Unusable input is reported through valid being false. Unlike sanitizePulseTiming, which
    // lifts NaN and zero to a tiny positive time, the search rejects them.
    void planSearchFindsNothing()
    {
        QVERIFY(!resolvePulsePlan(qQNaN(), 1e-3, {}).valid);
        QVERIFY(!resolvePulsePlan(1e-3, 0, {}).valid);
        // Memory for fewer than 8 samples.
        QVERIFY(!resolvePulsePlan(1e-3, 2e-3, upTo200MHz(28)).valid);
        // A lone discrete rate too slow for the pulse's 6 samples.
        QVERIFY(!resolvePulsePlan(1e-7, 1e-3, capabilitiesOf(Core::SampleRateDomain{{}, {1e6}})).valid);
    }

    // A pulse of 6 samples means six non-zero ones: a half-level sample at each end with four at
    // full level between, after one leading zero. When the width equals the period there are no
    // edges, so the repeated signal has no dips.
    void edgesAndLevels_data()
    {
        QTest::addColumn<quint64>("widthSamples");
        QTest::addColumn<quint64>("periodSamples");
        QTest::addColumn<QVector<short>>("levels");
        QTest::newRow("pulse") << quint64(6) << quint64(10)
                               << QVector<short>{0, 16384, 32767, 32767, 32767, 32767, 16384, 0, 0, 0};
        QTest::newRow("always on") << quint64(8) << quint64(8)
                                   << QVector<short>{32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
    }

    void edgesAndLevels()
    {
        QFETCH(quint64, widthSamples);
        QFETCH(quint64, periodSamples);
        QFETCH(QVector<short>, levels);
        const double rate = 1e6;
        // Timing is derived from the same counts and rate as the plan, because generate refuses a
        // plan that disagrees with its timing.
        const PulseProfile timing{double(widthSamples) / rate, double(periodSamples) / rate};
        const PulseWaveformResult result =
                PulseModulator::generate(timing, pulsePlan(widthSamples, periodSamples, rate));
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.sampleRate, rate);
        const QVector<short> words = wordsOf(result.payload);
        // The payload may hold more than one period, but it must hold at least one; without this
        // check an empty payload would pass the loop below.
        QVERIFY(words.size() >= levels.size() * 2);
        for (int i = 0; i < words.size(); ++i)
            QCOMPARE(words[i], levels[(i / 2) % levels.size()]); // I and Q alike, the period repeated
    }

    void generationRefusesForeignPlans()
    {
        // At 1 MHz this timing is 6 samples out of 10. Neither plan below matches it, and the
        // different messages show that a plan's own validity is judged before it is compared with
        // the timing: 5 samples are invalid in themselves, 7 are merely not the 6 asked for.
        const PulseProfile timing{6e-6, 1e-5};
        QCOMPARE(PulseModulator::generate(timing, pulsePlan(5, 10, 1e6)).error,
                 QStringLiteral("Pulse generation plan is invalid"));
        QCOMPARE(PulseModulator::generate(timing, pulsePlan(7, 10, 1e6)).error,
                 QStringLiteral("Pulse generation plan does not match parameters"));
        // The shared plan alone carries no pulse counts.
        PulseModulator modulator;
        modulator.init(); // plans from here on are generated at once
        // Connected before the plan is handed over, so an error raised during that call is counted
        // too.
        TestSupport::SignalCounter failed(&modulator, &PulseModulator::errorOccurred);
        static_cast<GeneratedWaveformGenerator &>(modulator).setGenerationPlan(planAt(2000000, 1e9));
        QVERIFY(TestSupport::waitForSignals(failed));
        QCOMPARE(modulator.lastError(), QStringLiteral("Pulse generation plan is invalid"));
    }

    void defaultsPlayAt125MHz()
    {
        PulseRig rig;
        const PulseGenerationPlan plan = rig.modulator()->pulsePlan();
        QCOMPARE(plan.sampleRate, 125e6);
        QCOMPARE(plan.periodSamples, quint64(250000));
        QCOMPARE(plan.widthSamples, quint64(125000));
        QCOMPARE(rig.property("Pulse_Width"), 1e-3);
        QCOMPARE(rig.property("Pulse_Period"), 2e-3);
        QCOMPARE(rig.property("Pulse_DutyCycle"), 50.0);
        QCOMPARE(rig.panel()->dutyCycleButton()->labelText(), QStringLiteral("50.00"));
        Core::TxProviderExecutionContext context;
        QString error;
        QVERIFY(rig.business->buildPlaybackExecutionContext(&context, &error));
        QVERIFY(context.payloadReady);
        QCOMPARE(context.sampleRate, 125e6);
        QCOMPARE(context.providerDebugName, QStringLiteral("Pulse"));
        QCOMPARE(rig.business->fullName(), QStringLiteral("Pulse Modulation"));
    }

    // The plan realizes other times: the properties show them; only a device push turns
    // the page's Enabled switch off.
    void realizedTimesAreShown()
    {
        PulseRig rig;
        rig.panel()->setBtnEnabledChecked(true);
        // 100000 samples for 2 ms give 100000 / 2e-3 = 5e7 Hz. The times stay exact and only the
        // rate drops, so this device push leaves the switch on.
        rig.business->setDeviceCapabilities(deviceWithMemory(400000)); // 100000 samples: the defaults fit
        rig.settle();
        QCOMPARE(rig.modulator()->pulsePlan().sampleRate, 5e7);
        QVERIFY(rig.panel()->isBtnEnabledChecked());

        // One second does not fit into 100000 samples even at 195312.5 Hz, so the period becomes
        // 100000 / 195312.5 = 0.512 s. The 1 ms width is 195.3 samples at that rate and is rounded
        // to 195.
        userSets("Pulse_Period", 1.0);
        rig.settle();
        QCOMPARE(rig.modulator()->pulsePlan().sampleRate, 195312.5);
        QCOMPARE(rig.modulator()->period(), 100000 / 195312.5);
        QCOMPARE(rig.modulator()->width(), 195 / 195312.5);
        QCOMPARE(rig.property("Pulse_Period"), rig.modulator()->period());
        QCOMPARE(rig.property("Pulse_Width"), rig.modulator()->width());
        // The realized times differ from the request, but the cause was an edit and not a device
        // push, so the switch stays on.
        QVERIFY(rig.panel()->isBtnEnabledChecked());

        // Half the memory halves the period to 0.256 s. This time a device push changed what is
        // played, and that turns the switch off; the width still fits and is kept.
        rig.business->setDeviceCapabilities(deviceWithMemory(200000));
        rig.settle();
        QVERIFY(!rig.panel()->isBtnEnabledChecked());
        QCOMPARE(rig.modulator()->period(), 50000 / 195312.5);
        QCOMPARE(rig.property("Pulse_Period"), 50000 / 195312.5);
        QCOMPARE(rig.modulator()->width(), 195 / 195312.5);
    }

    void widthEditIsCutToThePeriod()
    {
        PulseRig rig;
        userSets("Pulse_Width", 0.5);
        // Property and modulator already agree before settle: the cut to the period happens within
        // the edit, and only the payload has to be waited for.
        QCOMPARE(rig.property("Pulse_Width"), 2e-3);
        QCOMPARE(rig.modulator()->width(), 2e-3);
        rig.settle();
        const QVector<short> words = wordsOf(rig.modulator()->currentPayload());
        QVERIFY(std::all_of(words.cbegin(), words.cend(), [](short word) { return word == 32767; }));
        QCOMPARE(rig.property("Pulse_DutyCycle"), 100.0);
    }

    // A duty cycle written from outside the page moves the width the generator plays, and
    // the properties settle at once even when the plan rounds the width.
    void dutyCycleWriteSettlesInOneStep_data()
    {
        QTest::addColumn<double>("duty");
        QTest::addColumn<double>("width");
        QTest::newRow("exact") << 25.0 << 5e-4;
        // Its width needs a denominator beyond any playable rate: rounded to 8 ns samples.
        QTest::newRow("rounded by the plan") << 12.3456789 << 30864 / 125e6;
    }

    void dutyCycleWriteSettlesInOneStep()
    {
        QFETCH(double, duty);
        QFETCH(double, width);
        PulseRig rig;
        QSignalSpy widths(named("Pulse_Width"), &PropertySystem::IProperty::valueChanged);
        QSignalSpy duties(named("Pulse_DutyCycle"), &PropertySystem::IProperty::valueChanged);
        named("Pulse_DutyCycle")->setValue(duty);
        QCOMPARE(rig.modulator()->width(), width);
        QCOMPARE(rig.property("Pulse_Width"), width);
        QCOMPARE(rig.property("Pulse_DutyCycle"), width / 2e-3 * 100);
        // Width and duty cycle update each other. The limits on the number of change signals catch
        // the two going back and forth before they settle, which the final values alone would not
        // reveal.
        QVERIFY(widths.count() <= 2);
        QVERIFY(duties.count() <= 3);
        rig.settle();
        QCOMPARE(rig.modulator()->pulsePlan().widthSamples, quint64(std::llround(width * 125e6)));
        // A duty that gives the width already played changes nothing.
        const int widthWrites = widths.count();
        // The tiny offset makes this a different number from the stored duty cycle, while the
        // width it leads to is still the one being played.
        named("Pulse_DutyCycle")->setValue(width / 2e-3 * 100 + 1e-12);
        QCOMPARE(widths.count(), widthWrites);
    }

    void dutyCycleEditor()
    {
        PulseRig rig;
        rig.panel()->dutyCycleButton()->click();
        Controls::TouchNumKeyboard *keypad = nullptr;
        // The keypad may be a window of its own or a child of the panel, so both places are
        // searched; the first match among the windows is kept.
        for (QWidget *widget : QApplication::topLevelWidgets())
            keypad = keypad ? keypad : qobject_cast<Controls::TouchNumKeyboard *>(widget);
        if (!keypad)
            keypad = rig.panel()->findChild<Controls::TouchNumKeyboard *>();
        QVERIFY(keypad);
        QCOMPARE(keypad->windowTitle(), QStringLiteral("Duty Cycle(%)"));
        QVERIFY(rig.panel()->dutyCycleButton()->isChecked());
        auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(keypad->receiver());
        QVERIFY(adapter);
        QCOMPARE(adapter->value(), 50.0);
        // Sends the result through the adapter as a finished entry, without typing keys. 20 % of
        // the 2 ms period is 0.4 ms.
        emit adapter->editingFinished(20);
        QCOMPARE(rig.modulator()->width(), 4e-4);
        QCOMPARE(rig.property("Pulse_DutyCycle"), 20.0);
        QCOMPARE(rig.panel()->dutyCycleButton()->labelText(), QStringLiteral("20.00"));
        // Closing the keypad has to release the button, which stays checked for as long as the
        // keypad is open.
        keypad->reject();
        QVERIFY(!rig.panel()->dutyCycleButton()->isChecked());
    }

    // The width keypad states the narrowest pulse the plan plays at the current
    // settings (without 400 MHz: 6 samples at 125 MHz, 48 ns) and takes only widths
    // that are played as shown; any other is refused with the range and not sent.
    void widthKeypadTakesWhatIsPlayed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("unitKey");
        QTest::addColumn<double>("played"); // 0: refused
        // 15 ns would be 6 samples at 400 MHz and 20 ns would be 8, but at 125 MHz both fall short
        // of 6 samples. 47 ns is 5.875 samples and 50.5 ns is 6.3125, so the last of these is
        // above the minimum and is still refused.
        QTest::newRow("15 ns") << "15" << "unit_ns" << 0.0;
        QTest::newRow("20 ns") << "20" << "unit_ns" << 0.0;
        QTest::newRow("14.99999 ns") << "14.99999" << "unit_ns" << 0.0;
        QTest::newRow("47 ns") << "47" << "unit_ns" << 0.0;
        QTest::newRow("48 ns, the minimum") << "48" << "unit_ns" << 48e-9;
        QTest::newRow("50.5 ns, off the samples") << "50.5" << "unit_ns" << 0.0;
        QTest::newRow("1 us") << "1" << "unit_us" << 1e-6;
    }
    void widthKeypadTakesWhatIsPlayed()
    {
        QFETCH(QString, typed);
        QFETCH(QString, unitKey);
        QFETCH(double, played);
        PulseRig rig;
        QSignalSpy edits(named("Pulse_Width"), &PropertySystem::IProperty::editingFinished);
        // QPointer becomes null when an accepted keypad deletes itself, so the scope guard deletes
        // either a refused keypad or nothing.
        QPointer<Controls::TouchNumKeyboard> width = PropertyBindingHelper::prepareNumericKeyBoard(named("Pulse_Width"), nullptr);
        // An accepted keypad deletes itself.
        const auto cleanup = qScopeGuard([&width] { delete width.data(); });
        const QString range = QStringLiteral("Min 48 ns   Max 2 ms");
        QCOMPARE(width->findChild<QLabel *>("rangeLabel")->text(), range);
        width->open();
        QTest::keyClicks(width.data(), typed);
        QPushButton *unit = width->findChild<QPushButton *>(unitKey);
        QVERIFY(unit);
        // Pressing the unit key is what submits the typed number, so acceptance or refusal is
        // decided here.
        unit->click();
        if (played == 0) {
            // A refused entry leaves the keypad open and marked invalid, with the range still
            // shown, and neither the property nor the modulator moves from 1 ms.
            QVERIFY(width->isVisible() && width->isInvalid());
            QCOMPARE(width->findChild<QLabel *>("rangeLabel")->text(), range);
            QCOMPARE(edits.count(), 0);
            QCOMPARE(rig.property("Pulse_Width"), 1e-3);
            QCOMPARE(rig.modulator()->width(), 1e-3);
            return;
        }
        QCOMPARE(edits.count(), 1);
        QTRY_COMPARE(rig.modulator()->width(), played);
        QCOMPARE(rig.property("Pulse_Width"), played);
    }

    // Width and period bound each other's keypads: a width beyond the period is
    // refused with the range, not played as 100 % duty.
    void widthAndPeriodBoundEachOther()
    {
        PulseRig rig;
        QScopedPointer<Controls::TouchNumKeyboard> width(
            PropertyBindingHelper::prepareNumericKeyBoard(named("Pulse_Width"), nullptr));
        // The maximum is optional; value_or(0) turns a missing bound into a failed comparison.
        QCOMPARE(width->maximum().value_or(0), 2e-3);
        QCOMPARE(width->findChild<QLabel *>("rangeLabel")->text(), QStringLiteral("Min 48 ns   Max 2 ms"));
        width->open();
        QTest::keyClicks(width.data(), "3");
        width->findChild<QPushButton *>("unit_ms")->click();
        QVERIFY(width->isInvalid());
        QCOMPARE(rig.property("Pulse_Width"), 1e-3);
        QCOMPARE(rig.modulator()->width(), 1e-3);

        QScopedPointer<Controls::TouchNumKeyboard> period(
            PropertyBindingHelper::prepareNumericKeyBoard(named("Pulse_Period"), nullptr));
        // The current width of 1 ms is the lower bound of the period, the mirror image of the
        // check above.
        QCOMPARE(period->minimum().value_or(0), 1e-3);
        PropertySystem::PropertyBindingManager::writeUserValue(named("Pulse_Period"), 4e-3);
        // A newly prepared keypad is asked, so the bound it reports is the one in force after the
        // period was written as a user edit.
        QScopedPointer<Controls::TouchNumKeyboard> wider(
            PropertyBindingHelper::prepareNumericKeyBoard(named("Pulse_Width"), nullptr));
        QCOMPARE(wider->maximum().value_or(0), 4e-3);
    }

    void settingsJson()
    {
        PulseRig rig;
        QCOMPARE(rig.business->getProfile(), QVariantMap({{"Width", 1e-3}, {"Period", 2e-3}}));
        // A profile may be partial: the key left out keeps its current value.
        rig.business->setProfile({{"Period", 4e-3}});
        QCOMPARE(rig.modulator()->width(), 1e-3);
        QCOMPARE(rig.property("Pulse_Period"), 4e-3);
        // 7 s is cut to the 4 ms period set just before, and saveSettings below stores the cut
        // value instead of the requested one.
        rig.business->setProfile({{"Width", 7.0}});
        QCOMPARE(rig.modulator()->width(), 4e-3);
        QCOMPARE(rig.modulator()->saveSettings(), QJsonObject({{"Width", 4e-3}, {"Period", 4e-3}}));
        rig.business->reset();
        QCOMPARE(rig.business->getProfile(), QVariantMap({{"Width", 1e-3}, {"Period", 2e-3}}));
    }

    void panelForm()
    {
        PulseRig rig;
        PulsePanel *panel = rig.panel();
        QCOMPARE(panel->objectName(), QStringLiteral("PulsePanel"));
        const auto cellOf = [panel](const char *name) { return gridCell(panel, name); };
        QCOMPARE(cellOf("enabled"), QPoint(0, 0));
        QCOMPARE(cellOf("btnWidth"), QPoint(0, 1));
        QCOMPARE(cellOf("btnPeriod"), QPoint(1, 0));
        QCOMPARE(cellOf("btnDutyCycle"), QPoint(1, 1));
        QCOMPARE(cellOf("btnRecord"), QPoint(5, 0));
        // The button has to be checkable because its checked state mirrors whether the duty cycle
        // keypad is open.
        QVERIFY(panel->dutyCycleButton()->isCheckable());
        QTRY_VERIFY(panel->saveButton()->isEnabled()); // enabled by the queued status signal
    }

    void rendersInBothThemes()
    {
        PulseRig rig;
        // Hands the status to the panel directly, because the queued signal may not have arrived
        // yet and the rendering would then depend on timing.
        rig.panel()->onDataStatusChanged(rig.modulator()->status());
        renderInBothThemes(rig.panel(), QSize(791, 566), QStringLiteral("pulse"));
    }
};

// Supplies main with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_PulseKind)
#include "tst_pulsekind.moc"
