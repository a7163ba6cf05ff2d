/*
 * Exercises the AM modulation from end to end: property edits, generation plans, sample values,
 * saving, device limits and the settings page. An edit goes from a registered property to the
 * modulator, which clamps it, writes it back and queues a plan for its worker thread. Status 0
 * means that a waveform is pending and 1 that it is ready, so tests wait for 1 before they read
 * the payload. Most tests build a fresh rig whose properties must exist before the business and
 * outlive it. Tests that watch the worker itself use direct connections and atomic counters,
 * because those signals are emitted on its thread.
 */
#include "generatedkindtesting.h"
#include "signalwait.h"

#include <vyrn/modulation/am/ammodulation.h>
#include <vyrn/modulation/am/ammodulator.h>
#include <vyrn/modulation/am/ampanel.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/notificationpopup.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <controls/touchnumkeyboard.h>
#include <core/txpipeline/txapplytypes.h>
#include <utils/wavheader.h>

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace VYRN;
using GeneratedPlayback::WaveformGenerationPlan;
using namespace KindTesting;

namespace {

// The AM properties as the plugin registers them; they go again with the scope.
struct AmProperties : RegisteredProperties
{
    AmProperties() : RegisteredProperties(Vyrn::Properties::registerAm, {"Am_Rate", "Am_Depth", "Am_Shape"}) {}
};

// The AM business on freshly registered properties, its first waveform ready.
struct AmRig
{
    // A QTRY macro returns from the function it stands in. A timeout here therefore records a
    // failure and ends the constructor, while the body of the test still runs on.
    AmRig()
    {
        modulator()->init(); // what the page's first show does
        QTRY_COMPARE(modulator()->status(), 1);
    }
    // The business goes while the properties are still registered. A test may already have reset
    // it, as destroyedWhileGenerating does; a second reset of an empty pointer does nothing.
    ~AmRig()
    {
        business.reset();
    }

    AmModulator *modulator() const { return business->modulator(); }
    // The first call makes the panel, since the business has none until controlPanel() is asked
    // for. A test that must see no panel uses existingControlPanel() instead.
    AmPanel *panel() const { return static_cast<AmPanel *>(business->controlPanel()); }
    // Waits for the generation the last edit queued.
    void settle() const { QTRY_COMPARE(modulator()->status(), 1); }

    // Declared before the business so that it is constructed first and destroyed last.
    AmProperties properties;
    std::unique_ptr<AmModulation> business = std::make_unique<AmModulation>();
};

// A plan for sampleCount samples of one period at sampleCount x rate.
WaveformGenerationPlan planFor(quint64 sampleCount, double rate)
{
    // The product makes exactly one modulation period fill the plan: 8 samples at a rate of 1e5
    // give 8e5 samples per second. The generator refuses a plan whose sample rate does not fit its
    // profile in this way.
    return planAt(sampleCount, double(sampleCount) * rate);
}

// Sixteen million samples: long enough that a request made right after it is queued
// arrives while it is still being computed.
constexpr quint64 kSlowSamples = quint64(1) << 24;

// The samples of a WAV file as written, and its "prof" chunk.
QVector<short> wavSamples(const QString &path, QByteArray *profile)
{
    // A file that cannot be opened yields an empty vector, which then fails the comparison with
    // the expected samples in the calling test.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const Utils::WavHeader header(&file);
    Utils::WavHeader::readChunk(&file, header.chunk(Utils::WavChunkId::Profile), profile, nullptr);
    // The data is read from its own offset, wherever reading the profile chunk left the file
    // position.
    file.seek(header.dataOffset());
    const QByteArray data = file.read(header.dataSize());
    // The bytes are taken as 16-bit words in host order, two bytes each. The vector copies them,
    // so the result outlives the local byte array.
    return QVector<short>(reinterpret_cast<const short *>(data.constData()),
                          reinterpret_cast<const short *>(data.constData()) + data.size() / 2);
}

} // namespace

// Each test builds its own properties and business, so settings do not carry over between tests.
// Dialog answerers, style sheet and theme are shared by the whole process, which is why the tests
// that change them put them back.
class tst_AmKind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void planFollowsTheRate_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint64>("samples");
        QTest::addColumn<double>("sampleRate");
        QTest::addColumn<quint64>("normalizedWords");
        QTest::newRow("1 kHz") << 1000.0 << quint64(256) << 256e3 << quint64(33280);
        QTest::newRow("1 Hz") << 1.0 << quint64(262144) << 262144.0 << quint64(524288);
        QTest::newRow("10 MHz") << 1e7 << quint64(4) << 4e7 << quint64(32776);
        QTest::newRow("20 MHz clamped") << 2e7 << quint64(4) << 4e7 << quint64(32776);
    }

    void planFollowsTheRate()
    {
        QFETCH(double, rate);
        QFETCH(quint64, samples);
        QFETCH(double, sampleRate);
        QFETCH(quint64, normalizedWords);
        AmRig rig;
        QSignalSpy rates(rig.modulator(), &AmModulator::rateChanged);
        // 1 kHz is also the default, so that row holds whether or not the edit starts another
        // generation.
        userSets("Am_Rate", rate);
        rig.settle();

        const WaveformGenerationPlan plan = rig.modulator()->generationPlan();
        QCOMPARE(plan.layout.sampleCount, samples);
        QCOMPARE(plan.sampleRate, sampleRate);
        QCOMPARE(plan.layout.wordCount, 2 * samples);
        QCOMPARE(plan.layout.normalizedWordCount, normalizedWords);
        QCOMPARE(plan.layout.byteCount, 2 * normalizedWords);
        QCOMPARE(rig.modulator()->sampleRate(), sampleRate);
        QCOMPARE(rig.modulator()->currentPayload().wordCount(), normalizedWords);
        // The edit is clamped and written back before the generator sees it.
        QCOMPARE(named("Am_Rate")->value().toDouble(), std::min(rate, 1e7));
        // Listeners must not see the raw value either: in the 20 MHz row every announced rate has
        // to be 1e7. If nothing was announced, the loop has nothing to check.
        for (const QList<QVariant> &seen : qAsConst(rates))
            QCOMPARE(seen.first().toDouble(), std::min(rate, 1e7));
    }

    // The expected words follow 16384 * (1 + depth * shape), rounded and limited to 32767, with
    // the shape running from -1 to 1 and the depth as a fraction.
    void goldenSamples_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<double>("depth");
        QTest::addColumn<QVector<short>>("period"); // I of the 8 samples of one period
        // At an eighth of the period the sine is 0.7071, so 16384 + 8192 * 0.7071 = 22176.6, which
        // rounds to 22177.
        QTest::newRow("sine 50%") << int(Sine) << 50.0
                                  << QVector<short>{16384, 22177, 24576, 22177, 16384, 10591, 8192, 10591};
        // The upper half would be 32768, one more than a 16-bit word holds, so it is limited to
        // 32767 and does not wrap to a negative value.
        QTest::newRow("square 100%: the peak is limited") << int(Square) << 100.0
                                                          << QVector<short>{32767, 32767, 32767, 32767, 0, 0, 0, 0};
        // The triangle starts at its lowest point, so the period begins at 0 and peaks at the
        // fifth sample.
        QTest::newRow("triangle 100%") << int(Triangle) << 100.0
                                       << QVector<short>{0, 8192, 16384, 24576, 32767, 24576, 16384, 8192};
        // The ramp starts at -1 and climbs a quarter per sample: 8192, then 2048 more each time.
        // It ends at 22528, one step short of the top, because the next period starts over.
        QTest::newRow("ramp 50%") << int(Ramp) << 50.0
                                  << QVector<short>{8192, 10240, 12288, 14336, 16384, 18432, 20480, 22528};
        // No shape has the number 9; clamping the profile turns it into a sine, hence the same
        // words as in the first row.
        QTest::newRow("unknown shape is a sine") << 9 << 50.0
                                                 << QVector<short>{16384, 22177, 24576, 22177, 16384, 10591, 8192, 10591};
        // One percent of 16384 is 163.84, so the two levels are 16547.84 and 16220.16 before
        // rounding.
        QTest::newRow("depth 1%") << int(Square) << 1.0
                                  << QVector<short>{16548, 16548, 16548, 16548, 16220, 16220, 16220, 16220};
    }

    void goldenSamples()
    {
        QFETCH(int, shape);
        QFETCH(double, depth);
        QFETCH(QVector<short>, period);
        AmProfile profile;
        profile.Rate = 1e5;
        profile.Depth = depth;
        // The cast lets the unknown number through unchanged, so that AmKind::clamped is what has
        // to deal with it.
        profile.Shape = ModShape_H(shape);
        const WaveformGenerationPlan plan = planFor(8, profile.Rate);
        // The generator is called directly, without a modulator or a thread, so only the profile
        // and the plan decide the result.
        const AmWaveformResult result = AmModulator::generate(AmKind::clamped(profile), plan);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.sampleRate, 8e5);
        const QVector<short> words = wordsOf(result.payload);
        QCOMPARE(quint64(words.size()), plan.layout.normalizedWordCount);
        // The whole normalized payload is checked, not just the first period. Words 16 and 17, for
        // example, are sample 8 and must equal sample 0 again, so a seam between repetitions would
        // show.
        for (int i = 0; i < words.size(); ++i)
            QCOMPARE(words[i], period[(i / 2) % 8]); // I and Q alike, the period repeated
    }

    void generationRefusesForeignPlans()
    {
        const AmProfile profile;
        QCOMPARE(AmModulator::generate(profile, WaveformGenerationPlan()).error,
                 QStringLiteral("AM generation plan is invalid"));
        // The plan itself is well formed, 8 samples at 7992 per second, but it belongs to a rate
        // of 999 and not to the profile's. The error must come without a payload.
        const AmWaveformResult mismatch = AmModulator::generate(profile, planFor(8, 999));
        QCOMPARE(mismatch.error, QStringLiteral("AM generation plan does not match parameters"));
        QVERIFY(mismatch.payload.isEmpty());
    }

    void propertyEditsReachTheGenerator()
    {
        AmRig rig;
        // Half a percent is below the lowest depth, so the modulator takes 1 and the property is
        // corrected to match.
        userSets("Am_Depth", 0.5);
        QCOMPARE(rig.modulator()->depth(), 1.0);
        QCOMPARE(named("Am_Depth")->value().toDouble(), 1.0);
        userSets("Am_Shape", int(Triangle));
        QCOMPARE(rig.modulator()->shape(), Triangle);
        // The generator's own changes show in the properties.
        rig.modulator()->setRate(5e7);
        QCOMPARE(named("Am_Rate")->value().toDouble(), 1e7);
    }

    void settingsJson()
    {
        AmRig rig;
        // The settings carry the shape by name, while the Am_Shape property carries its number;
        // Triangle is 3 further down.
        const QVariantMap defaults{{"Depth", 50.0}, {"Rate", 1000.0}, {"Shape", "Sine"}};
        QCOMPARE(rig.business->getProfile(), defaults);

        // The unknown key does not keep the others from being applied, and the rate passes through
        // the same clamp as a user's edit.
        rig.business->setProfile({{"Shape", "Triangle"}, {"Rate", 5e7}, {"Unknown", 1}});
        QCOMPARE(rig.modulator()->shape(), Triangle);
        QCOMPARE(rig.modulator()->rate(), 1e7);
        QCOMPARE(named("Am_Shape")->value().toInt(), 3);
        QCOMPARE(named("Am_Rate")->value().toDouble(), 1e7);

        // An unknown shape name and a depth that is not a number leave the current values alone
        // and do not fall back to defaults. The shape therefore stays Triangle, not Sine.
        rig.business->setProfile({{"Shape", "Nope"}, {"Depth", "deep"}});
        QCOMPARE(rig.modulator()->shape(), Triangle);
        QCOMPARE(rig.modulator()->depth(), 50.0);

        QString error;
        // The remote editor sends an integer here; it is accepted and stored as the double 75.0.
        QVERIFY(rig.business->applyRemoteEditorAction("set-field", {{"key", "Depth"}, {"value", 75}}, &error));
        QCOMPARE(rig.modulator()->depth(), 75.0);
        // The rate still is the 1e7 clamped above, so the saved settings are the sum of all the
        // steps so far.
        QCOMPARE(rig.modulator()->saveSettings(),
                 QJsonObject({{"Depth", 75.0}, {"Rate", 1e7}, {"Shape", "Triangle"}}));
    }

    void resetRestoresDefaultsAndRegenerates()
    {
        AmRig rig;
        userSets("Am_Rate", 5000.0);
        rig.panel()->triggerBtnEnabledChecked(true);
        rig.settle();
        // The generation thread announces its waveform, also after the status reads 1.
        TestSupport::SignalRecorder<int> status(rig.modulator(), &AmModulator::statusChanged);
        // Reset has to queue the generation before it returns: the recorder is read right after
        // it, with no wait in between. The switch, the profile and the property are back by then
        // too.
        rig.business->reset();
        QVERIFY(!rig.panel()->isBtnEnabledChecked());
        QCOMPARE(rig.business->getProfile().value("Rate").toDouble(), 1000.0);
        QCOMPARE(named("Am_Rate")->value().toDouble(), 1000.0);
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.values().front(), 0); // a generation was queued
        rig.settle();
        QCOMPARE(rig.modulator()->sampleRate(), 256e3);
    }

    // Nothing is computed for a kind nobody uses: the plan is kept, and the first need
    // (the page shown, the output asking, the pipeline asking for the words again) makes
    // the waveform from it.
    void waveformWaitsForItsFirstNeed_data()
    {
        // The number selects the case in the switch of the test below.
        QTest::addColumn<int>("need");
        QTest::newRow("page shown") << 0;
        QTest::newRow("output asked") << 1;
        QTest::newRow("words asked again") << 2;
    }

    void waveformWaitsForItsFirstNeed()
    {
        QFETCH(int, need);
        // AmRig is not used here because its constructor calls init(), which would already be the
        // first need.
        AmProperties properties;
        AmModulation business;
        AmModulator *modulator = business.modulator();
        userSets("Am_Rate", 2000.0);
        business.setDeviceCapabilities(deviceWith(rangeDomain(1e3, 2e8)));
        business.setProfile({{"Depth", 40.0}});
        QVERIFY(modulator->generationPlan().isValid());
        // The worker thread is a child of the modulator and is made only when something has to be
        // generated. Finding none proves that the edits above changed the plan alone.
        QCOMPARE(modulator->findChild<QThread *>(), nullptr);
        QCOMPARE(modulator->status(), 0);
        QCOMPARE(business.existingControlPanel(), nullptr); // nor a panel

        QSignalSpy context(&business, &Core::IBusiness::providerExecutionContextChanged);
        Core::TxProviderExecutionContext offered;
        QString error;
        switch (need) {
        case 0:
            business.controlPanel()->show();
            break;
        case 1:
            // The call succeeds even when there is no waveform to offer: payloadReady tells the
            // caller whether it can play, and the error text tells why not.
            QVERIFY(business.buildPlaybackExecutionContext(&offered, &error));
            // The generation this ask starts may finish before the ask looks at it.
            if (!offered.payloadReady)
                QCOMPARE(error, QStringLiteral("AM waveform is not ready"));
            break;
        default:
            business.requestGenerateData();
            break;
        }
        QTRY_COMPARE(modulator->status(), 1);
        QTRY_VERIFY(!context.isEmpty()); // the output hears that it is ready
        const WaveformGenerationPlan plan = modulator->generationPlan();
        QCOMPARE(modulator->sampleRate(), plan.sampleRate);
        QCOMPARE(double(plan.layout.sampleCount) * 2000.0, plan.sampleRate); // the latest settings' plan
        QVERIFY(business.buildPlaybackExecutionContext(&offered, &error));
        QVERIFY(offered.payloadReady);
        // The same plan and parameters are generated again directly and compared word for word,
        // which shows that the queued request used the latest settings.
        QCOMPARE(wordsOf(offered.payload), wordsOf(AmModulator::generate(modulator->parameters(),
                                                                         modulator->generationPlan()).payload));
        QCOMPARE(modulator->parameters().Depth, 40.0);

        // A panel made now shows the settings and a waveform ready to save.
        auto *panel = static_cast<AmPanel *>(business.controlPanel());
        QCOMPARE(business.existingControlPanel(), panel);
        // Unless the page was the need, this panel did not exist when the status became 1. It has
        // to take the current state when it is made, since no further signal will come.
        QVERIFY(panel->saveButton()->isEnabled());
        QVERIFY(!panel->isBtnEnabledChecked());
        const QString depth = panel->findChild<LabelButton *>(QStringLiteral("btnDepth"))->labelText();
        QVERIFY2(depth.startsWith(QStringLiteral("40")), qPrintable(depth));
    }

    // A newer request overtakes one under way: only its waveform is published.
    void supersededPlansAreDropped()
    {
        // Announced on the worker thread, after the state is stored: counted there, in
        // counts that outlive the modulator's worker.
        std::atomic<int> ready{0};
        std::atomic<int> rates{0};
        std::atomic<bool> drained{false};
        AmProperties properties;
        // Declared after the counters and the properties, so that it is destroyed first and its
        // worker can no longer touch them.
        AmModulator modulator;
        modulator.init(); // plans from here on are generated at once
        // Only changes to 1 are counted. The direct connection runs the lambda on whichever thread
        // emits, so no announcement waits in an event queue when the counts are read.
        connect(&modulator, &AmModulator::statusChanged, this, [&ready](int status) { ready += status == 1; },
                Qt::DirectConnection);
        connect(&modulator, &AmModulator::sampleRateChanged, this, [&rates] { ++rates; }, Qt::DirectConnection);
        connect(&modulator, &AmModulator::saveFinished, this, [&drained] { drained = true; },
                Qt::DirectConnection);
        // The rate is set before the plan, because a plan that does not fit the current rate is
        // refused with an error.
        modulator.setRate(1);
        modulator.setGenerationPlan(planFor(kSlowSamples, 1));
        modulator.setRate(1000);
        modulator.setGenerationPlan(planFor(256, 1000));
        QTRY_COMPARE_WITH_TIMEOUT(ready.load(), 1, 30000);
        // The worker takes a save only once no generation is pending: when it is done,
        // a dropped waveform would have been announced by now.
        modulator.requestSave(QStringLiteral("/nonexistent-folder/drain.wav"), 0);
        // The lambda ignores whether the save succeeded. The folder does not exist, so no file is
        // written, and the end of the save is all that counts.
        QTRY_VERIFY_WITH_TIMEOUT(drained.load(), 30000);
        QCOMPARE(modulator.status(), 1);
        QCOMPARE(modulator.sampleRate(), 256e3);
        QCOMPARE(modulator.currentPayload().wordCount(), quint64(33280));
        // Checked again after the save: a count of 2 would mean that the overtaken waveform had
        // been published as well.
        QCOMPARE(ready.load(), 1);
        QCOMPARE(rates.load(), 1);
    }

    // An edit made while the large waveform before it is downloaded: that waveform is let
    // go, and the new one is made once the transfer has read it, with no error to show.
    void editDuringLargeDownloadIsMadeAfterIt()
    {
        std::atomic<int> errors{0};
        AmProperties properties;
        AmModulator modulator;
        modulator.init();
        connect(&modulator, &AmModulator::errorOccurred, this, [&errors] { ++errors; }, Qt::DirectConnection);
        constexpr quint64 kExtendedSamples = 32768001; // one sample above the ordinary size
        modulator.setRate(1);
        modulator.setGenerationPlan(planFor(kExtendedSamples, 1));
        // An error ends the wait at once, so that the next line can show its text instead of a
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(modulator.status() == 1 || errors > 0, 120000);
        QVERIFY2(errors == 0, qPrintable(modulator.lastError()));
        // This handle shares its storage with the modulator's payload and does not copy the words,
        // so it also shows when that storage is released.
        const Core::PlaybackPayload first = modulator.currentPayload();
        // Guards the premise of the test: 32768001 samples of two 16-bit words are 131072004
        // bytes, and this must count as an extended payload.
        QVERIFY(Core::PlaybackPayloadReservation::needsExtendedClaim(first.byteCount()));

        // The first semaphore says that the download is inside the view, the second keeps it there
        // until the edit has been made. Without them the transfer could end before the edit.
        QSemaphore reading;
        QSemaphore transferred;
        QThread *download = QThread::create([&] {
            // The storage stays readable while this callback runs, even after its holders have
            // released it. The lambda captures locals by reference, so the thread must be joined
            // before they go out of scope.
            first.withStorageView([&](const short *, quint64) {
                reading.release();
                transferred.acquire();
                return true;
            });
        });
        download->start();
        QVERIFY(reading.tryAcquire(1, 30000));
        modulator.setRate(2);
        modulator.setGenerationPlan(planFor(kExtendedSamples, 2));
        QVERIFY(!first.hasStorage()); // let go by every holder
        // Ends the view and with it the last use of the old words; the waiting generation can then
        // go ahead.
        transferred.release();
        // A QThread must have finished before it is deleted.
        download->wait();
        delete download;

        QTRY_VERIFY_WITH_TIMEOUT(modulator.status() == 1 || errors > 0, 120000);
        QVERIFY2(errors == 0, qPrintable(modulator.lastError()));
        // The status was 1 for the first waveform too, so the identity is what proves that this is
        // a new one.
        QVERIFY(modulator.currentPayload().identity() != first.identity());
        QCOMPARE(modulator.sampleRate(), 2.0 * kExtendedSamples);
    }

    void destroyedWhileGenerating()
    {
        // Lives outside the inner scope because it is read after the rig and its worker are gone.
        std::atomic<int> readyAfter{0};
        {
            AmRig rig;
            rig.modulator()->setRate(1);
            QObject::connect(rig.modulator(), &AmModulator::statusChanged, rig.modulator(),
                             [&readyAfter](int status) { readyAfter += status == 1; }, Qt::DirectConnection);
            rig.modulator()->setGenerationPlan(planFor(kSlowSamples, 1));
            QThread *worker = rig.modulator()->findChild<QThread *>();
            // Without a running worker the reset below would prove nothing.
            QVERIFY(worker && worker->isRunning());
            // Becomes null when the thread object is deleted, whereas the plain pointer would
            // dangle.
            QPointer<QThread> watched(worker);
            rig.business.reset(); // joins the worker while it computes
            QVERIFY(!watched);
        }
        // Gives anything still queued a chance to arrive before the count is read.
        QCoreApplication::processEvents();
        QCOMPARE(readyAfter.load(), 0);
    }

    void executionContext()
    {
        AmRig rig;
        QString error;
        // Only a missing target makes the call itself fail. Every later refusal in this test
        // returns true with payloadReady false and a reason.
        QVERIFY(!rig.business->buildPlaybackExecutionContext(nullptr, &error));
        QCOMPARE(error, QStringLiteral("Null playback execution context"));

        Core::TxProviderExecutionContext context;
        QVERIFY(rig.business->buildPlaybackExecutionContext(&context, &error));
        QVERIFY(context.payloadReady);
        // The text of the failed call above is still in this variable, so this also shows that
        // success clears it.
        QVERIFY(error.isEmpty());
        QVERIFY(context.providerKind == Core::BasebandProviderKind::Playback);
        QCOMPARE(context.providerDebugName, QStringLiteral("AM"));
        QVERIFY(context.coreExecutable);
        QCOMPARE(context.sampleRate, 256e3);
        QCOMPARE(context.payload, rig.modulator()->currentPayload());
        QVERIFY(context.powerMetrics.valid);

        // A device whose only rate no power of two of the modulation rate hits: no plan,
        // the waveform stays, and it is more than the device plays.
        TestSupport::SignalCounter status(rig.modulator(), &AmModulator::statusChanged);
        // 1000001 divided by the modulation rate of 1000 is 1000.001, not a power of two. No new
        // plan is made, so the status does not move.
        rig.business->setDeviceCapabilities(deviceWith(Core::SampleRateDomain{{}, {1e6 + 1}}));
        QCOMPARE(status.count(), 0);
        QVERIFY(rig.business->buildPlaybackExecutionContext(&context, &error));
        QVERIFY(!context.payloadReady);
        QCOMPARE(error, QStringLiteral("AM waveform exceeds current device capabilities"));
        QCOMPARE(context.statusText, error);
        // A closed device's record is not usable: the waveform is offered again.
        rig.business->setDeviceCapabilities(deviceWith(Core::SampleRateDomain{{}, {1e6 + 1}}, false));
        QVERIFY(rig.business->buildPlaybackExecutionContext(&context, &error));
        QVERIFY(context.payloadReady);

        // The slow plan keeps the worker busy while the context is asked for, so the reason given
        // is the pending waveform.
        rig.modulator()->setRate(1);
        rig.modulator()->setGenerationPlan(planFor(kSlowSamples, 1));
        QVERIFY(rig.business->buildPlaybackExecutionContext(&context, &error));
        QVERIFY(!context.payloadReady);
        QCOMPARE(error, QStringLiteral("AM waveform is not ready"));

        QSignalSpy failed(rig.business.get(), &Core::IBusiness::errorOccored);
        // The rate still is 1, but this plan was made for 999. It overtakes the slow one, and its
        // refusal is reported from the worker, hence the wait for the signal.
        rig.modulator()->setGenerationPlan(planFor(8, 999));
        QVERIFY(TestSupport::waitForSignals(failed));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("AM generation plan does not match parameters"));
        QVERIFY(rig.business->buildPlaybackExecutionContext(&context, &error));
        QCOMPARE(context.statusText, QStringLiteral("AM generation plan does not match parameters"));
        // After a failure the metrics of the earlier waveform must not be reported as current.
        QVERIFY(!rig.modulator()->currentPowerMetrics().valid);
    }

    void saveWritesTheWaveform()
    {
        AmRig rig;
        QTemporaryDir dir;
        const QVector<short> expected = wordsOf(rig.modulator()->currentPayload());
        QSignalSpy saved(rig.business.get(), &AmModulation::saveFinished);
        // Its answer is the file's: written, or not.
        bool written = false;
        // saveData is called by name through the meta-object system. The return value is available
        // because caller and object live in the same thread, so the call is direct.
        QVERIFY(QMetaObject::invokeMethod(rig.business.get(), "saveData", Q_RETURN_ARG(bool, written),
                                          Q_ARG(QString, dir.filePath("AM_1"))));
        QVERIFY(written);
        QByteArray profile;
        // The suffix .wav is added to a name without one, while saveFinished below reports the
        // path as it was passed in.
        QCOMPARE(wavSamples(dir.filePath("AM_1.wav"), &profile), expected);
        QCOMPARE(profile, QByteArray(R"({"Depth":50,"Rate":1000,"Shape":"Sine"})"));
        // Answers the failure message that the next save brings up, so that no dialog waits for a
        // user.
        Controls::MessageDialog::setAnswerer([](const Controls::MessageDialog &) { return QMessageBox::Close; });
        QVERIFY(QMetaObject::invokeMethod(rig.business.get(), "saveData", Q_RETURN_ARG(bool, written),
                                          Q_ARG(QString, dir.filePath("missing/AM_2"))));
        QVERIFY(!written);
        QTRY_COMPARE(saved.count(), 2);
        // The answerer may be removed only after the dialog has gone, or nobody would answer it.
        QTRY_VERIFY(rig.panel()->findChildren<Controls::MessageDialog *>().isEmpty()); // answered
        Controls::MessageDialog::setAnswerer({});
        QCOMPARE(saved.first(), QVariantList({dir.filePath("AM_1"), true}));
        QCOMPARE(saved.last(), QVariantList({dir.filePath("missing/AM_2"), false}));
        saved.clear();

        // From the page, after a download released the waveform, it is made again for the
        // file only, on the generator's thread, so a large one does not stall the window.
        std::atomic<QThread *> savedOn{nullptr};
        // With a direct connection the lambda runs on the emitting thread, so currentThread() is
        // the one that did the saving.
        connect(rig.modulator(), &AmModulator::saveFinished, this,
                [&savedOn] { savedOn = QThread::currentThread(); }, Qt::DirectConnection);
        rig.modulator()->currentPayload().releaseStorage();
        emit rig.panel()->requestSaveData(dir.filePath("again.wav"));
        QVERIFY(TestSupport::waitForSignals(saved));
        QCOMPARE(saved.last().last().toBool(), true);
        QCOMPARE(wavSamples(dir.filePath("again.wav"), &profile), expected);
        // Making the words again for a file changes neither the status nor the payload, which
        // stays without storage.
        QCOMPARE(rig.modulator()->status(), 1);
        QVERIFY(!rig.modulator()->currentPayload().hasStorage());
        QTRY_COMPARE(savedOn.load(), rig.modulator()->findChild<QThread *>());
    }

    // Either way the user is told: where the file went, or that it was not written.
    void saveOutcomeIsReported()
    {
        AmRig rig;
        QStringList messages;
        Controls::MessageDialog::setAnswerer([&messages](const Controls::MessageDialog &dialog) {
            messages << dialog.text();
            return QMessageBox::Close;
        });
        QSignalSpy saved(rig.business.get(), &AmModulation::saveFinished);
        QTemporaryDir dir;
        const QString written = dir.filePath(QStringLiteral("AM_ok.wav"));
        emit rig.panel()->requestSaveData(written);
        QVERIFY(TestSupport::waitForSignals(saved));
        QCOMPARE(saved.first().last().toBool(), true);
        auto *notice = rig.panel()->findChild<Controls::NotificationPopup *>();
        // Success shows a popup, which needs no answer, and no message dialog.
        QVERIFY(notice && !notice->isHidden());
        QCOMPARE(notice->title(), QStringLiteral("IQ Data Saved"));
        QCOMPARE(notice->text(), QDir::toNativeSeparators(written));
        QVERIFY(messages.isEmpty());

        saved.clear();
        emit rig.panel()->requestSaveData(QStringLiteral("/nonexistent-folder/AM_1.wav"));
        QVERIFY(TestSupport::waitForSignals(saved));
        QCOMPARE(saved.first().last().toBool(), false);
        QTRY_COMPARE(messages, QStringList({"The IQ data could not be saved to /nonexistent-folder/AM_1.wav."}));
        // The answerer refers to the local message list, so it must be removed before the test
        // returns.
        Controls::MessageDialog::setAnswerer({});
    }

    void panelSaveAndForm()
    {
        // The panel is tested without a business: the registered properties are enough to build
        // it, and the test plays the part of the modulator by calling onDataStatusChanged itself.
        AmProperties properties;
        AmPanel panel;
        QCOMPARE(panel.objectName(), QStringLiteral("AMPanel"));
        auto *grid = panel.findChild<QGridLayout *>("gridLayout");
        QVERIFY(grid);
        // Returns row and column as the x and y of a point, or (-1, -1) when the grid holds no
        // widget of that name, so a missing control fails the comparison.
        const auto cellOf = [grid](const char *name) {
            int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
            for (int i = 0; i < grid->count(); ++i) {
                if (QWidget *widget = grid->itemAt(i)->widget(); widget && widget->objectName() == QLatin1String(name))
                    grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            }
            return QPoint(row, column);
        };
        QCOMPARE(cellOf("enabled"), QPoint(0, 0));
        QCOMPARE(cellOf("btnRate"), QPoint(0, 1));
        QCOMPARE(cellOf("btnDepth"), QPoint(2, 0));
        QCOMPARE(cellOf("btnShape"), QPoint(2, 1));
        QCOMPARE(cellOf("btnSave"), QPoint(7, 0));

        QPushButton *save = panel.saveButton();
        QVERIFY(!save->isEnabled());
        panel.onDataStatusChanged(1);
        QVERIFY(save->isEnabled());

        QList<Controls::FileDialogRequest> asked;
        // Left empty for the first click, which the panel must take as a cancelled dialog: it asks
        // for a file but requests no save.
        QString answer;
        Controls::setFileDialogAnswerer([&](const Controls::FileDialogRequest &request) {
            asked << request;
            return answer;
        });
        QSignalSpy requested(&panel, &Core::Panel::requestSaveData);
        save->click();
        QCOMPARE(requested.count(), 0); // cancelled
        answer = QStringLiteral("/tmp/chosen.wav");
        save->click();
        // The answerer captures the two locals above by reference and must not outlive them.
        Controls::setFileDialogAnswerer({});
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.first().first().toString(), answer);
        QVERIFY(!save->isChecked());
        QCOMPARE(asked.size(), 2);
        QVERIFY(asked.first().save);
        QVERIFY(asked.first().suggestedName.startsWith(QLatin1String("AM_")));
        // The prefix AM_ is followed by fifteen generated characters; only the length is checked,
        // since they are not fixed.
        QCOMPARE(asked.first().suggestedName.size(), 3 + 15);
        QVERIFY(asked.first().folder.contains(QLatin1String("/data")));
        QCOMPARE(asked.first().caption, QStringLiteral("Save IQ Data"));
        QCOMPARE(asked.first().filter, QStringLiteral("WAV file(*.wav)"));

        QSignalSpy enabled(&panel, &Core::Panel::enabledChanged);
        // Setting the switch from code is silent, while triggering it acts like the user and
        // announces the change.
        panel.setBtnEnabledChecked(true);
        QVERIFY(panel.isBtnEnabledChecked());
        QCOMPARE(enabled.count(), 0);
        panel.triggerBtnEnabledChecked(false);
        QCOMPARE(enabled.count(), 1);
    }

    void numericEditOpensTheKeypad()
    {
        AmProperties properties;
        AmPanel panel;
        auto *rate = panel.findChild<LabelButton *>("btnRate");
        QVERIFY(rate);
        emit named("Am_Rate")->beginEditing(rate);
        auto *keypad = panel.findChild<Controls::TouchNumKeyboard *>();
        if (!keypad) {
            // The keypad may be a window of its own and not a child of the panel, so the top-level
            // widgets are searched too. The first match is kept.
            for (QWidget *widget : QApplication::topLevelWidgets())
                keypad = keypad ? keypad : qobject_cast<Controls::TouchNumKeyboard *>(widget);
        }
        QVERIFY(keypad);
        QCOMPARE(keypad->windowTitle(), QStringLiteral("Rate"));
        // The button stays checked while its value is being edited and is released when the keypad
        // closes, even if the edit is rejected.
        QVERIFY(rate->isChecked());
        keypad->reject();
        QVERIFY(!rate->isChecked());
    }

    // Shows the page in both themes in a window as the application's; with
    // KESTRAVA_GALLERY_DIR set the pictures are kept.
    void rendersInBothThemes()
    {
        AmRig rig;
        // Declared after the rig, so the window is destroyed first and takes the panel with it.
        QMainWindow window;
        window.setCentralWidget(rig.panel()); // the page owns the panel from now on
        // Hands over the ready status so that the Save button is drawn enabled.
        rig.panel()->onDataStatusChanged(rig.modulator()->status());
        for (int theme : {Controls::ThemeManager::Dark, Controls::ThemeManager::Light}) {
            Controls::ThemeManager::instance()->setTheme(theme);
            qApp->setStyleSheet(Controls::ThemeManager::instance()->styleSheet(theme));
            window.resize(843, 640);
            window.show();
            // The picture is taken only once the window system has shown the window.
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const QPixmap picture = window.grab();
            QVERIFY(!picture.isNull() && picture.width() > 0);
            // Without the variable the rendering is still checked but nothing is written. With it,
            // a picture that cannot be saved fails the test.
            const QString folder = qEnvironmentVariable("KESTRAVA_GALLERY_DIR");
            if (!folder.isEmpty())
                QVERIFY(picture.save(QDir(folder).filePath(theme == Controls::ThemeManager::Dark ? "am_dark.png"
                                                                                               : "am_light.png")));
        }
        // Style sheet and theme belong to the application, so they are put back for whatever runs
        // next.
        qApp->setStyleSheet(QString());
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    }
};

// Supplies main() with an application object and runs the private slots in the order of their
// declaration. The moc include below is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_MAIN(tst_AmKind)
#include "tst_amkind.moc"
