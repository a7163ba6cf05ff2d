#include "brisalfixtures.h"
#include "brisalrig.h"
#include "emulatedplayback.h"
#include "helddownload.h"

#include "signalwait.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace BrisalTest;
using Core::Internal::TxSessionService;

namespace {

// The Brisal business on the start-up services and an emulated instrument.
struct PlaybackRig
{
    bool open()
    {
        rig.core.services()->start();
        return emulated.open(rig.business.get());
    }
    bool playSelected() { return emulated.playSelected(rig.business.get()); }
    // The file, written into the folder, plays; as the main window does, each waveform made
    // since is applied at once.
    bool playsFollowingChanges(FixtureFolder &folder, const QString &name, const QVector<qint16> &words)
    {
        if (!rig.loadFile(folder.add(name, WavFixtures::plainIqWav(10000000, words))))
            return false;
        QObject::connect(rig.business.get(), &Core::IBusiness::providerExecutionContextChanged, emulated.session,
                         &TxSessionService::followChange);
        return playSelected() && QTest::qWaitFor([&] { return emulated.holds(words); }, TestSupport::kSetupWaitMs);
    }
    // The user edits the I/Q scale (percent); the words as the instrument should then hold them.
    static QVector<qint16> editScale(double percent, QVector<qint16> words)
    {
        propertyNamed(Brisal::PropertyNames::IQScale)->setValue(percent);
        emit propertyNamed(Brisal::PropertyNames::IQScale)->editingFinished();
        for (qint16 &word : words)
            word = qint16(word * (percent / 100.0));
        return words;
    }

    EmulatedPlayback emulated;
    BusinessRig rig;
};

} // namespace

// A WAV file chosen in the Brisal business plays from the instrument's memory
// (the emulator), through the TX session and the device I/O thread.
class tst_BrisalPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void chosenFilePlaysBitForBit()
    {
        PlaybackRig playback;
        QVERIFY(playback.open());

        // Odd values in both halves, the full range included, and more than the
        // minimum download so that the file is played as it is.
        QVector<qint16> words;
        for (int k = 0; k < 20000; ++k)
            words << qint16(k * 7919 - 32768) << qint16(32767 - k * 104729);
        FixtureFolder folder;
        QVERIFY(playback.rig.loadFile(folder.add("chosen.wav", WavFixtures::plainIqWav(10000000, words))));

        QVERIFY(playback.playSelected());
        QVERIFY(playback.emulated.holds(words));
        QCOMPARE(playback.emulated.session->appliedRequest().provider.sampleRate, 1e7);
        QVERIFY(!playback.rig.business->payload().hasStorage()); // released after the download
    }

    // A file that cannot be loaded leaves the one playing as it was: an edit after it
    // plays the earlier file with the edit, not the failed file's figures.
    void failedLoadThenEditPlaysTheEarlierFile()
    {
        PlaybackRig playback;
        QVERIFY(playback.open());
        QVector<qint16> words;
        for (int k = 0; k < 20000; ++k)
            words << qint16(k * 31 - 20000) << qint16(20000 - k * 17);
        FixtureFolder folder;
        QVERIFY(playback.playsFollowingChanges(folder, "earlier.wav", words));

        // Its own report tells the failure: the earlier file may be loaded again right after
        // it, when the instrument let go of its waveform while the other file loaded.
        QSignalSpy loaded(playback.rig.business.get(), &BrisalBusiness::waveformLoaded);
        playback.rig.business->onFileSelected(folder.path("zero_channels.wav"));
        playback.rig.settle();
        QVERIFY(!loaded.isEmpty());
        QCOMPARE(loaded.first().first().toBool(), false);
        const QVector<qint16> edited = PlaybackRig::editScale(50.0, words);
        QVERIFY(playback.rig.settle());
        QTRY_VERIFY_WITH_TIMEOUT(playback.emulated.holds(edited), 10000);
        QCOMPARE(playback.rig.business->loadedFilePath(), folder.path("earlier.wav"));
    }

    // An edit made while the instrument holds up the job of the edit before, ahead of its
    // download: the newer waveform releases the job's, and plays once the job ends.
    void editWhileTheJobBeforeWaitsIsPlayed()
    {
        PlaybackRig playback;
        QVERIFY(playback.open());
        QVector<qint16> words;
        for (int k = 0; k < 20000; ++k)
            words << qint16(k * 13 - 20000) << qint16(20000 - k * 11);
        FixtureFolder folder;
        QVERIFY(playback.playsFollowingChanges(folder, "played.wav", words));

        VyrnTest::EmulatedInstrument &instrument = playback.emulated.instrument;
        const size_t clearsBefore = Records(instrument.emu.core, VyrnTest::kClearWaveformCommand).size();
        // The next two jobs' first record, the memory cleared, is answered late. The edit's
        // first job goes while its waveform loads (nothing to play yet), the second with the
        // waveform: it waits ahead of its download while the second edit makes its own.
        instrument.emu.core.injectFault(
            {emulator::Fault::Delay, emulator::kOpWriteCommand, 0, 2, 2000, VyrnTest::kClearWaveformCommand});
        PlaybackRig::editScale(50.0, words);
        QVERIFY(playback.rig.settle());
        QTRY_VERIFY_WITH_TIMEOUT(
            Records(instrument.emu.core, VyrnTest::kClearWaveformCommand).size() == clearsBefore + 2,
            TestSupport::kSetupWaitMs);
        const QVector<qint16> edited = PlaybackRig::editScale(25.0, words);
        QVERIFY(playback.rig.settle());
        QTRY_VERIFY_WITH_TIMEOUT(playback.emulated.holds(edited), 15000);
    }

    // A rate edit made while an extended waveform downloads, the transfer held up in its
    // middle by the instrument: the file is played at the new rate afterwards, with no
    // message, the page on and playing.
    void editDuringLargeDownloadIsPlayedAfterIt()
    {
        PlaybackRig playback;
        QVERIFY(playback.open());
        QVector<qint16> words;
        for (int k = 0; k < 20000; ++k)
            words << qint16(k) << qint16(-k);
        FixtureFolder folder;
        QVERIFY(playback.rig.loadFile(folder.add("played.wav", WavFixtures::plainIqWav(10000000, words))));
        TxSessionService *session = playback.emulated.session;
        connect(playback.rig.business.get(), &Core::IBusiness::providerExecutionContextChanged, session,
                &TxSessionService::followChange);
        QSignalSpy messages(playback.rig.business.get(), &Core::IBusiness::errorOccored);
        const auto playing = [session](double rate) {
            return session->hasAppliedRequest() && session->appliedPipeline() == Core::TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady
                   && session->appliedRequest().provider.sampleRate == rate;
        };
        const auto edit = [](const char *name, double value) {
            propertyNamed(name)->setValue(value);
            emit propertyNamed(name)->editingFinished();
        };

        VyrnTest::HeldDownload download(playback.emulated.instrument);
        edit(Brisal::PropertyNames::Period, 1e6); // 4 MB
        QVERIFY(playback.rig.settle());
        const quint64 bytes = playback.rig.business->payload().byteCount();
        QVERIFY2(Core::PlaybackPayloadReservation::needsExtendedClaim(bytes), qPrintable(QString::number(bytes)));
        session->setSelectedBusiness(playback.rig.business.get());
        CoreTest::userSets("RF", 1);
        CoreTest::userSets("Mod", 1);
        QVERIFY(download.inItsMiddle());

        edit(Brisal::PropertyNames::SampleRate, 2e7);
        QTRY_VERIFY_WITH_TIMEOUT(playing(2e7) || !messages.isEmpty() || !playback.rig.business->loadError().isEmpty(),
                                 60000);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.isEmpty() ? QString() : messages.first().first().toString()));
        QVERIFY2(playback.rig.business->loadError().isEmpty(), qPrintable(playback.rig.business->loadError()));
        QCOMPARE(download.playedRate(), 2e7);
        QTRY_COMPARE(download.storedBytes(), bytes);
    }
};

QTEST_MAIN(tst_BrisalPlayback)
#include "tst_brisalplayback.moc"
