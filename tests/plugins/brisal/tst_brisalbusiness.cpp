/*
 * Drives the Brisal business through the whole path from a chosen WAV file to the context that
 * Core plays. A selection or a changed setting starts a load in the background; its result appears
 * in the properties, the payload and loadError(), and buildPlaybackExecutionContext() turns that
 * state into a payload or a status text. Tests call settle() before they read a finished result,
 * and read without it where the state in between is the point. The rig registers its properties
 * and business with global managers, so two rigs must not live at the same time.
 */
#include "brisalfixtures.h"
#include "brisalrig.h"
#include "messagecapture.h"

#include <core/txpipeline/txapplytypes.h>

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace BrisalTest;
using namespace Brisal::PropertyNames;

namespace {

// Drops the returned bool on purpose: callers look at the filled context, whose statusText tells
// the reason when there is no payload. Tests that care about refusal call the business directly.
Core::TxProviderExecutionContext contextOf(const BrisalBusiness &business, QString *error = nullptr)
{
    Core::TxProviderExecutionContext context;
    business.buildPlaybackExecutionContext(&context, error);
    return context;
}

// The user finishes an edit of the property in the panel.
void userEdits(const char *name, const QVariant &value)
{
    // Setting the value alone is not a finished edit; the signal has to follow it, so that a
    // listener finds the new value already in the property.
    propertyNamed(name)->setValue(value);
    emit propertyNamed(name)->editingFinished();
}

} // namespace

// Qt Test runs each private slot as a test, apart from initTestCase, which runs once before them,
// and toSampleCount_data, which only supplies rows. State does not carry over between the tests,
// because each one that needs a business builds its own rig and files.
class tst_BrisalBusiness : public QObject
{
    Q_OBJECT

private slots:
    // Turns off debug messages only; warnings still come through, which the test that captures the
    // log needs.
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void chosenFileBecomesThePayload()
    {
        BusinessRig rig;
        FixtureFolder folder;
        rig.business->setDeviceCapabilities(playableDevice());
        // The spy must exist before the load starts, or the one expected signal would be missed.
        QSignalSpy changed(rig.business.get(), &BrisalBusiness::loadedFileChanged);
        QVERIFY(rig.loadFile(folder.path("plain.wav")));

        QCOMPARE(changed.count(), 1);
        QCOMPARE(rig.business->loadedFilePath(), folder.path("plain.wav"));
        QCOMPARE(valueOf(SampleRate), 1e6);
        QCOMPARE(valueOf(SamplesInFile), 1500.0);
        QCOMPARE(valueOf(SamplesToUse), 1500.0);
        QCOMPARE(valueOf(Period), 1500.0);
        QCOMPARE(propertyNamed(FileName)->value().toString(), QStringLiteral("plain.wav"));
        // 1500 samples at 1 MHz last 1500 / 1e6 = 1.5 ms.
        QCOMPARE(rig.business->signalLength(), 1.5e-3);

        // Starts with a text so that the final isEmpty() proves that a successful build clears the
        // caller's error, rather than leaving it untouched.
        QString error = QStringLiteral("stale");
        const Core::TxProviderExecutionContext context = contextOf(*rig.business, &error);
        QVERIFY(context.payloadReady && context.coreExecutable);
        QCOMPARE(context.providerDebugName, QStringLiteral("Brisal"));
        QCOMPARE(context.sampleRate, 1e6);
        QCOMPARE(context.payload.wordCount(), quint64(33000)); // 3000 words, repeated to the minimum
        QVERIFY(context.powerMetrics.valid);
        QVERIFY(error.isEmpty());
    }

    void newerSelectionDropsTheEarlierLoad()
    {
        BusinessRig rig;
        FixtureFolder folder;
        rig.business->setDeviceCapabilities(playableDevice());
        QSignalSpy loaded(rig.business.get(), &BrisalBusiness::waveformLoaded);
        QSignalSpy changed(rig.business.get(), &BrisalBusiness::loadedFileChanged);
        rig.business->onFileSelected(folder.path("plain.wav"));
        // No events run between the two selections, so the first load cannot have reported yet.
        // Its result has to be dropped: one waveformLoaded and one loadedFileChanged arrive, both
        // for the second file.
        rig.business->onFileSelected(folder.path("iqs.wav"));
        QVERIFY(rig.settle());

        QCOMPARE(loaded.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), folder.path("iqs.wav"));
        // The three blocks of the IQS file are joined: 10 + 16 + 6 = 32 samples.
        QCOMPARE(valueOf(SamplesInFile), 32.0);
        QVERIFY(rig.business->iqsWavLoaded());
        QCOMPARE(valueOf(AutoScale), 1.0);
    }

    void failedLoadKeepsTheFormerFileAndReportsWhy()
    {
        FixtureFolder folder;
        QString error;
        {
            // Without a former file the failure is what the context tells.
            BusinessRig rig;
            rig.business->setDeviceCapabilities(playableDevice());
            // Without a valid rate the context would report the sample rate first and hide the
            // load failure checked below.
            rig.business->setSampleRate(1e6);
            QVERIFY(!rig.loadFile(folder.path("zero_channels.wav")));
            QVERIFY(rig.business->loadError().startsWith("WAV header has no channels"));
            QVERIFY(propertyNamed(FileName)->value().toString().isEmpty());
            const Core::TxProviderExecutionContext context = contextOf(*rig.business, &error);
            QVERIFY(!context.payloadReady);
            QCOMPARE(context.statusText, rig.business->loadError());
            QCOMPARE(error, context.statusText);
            // Nothing to play until something changes: refused, so a request waiting ends.
            Core::TxProviderExecutionContext refused;
            QVERIFY(!rig.business->buildPlaybackExecutionContext(&refused, nullptr));
        }

        // The block above has ended the first rig by now, which removed its properties; this rig
        // registers the same names again.
        BusinessRig rig;
        rig.business->setDeviceCapabilities(playableDevice());
        QVERIFY(rig.loadFile(folder.path("plain.wav")));
        // Created after the good load, so it counts the failed one alone.
        QSignalSpy loaded(rig.business.get(), &BrisalBusiness::waveformLoaded);
        QVERIFY(!rig.loadFile(folder.path("zero_channels.wav")));

        QCOMPARE(loaded.count(), 1);
        QCOMPARE(loaded.at(0).at(0).toBool(), false);
        QVERIFY(rig.business->loadError().startsWith("WAV header has no channels"));
        QCOMPARE(rig.business->loadedFilePath(), folder.path("plain.wav"));
        // The former file keeps its settings and its waveform.
        QCOMPARE(propertyNamed(FileName)->value().toString(), QStringLiteral("plain.wav"));
        QCOMPARE(valueOf(SamplesInFile), 1500.0);
        QCOMPARE(valueOf(SamplesToUse), 1500.0);
        QCOMPARE(valueOf(Period), 1500.0);
        QCOMPARE(valueOf(SampleRate), 1e6);
        const Core::TxProviderExecutionContext context = contextOf(*rig.business, &error);
        QVERIFY(context.payloadReady);
        QCOMPARE(context.payload.wordCount(), quint64(33000));
        QVERIFY(error.isEmpty());
        // Gives a queued reload check its turn; without it the next line could pass merely because
        // nothing had run yet.
        QCoreApplication::processEvents();
        QVERIFY(!rig.business->loadInProgress()); // a failure is not retried by itself
    }

    void contextTexts()
    {
        BusinessRig rig;
        FixtureFolder folder;
        QString error;
        QVERIFY(!rig.business->buildPlaybackExecutionContext(nullptr, &error));
        QCOMPARE(error, QStringLiteral("Null playback execution context"));
        // The checks have an order, and the test walks through it: sample rate first, then a load
        // in progress, then missing data. A fresh business has no valid rate, so that text comes
        // first.
        QCOMPARE(contextOf(*rig.business).statusText, QStringLiteral("Sample rate is invalid"));

        rig.business->setSampleRate(2e6);
        QCOMPARE(contextOf(*rig.business).statusText, QStringLiteral("No waveform data loaded"));
        rig.business->onFileSelected(folder.path("plain.wav"));
        QCOMPARE(contextOf(*rig.business).statusText, QStringLiteral("Waveform is loading"));
        // settle() is also false after a timeout, so the loadError() text that follows is what
        // shows that the load ended for want of a device.
        QVERIFY(!rig.settle()); // no device yet
        QCOMPARE(rig.business->loadError(), QStringLiteral("No usable Playback device capability"));
        QCOMPARE(contextOf(*rig.business).statusText, QStringLiteral("No waveform data loaded"));
    }

    void businessNotSelectedHoldsNoWaveform()
    {
        BusinessRig rig;
        FixtureFolder folder;
        rig.business->setDeviceCapabilities(playableDevice());
        // Deselecting must come before the load: the file is still read and fills the properties,
        // but no words are kept for a business that is not selected.
        rig.host.selected = nullptr;
        QVERIFY(rig.loadFile(folder.path("plain.wav")));
        QCOMPARE(rig.business->payload().wordCount(), quint64(0));
        QCOMPARE(valueOf(SamplesInFile), 1500.0);
        QCOMPARE(rig.business->sampleRate(), 1e6);
    }

    void settersFitTheFile()
    {
        BusinessRig rig;
        FixtureFolder folder;
        // No file yet: the values are stored, nothing loads.
        QSignalSpy lengths(rig.business.get(), &BrisalBusiness::periodLengthChanged);
        rig.business->setPeriod(0);
        QCOMPARE(rig.business->period(), quint64(1)); // the property's minimum
        QCOMPARE(lengths.count(), 1);
        QVERIFY(!rig.business->loadInProgress());
        // The offset is limited by the samples in the file, and without a file that is 0.
        rig.business->setSampleOffset(10);
        QCOMPARE(rig.business->sampleOffset(), quint64(0));

        // A sample is two 16-bit words, so 4 bytes: 400000 / 4 = 100000 samples, the upper limit
        // for the period below.
        rig.business->setDeviceCapabilities(playableDevice(400000)); // 100000 samples of memory
        QVERIFY(rig.loadFile(folder.path("programmed.wav"))); // 32 samples
        // The offset stops at the file's end, 32, which leaves 32 - 32 = 0 samples to use.
        rig.business->setSampleOffset(100);
        QCOMPARE(rig.business->sampleOffset(), quint64(32));
        QCOMPARE(rig.business->samplesToUse(), quint64(0));
        QVERIFY(rig.business->loadInProgress()); // every change makes the waveform again
        rig.business->setSampleOffset(4);
        // From offset 4 there are 32 - 4 = 28 samples left, so 1000 becomes 28.
        rig.business->setSamplesToUse(1000);
        QCOMPARE(rig.business->samplesToUse(), quint64(28));
        // A period shorter than the samples in use cuts them to fit, 28 to 10. Lengthening it
        // again does not bring them back, as the next step shows.
        rig.business->setPeriod(10);
        QCOMPARE(rig.business->period(), quint64(10));
        QCOMPARE(rig.business->samplesToUse(), quint64(10));
        rig.business->setPeriod(200000);
        QCOMPARE(rig.business->period(), quint64(100000));
        QCOMPARE(rig.business->samplesToUse(), quint64(10));
        QVERIFY(rig.settle());
        // The payload covers the full period, not just the 10 samples used: 100000 samples of two
        // words.
        QCOMPARE(rig.business->payload().wordCount(), quint64(200000));

        rig.business->setIQScale(0);
        QCOMPARE(rig.business->iQScale(), 0.01);
        rig.business->setIQScale(250);
        QCOMPARE(rig.business->iQScale(), 100.0);
        rig.business->setSampleRate(-5);
        QCOMPARE(valueOf(SampleRate), 0.0);
        // The upper limit of 2e8 is the top of the range in playableDevice(); the lower limit is
        // 0, not that range's 1e3.
        rig.business->setSampleRate(5e8);
        QCOMPARE(valueOf(SampleRate), 2e8);
        QVERIFY(rig.settle());

        // An IQS file keeps full auto scale.
        QVERIFY(rig.loadFile(folder.path("iqs.wav")));
        rig.business->setAutoScale(false);
        rig.business->setIQScale(20);
        QCOMPARE(valueOf(AutoScale), 1.0);
        QCOMPARE(rig.business->iQScale(), 100.0);
        QVERIFY(rig.settle());
    }

    void hugeEditedCountsAreClamped()
    {
        BusinessRig rig;
        FixtureFolder folder;
        rig.business->setDeviceCapabilities(playableDevice(200000));
        QVERIFY(rig.loadFile(folder.path("programmed.wav")));
        // Goes through the property as a double, unlike the setters, which take counts. Converting
        // a double beyond the range of quint64 is undefined in C++, so the value must be bounded
        // before the cast. Here 200000 / 4 = 50000 samples is the limit.
        userEdits(Period, 1e300);
        QCOMPARE(rig.business->period(), quint64(50000)); // all the memory holds
        userEdits(SampleOffset, std::numeric_limits<double>::infinity());
        QCOMPARE(rig.business->sampleOffset(), quint64(32));
        QVERIFY(rig.settle());
    }

    void toSampleCount_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<quint64>("count");
        const quint64 largest = std::numeric_limits<quint64>::max();
        QTest::newRow("fraction") << 12.9 << quint64(12);
        QTest::newRow("negative") << -5.0 << quint64(0);
        QTest::newRow("nan") << std::nan("") << quint64(0);
        // The largest quint64, 2^64 - 1, has no exact double and rounds up to 2^64. A bound tested
        // with "greater than" would therefore let 2^64 itself through to the cast.
        QTest::newRow("2^64") << 18446744073709551616.0 << largest;
        QTest::newRow("largest double") << std::numeric_limits<double>::max() << largest;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << largest;
        // 2^64 - 2048 is the largest double below 2^64, so it must come through exactly and not be
        // clamped.
        QTest::newRow("below 2^64") << 18446744073709549568.0 << quint64(18446744073709549568ull);
    }

    void toSampleCount()
    {
        QFETCH(double, value);
        QFETCH(quint64, count);
        QCOMPARE(Brisal::toSampleCount(value), count);
    }

    void otherDeviceDiscardsAndReloads()
    {
        BusinessRig rig;
        FixtureFolder folder;
        rig.business->setDeviceCapabilities(playableDevice(1ull << 30, 7, 3));
        QVERIFY(rig.loadFile(folder.path("plain.wav")));
        const quint64 first = rig.business->payload().identity();
        rig.business->setSampleOffset(100); // the user's values survive the switch
        QVERIFY(rig.settle());

        rig.business->setDeviceCapabilities(playableDevice(1ull << 30, 8, 4));
        // Checked before any event runs: the old payload goes at once inside
        // setDeviceCapabilities(), while the new one arrives only after settle().
        QCOMPARE(rig.business->payload().wordCount(), quint64(0));
        QVERIFY(rig.settle());
        const Core::PlaybackPayload reloaded = rig.business->payload();
        QVERIFY(reloaded.wordCount() != 0);
        QVERIFY(reloaded.identity() != first);
        QCOMPARE(rig.business->sampleOffset(), quint64(100));
        // The reload keeps the offset, so 1500 - 100 = 1400 samples remain in use.
        QCOMPARE(rig.business->samplesToUse(), quint64(1400));
        QVERIFY(contextOf(*rig.business).payloadReady);

        // The device closes: the payload goes, and nothing loads for a closed device.
        Core::CurrentDeviceCapabilitySnapshot closed = playableDevice(1ull << 30, 8, 5);
        closed.open = false;
        rig.business->setDeviceCapabilities(closed);
        QCOMPARE(rig.business->payload().wordCount(), quint64(0));
        QCoreApplication::processEvents();
        QVERIFY(!rig.business->loadInProgress());
    }

    void releasedPayloadIsMadeAgainOnce()
    {
        BusinessRig rig;
        FixtureFolder folder;
        rig.business->setDeviceCapabilities(playableDevice());
        QVERIFY(rig.loadFile(folder.path("plain.wav")));
        rig.business->requestGenerateData(); // still has its words: nothing
        QVERIFY(!rig.business->loadInProgress());

        rig.business->payload().releaseStorage(); // Core downloaded it
        // Capturing starts just before the two requests, so the count covers only them. The second
        // request finds the first one's load running and must neither start nor log another.
        CoreTest::WarningCapture log;
        rig.business->requestGenerateData();
        rig.business->requestGenerateData();
        QVERIFY(rig.business->loadInProgress());
        QCOMPARE(log.lines().filter("[Brisal] Rematerialize released Playback payload").size(), 1);
        QVERIFY(rig.settle());
        QVERIFY(rig.business->payload().hasStorage());
    }

    void resetForgetsTheFile()
    {
        BusinessRig rig;
        FixtureFolder folder;
        rig.business->setDeviceCapabilities(playableDevice());
        rig.business->setFilePath(folder.dir.path());
        QVERIFY(rig.loadFile(folder.path("plain.wav")));
        // Made after the load, so the single signal counted is the one from reset().
        QSignalSpy changed(rig.business.get(), &BrisalBusiness::loadedFileChanged);
        rig.business->reset();

        QCOMPARE(changed.count(), 1);
        QVERIFY(rig.business->loadedFilePath().isEmpty());
        QVERIFY(rig.business->filePath().isEmpty());
        QCOMPARE(rig.business->period(), quint64(1));
        QCOMPARE(rig.business->samplesToUse(), quint64(0));
        QCOMPARE(rig.business->samplesInFile(), quint64(0));
        QCOMPARE(rig.business->periodLength(), 0.0);
        QCOMPARE(rig.business->payload().wordCount(), quint64(0));
        // The rate is cleared too, so the context gives the same text as for a business that never
        // had a file.
        QCOMPARE(contextOf(*rig.business).statusText, QStringLiteral("Sample rate is invalid"));
    }
};

// Supplies the application object whose event loop the waits in settle() rely on. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_BrisalBusiness)
#include "tst_brisalbusiness.moc"
