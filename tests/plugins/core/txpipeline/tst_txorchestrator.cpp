/*
 * Checks how switch states, carrier plan, baseband provider and provider capabilities resolve to
 * one transmit pipeline, and how the orchestrator reports the outcome. Setters only store inputs;
 * resolve() then picks the pipeline, logs warnings and signals a change, so the tests set
 * everything first and resolve last. RF off decides first, then MOD off, then a missing provider,
 * then what the provider supports under the carrier plan. WarningCapture collects the log lines by
 * replacing the process-wide message handler for as long as it lives.
 */
#include <core/txpipeline/txorchestrator.h>

#include <QSignalSpy>
#include <QTest>

using namespace Core;

// Needed for the caps columns below, which pass the struct through QVariant.
Q_DECLARE_METATYPE(Core::BasebandProviderCapabilities)

// The kinds' own toString hides QtTest's, so compare their texts.
#define COMPARE_KIND(actual, expected) QCOMPARE(QByteArray(toString(actual)), QByteArray(toString(expected)))

namespace {

// Collects warnings while alive.
class WarningCapture
{
public:
    // Keep one instance alive at a time, as both pointers are static and a second instance would
    // overwrite them. s_current is set before the handler goes in, so no warning can arrive
    // without a target.
    WarningCapture() { s_current = this; s_previous = qInstallMessageHandler(handler); }
    // The reverse order of the constructor: the old handler returns first, and only then is the
    // target cleared.
    ~WarningCapture() { qInstallMessageHandler(s_previous); s_current = nullptr; }
    QStringList lines;

private:
    // Qt takes a plain function pointer here, so the function is static and finds its object
    // through s_current. Nothing is forwarded to the previous handler, so messages of other types
    // vanish during a capture.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtWarningMsg && s_current)
            s_current->lines.append(text);
    }
    static inline WarningCapture *s_current = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};

// The order of the three flags matters, since aggregate initialisation fills the struct by
// position: fixed, sweep, continuous.
BasebandProviderCapabilities caps(bool fixed, bool sweep, bool continuous) { return {fixed, sweep, continuous}; }

// Copies a snapshot into the orchestrator through its setters. The caller must still call
// resolve() for the pipeline to follow.
void fill(TxOrchestrator &o, const TxPipelineSnapshot &s)
{
    o.setRfEnabled(s.rfEnabled);
    o.setModEnabled(s.modEnabled);
    o.setCarrierPlan(s.carrierPlan);
    o.setBasebandProvider(s.basebandProvider);
    o.setBasebandProviderCapabilities(s.providerCapabilities);
    o.setProviderDebugName(s.providerDebugName);
    o.setSelectedBusinessName(s.selectedBusinessName);
}

} // namespace

class TstTxOrchestrator : public QObject
{
    Q_OBJECT

private slots:
    void texts()
    {
        QCOMPARE(QByteArray(toString(TxPipelineKind::SweepPlayback)), QByteArray("SweepPlayback"));
        QCOMPARE(QByteArray(toString(TxPipelineKind::Invalid)), QByteArray("Invalid"));
        // A value outside the named kinds must give "Unknown" and not run off the end of a table
        // or switch; the casts below do the same for the other enums.
        QCOMPARE(QByteArray(toString(static_cast<TxPipelineKind>(8))), QByteArray("Unknown"));
        QCOMPARE(QByteArray(toString(CarrierPlanKind::MScan)), QByteArray("MScan"));
        QCOMPARE(QByteArray(toString(static_cast<CarrierPlanKind>(4))), QByteArray("Unknown"));
        QCOMPARE(QByteArray(toString(BasebandProviderKind::Streaming)), QByteArray("Streaming"));
        QCOMPARE(QByteArray(toString(static_cast<BasebandProviderKind>(3))), QByteArray("Unknown"));
    }

    void resolution_data()
    {
        QTest::addColumn<bool>("rf");
        QTest::addColumn<bool>("mod");
        QTest::addColumn<CarrierPlanKind>("plan");
        QTest::addColumn<BasebandProviderKind>("provider");
        QTest::addColumn<BasebandProviderCapabilities>("caps");
        QTest::addColumn<TxPipelineKind>("expected");

        using C = CarrierPlanKind;
        using P = BasebandProviderKind;
        using K = TxPipelineKind;
        const auto all = caps(true, true, false);
        QTest::newRow("rf off beats everything") << false << true << C::Fixed << P::Playback << all << K::Mute;
        // With MOD off the provider is not consulted: neither the missing provider nor the lack of
        // fixed support prevents a plain carrier.
        QTest::newRow("mod off fixed") << true << false << C::Fixed << P::None << caps(false, false, true) << K::FixedCw;
        QTest::newRow("mod off lscan, no business") << true << false << C::LScan << P::None << caps(false, false, false) << K::SweepCw;
        QTest::newRow("mod off mscan") << true << false << C::MScan << P::Streaming << all << K::SweepCw;
        // The capabilities would allow playback, but without a provider they count for nothing.
        QTest::newRow("no provider") << true << true << C::Fixed << P::None << all << K::Mute;
        // Sweep support is claimed as well, yet the need for a continuous carrier overrules it and
        // the result is Mute.
        QTest::newRow("continuous under sweep") << true << true << C::FScan << P::Playback << caps(true, true, true) << K::Mute;
        // The counterpart of the row above: under a fixed carrier the continuous flag does no
        // harm, and the Streaming kind selects FixedStream.
        QTest::newRow("continuous under fixed") << true << true << C::Fixed << P::Streaming << caps(true, false, true) << K::FixedStream;
        QTest::newRow("no sweep support") << true << true << C::LScan << P::Playback << caps(true, false, false) << K::Mute;
        QTest::newRow("no fixed support") << true << true << C::Fixed << P::Streaming << caps(false, true, false) << K::Mute;
        QTest::newRow("fixed playback") << true << true << C::Fixed << P::Playback << all << K::FixedPlayback;
        QTest::newRow("fscan playback") << true << true << C::FScan << P::Playback << all << K::SweepPlayback;
        QTest::newRow("mscan playback") << true << true << C::MScan << P::Playback << all << K::SweepPlayback;
        QTest::newRow("fixed stream") << true << true << C::Fixed << P::Streaming << all << K::FixedStream;
        QTest::newRow("sweep stream") << true << true << C::LScan << P::Streaming << all << K::SweepStream;
        // The capabilities fit, so only the unrecognised provider kind can lead to Mute here.
        QTest::newRow("unknown provider") << true << true << C::Fixed << static_cast<P>(7) << all << K::Mute;
    }

    void resolution()
    {
        QFETCH(bool, rf);
        QFETCH(bool, mod);
        QFETCH(CarrierPlanKind, plan);
        QFETCH(BasebandProviderKind, provider);
        QFETCH(BasebandProviderCapabilities, caps);
        QFETCH(TxPipelineKind, expected);
        TxPipelineSnapshot s;
        s.rfEnabled = rf;
        s.modEnabled = mod;
        s.carrierPlan = plan;
        s.basebandProvider = provider;
        s.providerCapabilities = caps;
        // Resolves the snapshot through the static function first. The instance below gets the
        // same inputs through its setters, so a setter that loses a value shows up as a different
        // pipeline.
        COMPARE_KIND(TxOrchestrator::resolvePipeline(s), expected);

        TxOrchestrator o;
        fill(o, s);
        o.resolve();
        COMPARE_KIND(o.currentPipeline(), expected);
    }

    void defaultSnapshot()
    {
        const TxPipelineSnapshot s;
        QVERIFY(!s.rfEnabled && !s.modEnabled);
        COMPARE_KIND(s.carrierPlan, CarrierPlanKind::Fixed);
        COMPARE_KIND(s.basebandProvider, BasebandProviderKind::None);
        // Inside this test caps is the helper function; in resolution() the fetched variable of
        // that name hides it.
        QVERIFY(s.providerCapabilities == caps(false, false, false));
        QVERIFY(s.providerDebugName.isEmpty() && s.selectedBusinessName.isEmpty());
    }

    void fallbackLines_data()
    {
        QTest::addColumn<CarrierPlanKind>("plan");
        QTest::addColumn<BasebandProviderKind>("provider");
        QTest::addColumn<BasebandProviderCapabilities>("caps");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");

        // Sweep is supported here, so the reason must name the continuous carrier and not missing
        // sweep support.
        QTest::newRow("continuous under sweep")
            << CarrierPlanKind::FScan << BasebandProviderKind::Playback << caps(true, true, true) << "AM"
            << "Provider \"AM\" requires continuous carrier and cannot run with Sweep";
        QTest::newRow("no sweep") << CarrierPlanKind::MScan << BasebandProviderKind::Playback << caps(true, false, false)
                                  << "" << "Provider \"<none>\" does not support Sweep carrier";
        QTest::newRow("no fixed") << CarrierPlanKind::Fixed << BasebandProviderKind::Streaming << caps(false, true, false)
                                  << "Stream" << "Provider \"Stream\" does not support Fixed carrier";
        QTest::newRow("no provider") << CarrierPlanKind::Fixed << BasebandProviderKind::None << caps(true, true, false)
                                     << "" << "MOD is ON but no baseband provider is selected";
    }

    void fallbackLines()
    {
        QFETCH(CarrierPlanKind, plan);
        QFETCH(BasebandProviderKind, provider);
        QFETCH(BasebandProviderCapabilities, caps);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        TxOrchestrator o;
        o.setRfEnabled(true);
        o.setModEnabled(true);
        o.setCarrierPlan(plan);
        o.setBasebandProvider(provider);
        o.setBasebandProviderCapabilities(caps);
        o.setProviderDebugName(name);
        // Started after the setters, so the count below covers only what resolve() logs.
        WarningCapture capture;
        o.resolve();
        // A fallback gives two warnings in a fixed order: the snapshot line, then the reason. The
        // reason is logged only when RF and MOD are on but no pipeline fits; an ordinary Mute in
        // the last test logs one line.
        QCOMPARE(capture.lines.size(), 2);
        QVERIFY2(capture.lines.at(0).endsWith(QStringLiteral("=> Pipeline: Mute")), qPrintable(capture.lines.at(0)));
        QCOMPARE(capture.lines.at(1), QStringLiteral("[TxOrchestrator]  ** Fallback to Mute: ") + reason);
    }

    void snapshotLine()
    {
        TxOrchestrator o;
        o.setRfEnabled(true);
        o.setModEnabled(true);
        o.setCarrierPlan(CarrierPlanKind::FScan);
        o.setBasebandProvider(BasebandProviderKind::Playback);
        o.setBasebandProviderCapabilities(caps(true, true, false));
        o.setProviderDebugName(QStringLiteral("Pulse"));
        o.setSelectedBusinessName(QStringLiteral("Pulse Modulation"));
        WarningCapture capture;
        o.resolve();
        // Comparing the whole list also proves that a successful resolution adds no fallback line.
        // The double spaces between the fields are part of the expected text.
        QCOMPARE(capture.lines,
                 QStringList{QStringLiteral("[TxOrchestrator] Snapshot |RF:ON  MOD:ON  Carrier:FScan  Baseband:Playback  "
                                            "Provider:\"Pulse\"  Caps[Fixed:Y Sweep:Y Continuous:N]  "
                                            "Business:\"Pulse Modulation\"  => Pipeline: SweepPlayback")});
    }

    void logsOncePerChangeAndSignalsOnlyOnNewPipeline()
    {
        TxOrchestrator o;
        // Both enum arguments are stored as QVariant, which is why they can be read back below
        // with value<TxPipelineKind>().
        QSignalSpy changed(&o, &TxOrchestrator::pipelineChanged);
        WarningCapture capture;

        o.resolve(); // first resolution to Mute: logged, not signalled
        QCOMPARE(capture.lines.size(), 1);
        QCOMPARE(changed.count(), 0);
        // Nothing was set since the last call, so the repeat must stay silent.
        o.resolve();
        QCOMPARE(capture.lines.size(), 1);

        o.setSelectedBusinessName(QStringLiteral("AM"));
        o.resolve(); // same result, new snapshot: logged again, no signal
        QCOMPARE(capture.lines.size(), 2);
        QCOMPARE(changed.count(), 0);

        // MOD is still off and the plan is Fixed by default, so RF alone moves the result from
        // Mute to FixedCw. The second resolve() adds neither a line nor a signal.
        o.setRfEnabled(true);
        o.resolve();
        o.resolve();
        QCOMPARE(capture.lines.size(), 3);
        QCOMPARE(changed.count(), 1);
        // The signal carries the new pipeline first and the previous one second.
        COMPARE_KIND(changed.at(0).at(0).value<TxPipelineKind>(), TxPipelineKind::FixedCw);
        COMPARE_KIND(changed.at(0).at(1).value<TxPipelineKind>(), TxPipelineKind::Mute);
        // The name set before the RF change is still there, so resolving does not reset the stored
        // inputs.
        QCOMPARE(o.currentSnapshot().selectedBusinessName, QStringLiteral("AM"));
    }
};

QTEST_GUILESS_MAIN(TstTxOrchestrator)
#include "tst_txorchestrator.moc"
