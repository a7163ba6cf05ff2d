/*
 * Drives the multitone business the way a user, a remote client and the output would, then checks
 * the properties, panel, playback context, spectrum dialog and saved WAV file. Most tests build a
 * MultitoneRig, which registers the properties, creates the business on them and normally waits
 * for a first period. An edit made through userSets or a remote action changes the plan at once,
 * while the synthesis follows on the generator's own thread, so tests call settle() before they
 * read a period. The properties live in one shared PropertyManager, which is why the rig has to
 * remove them before the next test builds its own.
 */
#include "fftwfaults.h"
#include "signalwait.h"
#include <vyrn/multitone/multitonegenerator.h>
#include <vyrn/multitone/multitonemodulation.h>
#include <vyrn/multitone/multitonepanel.h>
#include <vyrn/multitone/multitoneplan.h>
#include <vyrn/multitone/multitonespectrumdialog.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <controls/qcustomplot.h>
#include <core/txpipeline/txapplytypes.h>
#include <utils/wavheader.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace VYRN;
using MultitoneModule::MultitoneGenerator;
using PropertySystem::IProperty;
using PropertySystem::PropertyManager;

namespace {

// The pointer is borrowed from the shared property registry, so callers use it at once and do not
// keep it. The rig's destructor deletes properties through it, where a null does no harm because
// delete ignores it.
IProperty *named(const char *name)
{
    return PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// The value is set first and editingFinished follows, so whoever listens to the signal finds the
// new value in place. QVERIFY2 returns from this helper alone: a wrong name marks the test as
// failed, but the calling test runs on.
void userSets(const char *name, const QVariant &value)
{
    IProperty *edited = named(name);
    QVERIFY2(edited, name);
    edited->setValue(value);
    emit edited->editingFinished();
}

// An open device with one continuous range of rates starting at 195312.5 Hz. Its alignment of 4
// bytes is one I/Q pair of 16-bit words, so the default limit of 131072000 bytes holds 32768000
// samples.
Core::CurrentDeviceCapabilitySnapshot deviceUpTo(double fastest, quint64 bytes = 131072000)
{
    Core::CurrentDeviceCapabilitySnapshot snapshot;
    snapshot.open = true;
    snapshot.capabilityRevision = 7;
    snapshot.capabilities.valid = true;
    snapshot.capabilities.playback.sampleRates.ranges = {{195312.5, fastest}};
    snapshot.capabilities.playback.maxPayloadBytes = bytes;
    snapshot.capabilities.playback.alignmentBytes = 4;
    return snapshot;
}

// The multitone business on freshly registered properties, its first period ready
// unless asked to wait for its first need.
struct MultitoneRig
{
    // The properties have to be registered before the business is created on them. With started
    // false the constructor leaves before init(), so no synthesis has been asked for when the test
    // begins.
    explicit MultitoneRig(bool started = true)
    {
        Vyrn::Properties::registerMultitoneStreamingArb();
        business = std::make_unique<MultitoneModulation>();
        if (!started)
            return;
        generator()->init(); // what the page's first show does
        settle();
    }
    ~MultitoneRig()
    {
        // The business goes first, while the properties it works with still exist. The list covers
        // the streaming and ARB properties too, since one call registers them together; a
        // registered name missing here would outlive the rig.
        business.reset();
        for (const char *name : {"Multitone_TonePhase", "Multitone_Seed", "Multitone_Count", "Multitone_FreqSpacing",
                                 "Multitone_NotchWidth", "Streaming_SampleRate", "Streaming_IQScale",
                                 "Streaming_FileList", "Arb_SampleRate", "Arb_FileName", "Arb_AutoScale", "Arb_IqScale",
                                 "Arb_SampleOffset", "Arb_SampleToUse", "Arb_Period", "Arb_SamplesInFile"})
            delete named(name);
    }
    MultitoneGenerator *generator() const { return business->generator(); }
    // Status 1 means a period is published. An edit that asks for a new period puts the status
    // back to 0 before it returns, so a settle() right after it waits for the new period and is
    // not satisfied by the old one.
    void settle() const { QTRY_COMPARE_WITH_TIMEOUT(generator()->status(), 1, TestSupport::kSetupWaitMs); }
    // The error text is dropped on purpose: tests read payloadReady and statusText from the
    // context itself. Calling this also counts as the output asking for a period, so it can start
    // the first synthesis.
    Core::TxProviderExecutionContext context() const
    {
        Core::TxProviderExecutionContext made;
        QString error;
        business->buildPlaybackExecutionContext(&made, &error);
        return made;
    }

    std::unique_ptr<MultitoneModulation> business;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for the slot of the same name without the suffix.
class tst_MultitoneModulation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    // A synthesis that fails on the way leaves the page's error state saying why, and the
    // generator goes on: the next edit makes a period. First in the program, so the size
    // the failing plan is for has not been planned before.
    void failedSynthesisIsThePagesError_data()
    {
        QTest::addColumn<bool>("memory");
        QTest::addColumn<QString>("error");
        QTest::newRow("no memory") << true << "Insufficient memory for multitone synthesis workspace";
        // The text stops before the number of points because the test compares the start of the
        // message only.
        QTest::newRow("no plan") << false << "FFTW could not plan a transform of ";
    }

    void failedSynthesisIsThePagesError()
    {
        QFETCH(bool, memory);
        QFETCH(QString, error);
        MultitoneRig rig;
        {
            // The rig's first period was made before the fault is set. The fault must last until
            // the error appears, since the synthesis runs on another thread, and it ends with this
            // block so that the 1 MHz edit further down can succeed.
            FftwFaults::Fault fault(memory ? FftwFaults::noMemory : FftwFaults::noPlan);
            userSets("Multitone_FreqSpacing", 700e3);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.generator()->lastError().isEmpty(), TestSupport::kSetupWaitMs);
        }
        QVERIFY2(rig.generator()->lastError().startsWith(error), qPrintable(rig.generator()->lastError()));
        QCOMPARE(rig.generator()->status(), 0);
        // A failed synthesis reaches the output as a context without payload whose status text is
        // the generator's own error.
        const Core::TxProviderExecutionContext context = rig.context();
        QVERIFY(!context.payloadReady);
        QCOMPARE(context.statusText, rig.generator()->lastError());
        userSets("Multitone_FreqSpacing", 1e6);
        rig.settle();
    }

    // The starting comb is two tones 1 MHz apart with the centre tone mask on. They lie at -1 MHz
    // and 0, and the 0.5 MHz centre offset shows them at -0.5 and +0.5 MHz.
    void plansAtOnce()
    {
        MultitoneRig rig;
        QCOMPARE(rig.business->name(), QStringLiteral("Multitone"));
        QCOMPARE(rig.business->remoteEditorKind(), QStringLiteral("multitone"));
        QVERIFY(rig.generator()->discreteKeepToneMode());
        QVERIFY(rig.generator()->evenCountCenterToneMask());
        const QVector<MultitoneModule::CandidateToneView> tones = rig.business->panel()->candidateTones();
        QCOMPARE(tones.size(), 2);
        QCOMPARE(tones[0].requestedFrequency, -1e6);
        QCOMPARE(tones[1].requestedFrequency, 0.0);
        QCOMPARE(tones[0].displayFrequency, -0.5e6);
        QVERIFY(tones[0].enabled && tones[1].enabled);
        // The outermost tone at 1 MHz needs 2.5 times its frequency, 2.5 MHz, and the next
        // multiple of the 1 MHz step is 3 MHz. Ten milliseconds at that rate are 30000 samples.
        QCOMPARE(rig.generator()->plan().sampleRate, 3e6);
        QCOMPARE(rig.generator()->plan().sampleCount, quint64(30000));

        const Core::TxProviderExecutionContext context = rig.context();
        QVERIFY(context.payloadReady);
        QVERIFY(context.coreExecutable);
        QCOMPARE(context.centerOffset, 0.5e6);
        QCOMPARE(context.sampleRate, 3e6);
        QCOMPARE(context.payload.wordCount(), quint64(60000));
        QVERIFY(context.powerMetrics.valid);
        // The panel may get its spectrum after the generator's status has turned to 1, so this is
        // waited for rather than read once.
        QTRY_COMPARE(rig.business->panel()->spectrum().pointCount, 512);
        QCOMPARE(rig.business->panel()->resultSummary().toneCount, 2);

        // An odd count plays around the carrier itself.
        userSets("Multitone_Count", 3);
        rig.settle();
        QCOMPARE(rig.context().centerOffset, 0.0);
    }

    // Nothing is synthesised before the first need, the page shown or the output asking;
    // the plan and the tone table are there before it.
    void periodWaitsForItsFirstNeed_data()
    {
        QTest::addColumn<bool>("pageShown");
        QTest::newRow("page shown") << true;
        QTest::newRow("output asked") << false;
    }

    void periodWaitsForItsFirstNeed()
    {
        QFETCH(bool, pageShown);
        MultitoneRig rig(false);
        userSets("Multitone_Count", 3);
        QCOMPARE(rig.generator()->plan().sampleRate, 3e6);
        // The worker thread is a child of the generator and is created with the first synthesis,
        // so finding no QThread shows that the count edit changed the plan without starting any
        // work.
        QCOMPARE(rig.generator()->findChild<QThread *>(), nullptr);
        QCOMPARE(rig.generator()->status(), 0);
        QCOMPARE(rig.business->existingControlPanel(), nullptr); // nor a panel

        if (pageShown) {
            QCOMPARE(rig.business->panel()->candidateTones().size(), 3);
            rig.business->panel()->show();
        } else {
            // The first request finds nothing ready, but it is the need that starts the synthesis;
            // settle() below then waits for the result.
            QVERIFY(!rig.context().payloadReady);
        }
        rig.settle();
        const Core::TxProviderExecutionContext context = rig.context();
        QVERIFY(context.payloadReady);
        QCOMPARE(context.centerOffset, 0.0);
        // A panel made only now shows the tones, the period's summary and a period to save.
        MultitonePanel *panel = rig.business->panel();
        QCOMPARE(panel->candidateTones().size(), 3);
        QTRY_COMPARE(panel->resultSummary().toneCount, 3);
        QVERIFY(panel->saveButton()->isEnabled());
    }

    // The seed is edited only for random phases, with or without the page.
    void seedIsEditableOnlyForRandomPhases()
    {
        MultitoneRig rig(false);
        // Mode 1 is random phases. The sequence enters it twice and leaves it once for each of the
        // other two modes, so both ways out must lock the seed again. Setting the value is enough
        // here, without editingFinished.
        for (const int mode : {1, 2, 1, 0}) {
            named("Multitone_TonePhase")->setValue(mode);
            QCOMPARE(named("Multitone_Seed")->isReadOnly(), mode != 1);
        }
        QCOMPARE(rig.business->existingControlPanel(), nullptr);
    }

    void tooWideACombShrinksTheSpacing()
    {
        MultitoneRig rig;
        rig.business->panel()->setBtnEnabledChecked(true);
        userSets("Multitone_Count", 200);
        QCOMPARE(rig.generator()->count(), 200);
        // With the centre tone mask, 200 tones reach down to 100 spacings below zero, which takes
        // a rate of 250 spacings. At 125 MHz that leaves 500 kHz, and the count the user asked for
        // is kept.
        QCOMPARE(rig.generator()->freqSpacing(), 500e3);
        QCOMPARE(named("Multitone_FreqSpacing")->value().toDouble(), 500e3);
        QCOMPARE(rig.generator()->plan().sampleRate, 125e6);
        QCOMPARE(rig.generator()->plan().sampleCount, quint64(1250000));
        QVERIFY(rig.business->panel()->isBtnEnabledChecked()); // not a device change

        // A slower device shrinks it again and switches the output off.
        rig.business->setDeviceCapabilities(deviceUpTo(50e6));
        // The same comb at 50 MHz: 50 MHz divided by 250 is 200 kHz.
        QCOMPARE(rig.generator()->freqSpacing(), 200e3);
        QCOMPARE(rig.generator()->plan().sampleRate, 50e6);
        QVERIFY(!rig.business->panel()->isBtnEnabledChecked());
        rig.settle();
    }

    void deviceLimitsTheContext()
    {
        MultitoneRig rig;
        rig.business->setDeviceCapabilities(deviceUpTo(125e6, 65536));
        // No period of the comb fits 65536 bytes: the old plan stays, but it is not offered.
        rig.settle();
        // The standing plan takes 30000 samples of 4 bytes, 120000 in total, against the 65536 the
        // device accepts. The generator still reports status 1, so the refusal has to come from
        // the context.
        QCOMPARE(rig.generator()->plan().sampleCount, quint64(30000));
        const Core::TxProviderExecutionContext context = rig.context();
        QVERIFY(!context.payloadReady);
        QCOMPARE(context.statusText, QStringLiteral("Multitone waveform exceeds current device capabilities"));
    }

    void remoteActions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("error");
        // The field exists, but its value must be a JSON number; the text "5" gets the same
        // message as a name that is not known.
        QTest::newRow("field as a string")
                << "set-field" << QJsonObject{{"key", "Count"}, {"value", "5"}} << "Unknown or invalid Multitone field: Count";
        QTest::newRow("unknown field") << "set-field" << QJsonObject{{"key", "Offset"}, {"value", 1}}
                                       << "Unknown or invalid Multitone field: Offset";
        QTest::newRow("discrete mode as a number")
                << "set-discrete-mode" << QJsonObject{{"value", 1}} << "Discrete Tone Mode requires a boolean value.";
        QTest::newRow("tones not an array")
                << "set-enabled-tones" << QJsonObject{{"value", "0,1"}} << "Enabled Multitone indices must be an array.";
        QTest::newRow("other action") << "set-default-trim" << QJsonObject{}
                                      << "Unsupported remote editor action: set-default-trim";
    }
    void remoteActions()
    {
        QFETCH(QString, action);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, error);
        MultitoneRig rig;
        // The whole profile is compared before and after, so a refused action that had already
        // changed some field would show.
        const QJsonObject before = QJsonObject::fromVariantMap(rig.business->getProfile());
        QString reported;
        QVERIFY(!rig.business->applyRemoteEditorAction(action, arguments, &reported));
        QCOMPARE(reported, error);
        QCOMPARE(QJsonObject::fromVariantMap(rig.business->getProfile()), before);
    }

    void remoteEditsApply()
    {
        MultitoneRig rig;
        // The preset text proves that a successful action clears the error instead of leaving it
        // as it was.
        QString error = QStringLiteral("stale");
        QVERIFY(rig.business->applyRemoteEditorAction(
                "set-field", {{"key", "Count"}, {"value", 3}}, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(rig.generator()->count(), 3);
        // Whole numbers and numeric strings are taken as indices, while the boolean and the
        // fraction 1.5 are skipped without failing the action. With three tones, that leaves 0 and
        // 2.
        QVERIFY(rig.business->applyRemoteEditorAction(
                "set-enabled-tones", {{"value", QJsonArray{0, "2", true, 1.5}}}, &error));
        QCOMPARE(rig.generator()->enabledToneIndices(), QStringList({"0", "2"}));
        QVERIFY(rig.business->applyRemoteEditorAction("set-discrete-mode", {{"value", false}}, &error));
        QVERIFY(!rig.generator()->discreteKeepToneMode());
        // Out-of-range numbers are refused as the keypad refuses them.
        QVERIFY(!rig.business->applyRemoteEditorAction("set-field", {{"key", "Count"}, {"value", 1e9}}, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(rig.generator()->count(), 3);
        // Zero is the lowest seed: -5 is refused and 0 goes through.
        QVERIFY(!rig.business->applyRemoteEditorAction("set-field", {{"key", "Seed"}, {"value", -5}}, &error));
        QVERIFY(rig.business->applyRemoteEditorAction("set-field", {{"key", "Seed"}, {"value", 0}}, &error));
        QCOMPARE(rig.generator()->seed(), 0u);
        rig.settle();

        const QJsonObject state = rig.business->remoteEditorState();
        QCOMPARE(state["discreteKeepToneMode"].toBool(), false);
        QCOMPARE(state["randomMode"].toBool(), false);
        QCOMPARE(state["candidateTones"].toArray().size(), rig.generator()->count());
        // The limit a remote editor sees depends on the present spacing, so it is worked out again
        // here from the generator instead of being a fixed number.
        QCOMPARE(state["countMaximum"].toInt(),
                 MultitoneModule::maximumToneCount(rig.generator()->freqSpacing(), true, 125e6));
        QVERIFY(state["freqSpacingMaximum"].toDouble() > 0);
    }

    void profileAndReset()
    {
        MultitoneRig rig;
        QVariantMap profile = rig.business->getProfile();
        QCOMPARE(profile.size(), 9);
        profile["Count"] = 5;
        // Phase mode 1 is random, the mode in which the seed matters.
        profile["PhaseMode"] = 1;
        profile["Seed"] = 99;
        rig.business->setProfile(profile);
        QCOMPARE(rig.generator()->count(), 5);
        // setProfile has to write the fields back into the properties as well, or the page would
        // go on showing the old values.
        QCOMPARE(named("Multitone_Count")->value().toInt(), 5);
        QCOMPARE(named("Multitone_Seed")->value().toDouble(), 99.0);
        QCOMPARE(named("Multitone_TonePhase")->value().toInt(), 1);
        rig.settle();

        // Stored profiles from outside are judged first; a refusal changes nothing.
        QString refusal;
        QVERIFY(!rig.business->applyProfile({{"Count", "many"}}, &refusal));
        // Tones 1 and 2 exist in this comb of five, yet a list of numbers is refused here,
        // although the remote action above accepted the number 0.
        QVERIFY(!rig.business->applyProfile({{"EnabledToneIndices", QVariantList{1, 2}}}, &refusal));
        QVERIFY(!rig.business->applyProfile({{"Seed", -1}}, &refusal));
        QVERIFY(!rig.business->applyProfile({{"Offset", 1}}, &refusal));
        QCOMPARE(rig.generator()->count(), 5);
        // What getProfile returns must pass the same judgement, so a stored profile can be loaded
        // again; seed 99 survives the round trip.
        QVERIFY(rig.business->applyProfile(rig.business->getProfile(), &refusal));
        QCOMPARE(rig.generator()->seed(), 99u);

        rig.business->panel()->setBtnEnabledChecked(true);
        rig.business->reset();
        QVERIFY(rig.generator()->discreteKeepToneMode());
        // After a reset the mask is off, unlike at the start of the rig, so the two tones lie half
        // a spacing either side of the carrier.
        QVERIFY(!rig.generator()->evenCountCenterToneMask());
        QVERIFY(!rig.business->panel()->isBtnEnabledChecked());
        QCOMPARE(rig.generator()->count(), 2);
        // The half-spacing lattice again: no tone on the carrier, no centre offset.
        QCOMPARE(rig.business->panel()->candidateTones()[1].requestedFrequency, 0.5e6);
        rig.settle();
        QCOMPARE(rig.context().centerOffset, 0.0);
    }

    void toneSwitchedOffInTheTable()
    {
        MultitoneRig rig;
        userSets("Multitone_Count", 3);
        rig.settle();
        QTableWidget *table = rig.business->panel()->toneTable();
        QCOMPARE(table->rowCount(), 3);
        // The top row is the tone at +1 MHz.
        const QString top = QString::number(table->item(2, 2)->data(Qt::UserRole).toInt());
        // The slot is called by name through the meta object, with row and column, in place of a
        // mouse click on the cell.
        QMetaObject::invokeMethod(rig.business->panel(), "onToneTableCellClicked", Q_ARG(int, 2), Q_ARG(int, 2));
        QVERIFY(!rig.generator()->enabledToneIndices().contains(top));
        rig.settle();
        QCOMPARE(rig.generator()->summary().toneCount, 2);
        QCOMPARE(table->item(2, 2)->checkState(), Qt::Unchecked);

        // The period holds nothing at +1 MHz any more, and still the tone at -1 MHz.
        const MultitoneModule::MultitoneSpectrum spectrum = rig.generator()->spectrum();
        // Highest level within three resolution bandwidths of the frequency, which allows for a
        // tone that falls between two points of the spectrum.
        const auto levelNear = [&spectrum](double hz) {
            double level = -1000;
            for (int i = 0; i < spectrum.frequencies.size(); ++i) {
                if (std::abs(spectrum.frequencies[i] - hz) < 3 * spectrum.resolutionBandwidth)
                    level = std::max(level, spectrum.levels[i]);
            }
            return level;
        };
        // Two equal tones share the full scale, so one that is played lies a few dB below 0. The
        // limits of -80 and -20 leave wide room between a missing tone and a present one.
        QVERIFY2(levelNear(1e6) < -80, qPrintable(QString::number(levelNear(1e6))));
        QVERIFY(levelNear(-1e6) > -20);
    }

    // The largest tone table: a tick switches that tone alone and redraws its row alone.
    void toneSwitchedOffAtTheLargestCount()
    {
        MultitoneRig rig;
        userSets("Multitone_Count", 1024);
        QCOMPARE(rig.generator()->count(), 1024);
        QTableWidget *table = rig.business->panel()->toneTable();
        QCOMPARE(table->rowCount(), 1024);
        const QString tone = QString::number(table->item(600, 2)->data(Qt::UserRole).toInt());
        QVERIFY(rig.generator()->enabledToneIndices().contains(tone));
        // The spy is attached after the table has been filled, so it counts the changes made by
        // the click alone.
        QSignalSpy changed(table->model(), &QAbstractItemModel::dataChanged);
        QMetaObject::invokeMethod(rig.business->panel(), "onToneTableCellClicked", Q_ARG(int, 600), Q_ARG(int, 2));
        QCOMPARE(rig.generator()->enabledToneIndices().size(), 1023);
        QVERIFY(!rig.generator()->enabledToneIndices().contains(tone));
        QCOMPARE(changed.count(), 1);
        // The first argument of dataChanged is the top left cell of the changed area, here the
        // clicked cell itself.
        QCOMPARE(changed.first().first().toModelIndex(), table->model()->index(600, 2));
        QCOMPARE(table->item(600, 2)->checkState(), Qt::Unchecked);
        rig.settle();
        QCOMPARE(rig.generator()->summary().toneCount, 1023);
    }

    void spectrumDialogShowsTheLastPeriod()
    {
        MultitoneRig rig;
        MultitonePanel *panel = rig.business->panel();
        QTRY_COMPARE(panel->spectrum().pointCount, 512);
        QVERIFY(!panel->spectrumDialog());
        QMetaObject::invokeMethod(panel, "onShowWaveFormClicked");
        // The dialog is made on the first request. The panel hands it out as a
        // MultitoneSpectrumView, and the cast gives access to its plot.
        auto *dialog = qobject_cast<MultitoneSpectrumDialog *>(panel->spectrumDialog());
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->parent(), panel);
        QCustomPlot *plot = dialog->plot();
        // 3 MHz of 512 points centred on the carrier.
        QCOMPARE(plot->graph(0)->dataCount(), 512);
        QCOMPARE(plot->xAxis->range().lower, -1.5e6);
        QCOMPARE(plot->xAxis->range().upper, 1.5e6);
        QCOMPARE(plot->yAxis->range().lower, -170.0);
        QCOMPARE(plot->yAxis->range().upper, 10.0);
        QCOMPARE(MultitoneSpectrumDialog::detailTexts(panel->resultSummary()).mid(0, 2),
                 QStringList({"3.000000 MHz", "30000"}));

        // A later period reaches the open dialog.
        userSets("Multitone_Count", 9);
        rig.settle();
        // Nine tones reach 4 MHz and need 10 MHz, so the axis has to grow from 1.5 MHz to about 5
        // MHz without the dialog being opened again.
        QTRY_VERIFY(plot->xAxis->range().upper > 1.5e6);
        QMetaObject::invokeMethod(panel, "onShowWaveFormClicked");
        // A second click must show the same dialog, not create another one.
        QCOMPARE(panel->spectrumDialog(), static_cast<MultitoneSpectrumView *>(dialog));
        dialog->close();
    }

    void saveAfterReleaseRegenerates()
    {
        MultitoneRig rig;
        QTemporaryDir dir;
        const Core::PlaybackPayload published = rig.generator()->payload();
        // The copy shares its storage with the generator's payload, so releasing it here takes the
        // words away from the generator too, and saving cannot simply write them out.
        published.releaseStorage(); // as after a download
        const QString path = dir.filePath(QStringLiteral("tones"));
        // The path has no extension; the save adds .wav. The file is checked straight after the
        // emit, so the save has to finish inside the signal call.
        emit rig.business->panel()->requestSaveData(path);
        QFile file(path + QStringLiteral(".wav"));
        QVERIFY(file.exists());
        // The comma opens the file before it is read. Should opening fail, the bytes stay empty
        // and the checks below fail.
        const QByteArray bytes = (file.open(QIODevice::ReadOnly), file.readAll());
        QVERIFY(bytes.contains("prof"));
        QVERIFY(bytes.contains("\"EvenCountCenterToneMask\":true"));
        // The period alone takes 30000 times 4 bytes, so header and profile must push the file
        // past 120000.
        QVERIFY(bytes.size() > 120000);
        // The words made for the file are not put back into the published payload, which stays
        // released.
        QVERIFY(!rig.generator()->payload().hasStorage());
    }
};

// The panel and dialog are widgets, so this program needs the main function with a QApplication.
// The .moc include below is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_MultitoneModulation)
#include "tst_multitonemodulation.moc"
