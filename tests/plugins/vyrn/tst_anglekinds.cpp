// The FM and PM kinds: their plans, their waveforms, and what sets them apart from
// AM (the shared frame is tested with AM): FM's phase folding, PM's angles in degrees
// and its rate lowering.
#include "generatedkindtesting.h"
#include "signalwait.h"

#include <vyrn/modulation/fm/fmmodulation.h>
#include <vyrn/modulation/fm/fmmodulator.h>
#include <vyrn/modulation/pm/pmmodulation.h>
#include <vyrn/modulation/pm/pmmodulator.h>
#include <vyrn/plugin/propertyregistration.h>

#include <core/businesses/panel.h>
#include <core/txpipeline/txapplytypes.h>

#include <QApplication>
#include <QLoggingCategory>

#include <cmath>
#include <complex>
#include <memory>

using namespace VYRN;
using namespace KindTesting;
using GeneratedPlayback::WaveformGenerationPlan;

namespace {

constexpr double kPi = 3.141592653589793;

// A kind's business on freshly registered properties, its first waveform ready.
template <typename Business>
struct Rig
{
    Rig(void (*registerGroup)(), std::initializer_list<const char *> names)
        : properties(registerGroup, names)
        , business(std::make_unique<Business>())
    {
        modulator()->init(); // what the page's first show does
        settle();
    }

    auto *modulator() const { return business->modulator(); }
    Core::Panel *panel() const { return business->controlPanel(); }
    // Waits for the generation the last change queued.
    void settle() const { QTRY_COMPARE(modulator()->status(), 1); }

    RegisteredProperties properties;
    std::unique_ptr<Business> business;
};

struct FmRig : Rig<FmModulation>
{
    FmRig() : Rig(Vyrn::Properties::registerFm, {"Fm_Rate", "Fm_Deviation", "Fm_Shape"}) {}
};

struct PmRig : Rig<PmModulation>
{
    PmRig() : Rig(Vyrn::Properties::registerPm, {"Pm_Rate", "Pm_PhaseDeviation", "Pm_InitPhase", "Pm_Shape"}) {}
};

double angleOf(const QVector<short> &words, int sample)
{
    return std::atan2(double(words[2 * sample + 1]), double(words[2 * sample]));
}

double wrapped(double angle)
{
    return std::remainder(angle, 2 * kPi);
}

} // namespace

class tst_AngleKinds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void fmPlan_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("deviation");
        QTest::addColumn<double>("sampleRate");
        QTest::addColumn<quint64>("samples");
        QTest::addColumn<quint64>("normalizedWords");
        QTest::newRow("defaults") << 1000.0 << 1000.0 << 196e3 << quint64(196) << quint64(32928);
        QTest::newRow("10 MHz both: six times the rate") << 1e7 << 1e7 << 60e6 << quint64(6) << quint64(32772);
        QTest::newRow("1 Hz: the domain's lowest even multiple") << 1.0 << 1e4 << 195314.0 << quint64(195314)
                                                                 << quint64(390628);
    }

    void fmPlan()
    {
        QFETCH(double, rate);
        QFETCH(double, deviation);
        QFETCH(double, sampleRate);
        QFETCH(quint64, samples);
        QFETCH(quint64, normalizedWords);
        FmRig rig;
        userSets("Fm_Deviation", deviation);
        userSets("Fm_Rate", rate);
        rig.settle();
        const WaveformGenerationPlan plan = rig.modulator()->generationPlan();
        QCOMPARE(plan.sampleRate, sampleRate);
        QCOMPARE(plan.layout.sampleCount, samples);
        QCOMPARE(plan.layout.normalizedWordCount, normalizedWords);
        QCOMPARE(rig.modulator()->currentPayload().wordCount(), normalizedWords);
    }

    // 10 MHz on both needs 60 MHz, beyond a device that stops at 50 MHz: the
    // waveform made before stays, and nothing is generated.
    void fmWithoutPlanKeepsTheWaveform()
    {
        FmRig rig;
        rig.business->setDeviceCapabilities(deviceWith(rangeDomain(195312.5, 50e6)));
        rig.settle();
        const Core::PlaybackPayload before = rig.modulator()->currentPayload();
        // The generation thread announces its waveform, also after the status reads 1.
        TestSupport::SignalCounter status(rig.modulator(), &FmModule::FmModulator::statusChanged);
        userSets("Fm_Rate", 1e7);
        userSets("Fm_Deviation", 1e7);
        QCOMPARE(status.count(), 0);
        QCOMPARE(rig.modulator()->status(), 1);
        QCOMPARE(rig.modulator()->currentPayload(), before);
        QCOMPARE(rig.modulator()->generationPlan().sampleRate, 196e3);
    }

    void fmDeviationIsClampedAndShown()
    {
        FmRig rig;
        userSets("Fm_Deviation", 0.0);
        QCOMPARE(rig.modulator()->deviation(), 1.0);
        QCOMPARE(named("Fm_Deviation")->value().toDouble(), 1.0);
        userSets("Fm_Rate", 2e7);
        QCOMPARE(named("Fm_Rate")->value().toDouble(), 1e7);
        QCOMPARE(rig.business->getProfile(),
                 QVariantMap({{"Deviation", 1.0}, {"Rate", 1e7}, {"Shape", "Sine"}}));
    }

    // A square of deviation rate, eight samples a period: the phase climbs a quarter of
    // pi per sample for half the period and comes back down.
    void fmSamples()
    {
        FmModule::FmProfile profile;
        profile.Rate = 1e5;
        profile.Deviation = 1e5;
        profile.Shape = FmModule::Square;
        const FmModule::FmWaveformResult result = FmModule::FmModulator::generate(profile, planAt(8, 8e5));
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const QVector<short> words = wordsOf(result.payload);
        const QVector<short> period{23170, 23170, 0,      32767, -23170, 23170, -32767, 0,
                                    -23170, 23170, 0,     32767, 23170,  23170, 32767,  0};
        for (int i = 0; i < words.size(); ++i)
            QCOMPARE(words[i], period[i % 16]);

        profile.Shape = FmModule::Sine;
        const QVector<short> sine = wordsOf(FmModule::FmModulator::generate(profile, planAt(8, 8e5)).payload);
        QCOMPARE(sine.mid(0, 2), QVector<short>({32767, 0}));
        QCOMPARE(FmModule::FmModulator::generate(profile, planAt(8, 8e5 + 1)).error,
                 QStringLiteral("FM generation plan does not match parameters"));
    }

    // A 10 kHz square deviation at 1 Hz turns the phase some 5000 times each way, far
    // past the folding bound: every step between samples still is exactly k g(t).
    void fmPhaseFoldingKeepsThePhaseContinuous()
    {
        FmModule::FmProfile profile;
        profile.Rate = 1;
        profile.Deviation = 1e4;
        profile.Shape = FmModule::Square;
        const quint64 samples = 195314;
        const FmModule::FmWaveformResult result = FmModule::FmModulator::generate(profile, planAt(samples, 195314));
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const QVector<short> words = wordsOf(result.payload);
        const double k = 1e4 * 2 * kPi / 195314;
        QVERIFY(k * double(samples) / 2 > 1024 * 2 * kPi * 4);
        double worst = std::abs(wrapped(angleOf(words, 0) - k));
        for (int i = 1; i < int(samples); ++i) {
            const double step = i < int(samples) / 2 ? k : -k;
            worst = std::max(worst, std::abs(wrapped(angleOf(words, i) - angleOf(words, i - 1) - step)));
        }
        // Two roundings to 16 bits, nothing more.
        QVERIFY2(worst < 1e-4, qPrintable(QString::number(worst)));
    }

    void pmPlanLowersTheRate()
    {
        PmRig rig;
        QCOMPARE(rig.modulator()->generationPlan().sampleRate, 196e3);
        QCOMPARE(rig.modulator()->generationPlan().layout.sampleCount, quint64(196));

        // Ten megahertz at a full turn of deviation needs more than 145 MHz: lowered to
        // 125 MHz / 16. An edit leaves the Enabled switch as the user set it.
        rig.panel()->setBtnEnabledChecked(true);
        userSets("Pm_PhaseDeviation", 360.0);
        userSets("Pm_Rate", 1e7);
        rig.settle();
        QCOMPARE(rig.modulator()->rate(), 7.8125e6);
        QCOMPARE(named("Pm_Rate")->value().toDouble(), 7.8125e6);
        QCOMPARE(rig.modulator()->generationPlan().sampleRate, 125e6);
        QCOMPARE(rig.modulator()->generationPlan().layout.sampleCount, quint64(16));
        // The 32 words repeated past the 131072-word minimum above 100 MHz.
        QCOMPARE(rig.modulator()->currentPayload().wordCount(), quint64(131104));
        QVERIFY(rig.panel()->isBtnEnabledChecked());

        // A device that plays what is set changes nothing.
        rig.business->setDeviceCapabilities(deviceWith(rangeDomain(195312.5, 125e6)));
        rig.settle();
        QCOMPARE(rig.modulator()->rate(), 7.8125e6);
        QVERIFY(rig.panel()->isBtnEnabledChecked());

        // One that plays less lowers the rate again, and the switch goes off.
        rig.business->setDeviceCapabilities(deviceWith(rangeDomain(195312.5, 50e6)));
        rig.settle();
        QCOMPARE(rig.modulator()->rate(), 3.125e6);
        QCOMPARE(named("Pm_Rate")->value().toDouble(), 3.125e6);
        QCOMPARE(rig.modulator()->generationPlan().sampleRate, 50e6);
        QVERIFY(!rig.panel()->isBtnEnabledChecked());

        // Single rates leave nothing to lower against: no plan, nothing changes.
        rig.panel()->setBtnEnabledChecked(true);
        TestSupport::SignalCounter status(rig.modulator(), &PmModule::PmModulator::statusChanged);
        rig.business->setDeviceCapabilities(deviceWith(Core::SampleRateDomain{{}, {1e6}}));
        QCOMPARE(status.count(), 0);
        QCOMPARE(rig.modulator()->rate(), 3.125e6);
        QVERIFY(rig.panel()->isBtnEnabledChecked());
    }

    void pmAnglesInDegrees()
    {
        PmRig rig;
        QCOMPARE(named("Pm_PhaseDeviation")->value().toDouble(), 1 / PmModule::kRadiansPerDegree);

        rig.business->setProfile({{"InitPhase", 3 * kPi / 2}});
        QCOMPARE(rig.modulator()->initPhase(), -kPi / 2);
        QCOMPARE(named("Pm_InitPhase")->value().toDouble(), -90.0);
        rig.business->setProfile({{"InitPhase", kPi}});
        QCOMPARE(rig.modulator()->initPhase(), kPi);
        QCOMPARE(named("Pm_InitPhase")->value().toDouble(), 180.0);

        userSets("Pm_InitPhase", 90.0);
        QCOMPARE(rig.modulator()->initPhase(), kPi / 2);
        userSets("Pm_PhaseDeviation", 400.0);
        QCOMPARE(named("Pm_PhaseDeviation")->value().toDouble(), 360.0);
        QCOMPARE(rig.modulator()->phaseDeviation(), 2 * kPi);

        QCOMPARE(rig.business->getProfile(), QVariantMap({{"InitPhase", kPi / 2},
                                                          {"PhaseDeviation", 2 * kPi},
                                                          {"Rate", 1000.0},
                                                          {"Shape", "Sine"}}));
    }

    void pmSamples()
    {
        PmModule::PmProfile profile;
        profile.Rate = 1e5;
        profile.PhaseDeviation = kPi / 2;
        profile.Shape = PmModule::Square;
        const PmModule::PmWaveformResult result = PmModule::PmModulator::generate(profile, planAt(8, 8e5));
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const QVector<short> words = wordsOf(result.payload);
        for (int i = 0; i < 16; ++i)
            QCOMPARE(words[i], short(i % 2 == 0 ? 0 : (i < 8 ? 32767 : -32767)));

        // The initial phase turns the whole period.
        profile.Shape = PmModule::Ramp;
        profile.PhaseDeviation = 0;
        profile.InitPhase = -kPi / 2;
        const QVector<short> turned = wordsOf(PmModule::PmModulator::generate(profile, planAt(8, 8e5)).payload);
        QCOMPARE(turned.mid(0, 2), QVector<short>({0, -32767}));
        QCOMPARE(PmModule::PmModulator::generate(profile, WaveformGenerationPlan()).error,
                 QStringLiteral("PM generation plan is invalid"));
    }
};

QTEST_MAIN(tst_AngleKinds)
#include "tst_anglekinds.moc"
